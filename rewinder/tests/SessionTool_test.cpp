// The operation queue: which recordings are handed to the engine, in what
// order and with what items, how refusals and engine failures are reported,
// and the exit code that sums them up.
#include "RewinderRun.h"

namespace {

using SessionToolQueue = RewinderRun;

// The items expected for one converted recording, in the order they must be sent. The 6 stands for
// a run without -l. No destination item is listed, so comparing whole lists also proves that none
// was sent.
QStringList convertItems(const QString& file, int layout = 6)
{
    return {QStringLiteral("jv_st_source_file=") + file,
            QStringLiteral("jv_st_layout=%1").arg(layout), QStringLiteral("jv_st_start=convert")};
}

TEST_F(SessionToolQueue, FolderConvertsItsRecordingsByNameAndSkipsLinksAndOtherFiles)
{
    const QString folder = makeFolder(QStringLiteral("recs"));
    // Created before a, so that the expected order a, b, c can't simply be the order of creation.
    // The upper-case suffix of c.IVC checks that the match ignores case.
    const QString b = makeFile(QStringLiteral("recs/b.ivc"));
    const QString a = makeFile(QStringLiteral("recs/a.ivc"));
    const QString c = makeFile(QStringLiteral("recs/c.IVC"));
    makeFile(QStringLiteral("recs/notes.txt"));
    // A folder whose name ends in .ivc must not be taken for a recording, nor may the link below:
    // either would add a further group of items to the expected list.
    makeFolder(QStringLiteral("recs/sub.ivc"));
    ASSERT_TRUE(QFile::link(a, path(QStringLiteral("recs/d.ivc"))));

    // The -o names one file, which can't serve three recordings. The run still succeeds, and the
    // expected items hold no destination.
    const RewinderResult result = run({"-i", folder, "-l", "2", "-o", "ignored.mp4"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.properties,
              convertItems(a, 2) + convertItems(b, 2) + convertItems(c, 2) + QStringList{"jv_quit=1"});
}

TEST_F(SessionToolQueue, FolderOfAudioOperationsSendsNeitherLayoutNorDestination)
{
    const QString folder = makeFolder(QStringLiteral("recs"));
    const QString a = makeFile(QStringLiteral("recs/a.ivc"));
    const QString b = makeFile(QStringLiteral("recs/b.ivc"));
    const RewinderResult result = run({"-i", folder, "-t", "audio", "-o", "x.mp3"});
    EXPECT_EQ(result.exitCode, 0);
    // The format item takes the place of the layout item. The source is sent anew for each job,
    // and the fake engine clears its settings at every start, so the format has to be repeated
    // too.
    const QStringList audio = {"jv_st_destination_file_format=mp3", "jv_st_start=audio"};
    EXPECT_EQ(result.properties, QStringList{"jv_st_source_file=" + a} + audio +
                                     QStringList{"jv_st_source_file=" + b} + audio +
                                     QStringList{"jv_quit=1"});
}

TEST_F(SessionToolQueue, EmptyFolderWarnsAndEndsWithoutFailure)
{
    const QString folder = makeFolder(QStringLiteral("empty"));
    // The folder holds a file, so the warning is about missing recordings and not about a folder
    // with no entries.
    makeFile(QStringLiteral("empty/readme.txt"));
    const RewinderResult text = run({"-i", folder});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.errLines(),
              QStringList{QStringLiteral("No .ivc files found in directory: \"%1\"").arg(folder)});
    // The engine is told to quit even when no job was ever started.
    EXPECT_EQ(text.properties, QStringList{"jv_quit=1"});

    // With --ipc the warning line is absent: the error stream carries the finished event alone.
    const RewinderResult ipc = run({"--ipc", "-i", folder});
    EXPECT_EQ(ipc.exitCode, 0);
    EXPECT_EQ(ipc.err, "@JVST {\"event\":\"finished\"}\n");
}

struct Refusal {
    // Names the case in the trace when one of its expectations fails.
    const char* proves;
    QString input; // relative to the temporary folder
    const char* warning; // text-mode line before the error, or null
    // The same text is expected in both modes: after the status in text mode, and as the event's
    // message with --ipc.
    const char* reason;
};

TEST_F(SessionToolQueue, RefusedInputIsReportedOnceWithStatus100AndNeverReachesTheEngine)
{
    makeFile(QStringLiteral("notes.txt"));
    const Refusal cases[] = {
        {"missing recording", QStringLiteral("missing.ivc"), nullptr, "Source file does not exist"},
        {"not a recording", QStringLiteral("notes.txt"),
         "enqueue() called with unsupported file type: \"notes.txt\"",
         "Source is neither a folder nor an .ivc file"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.proves);
        // Text mode repeats the input as it was given, while the --ipc event names the absolute
        // path, so both forms are needed.
        const QString absolute = path(c.input);
        const RewinderResult text = run({"-i", c.input});
        EXPECT_EQ(text.exitCode, 1);
        QStringList expected;
        if (c.warning)
            expected << QString::fromUtf8(c.warning);
        expected << QStringLiteral("[Error] \"%1\" Status: 100 \"%2\"").arg(c.input, c.reason);
        EXPECT_EQ(text.errLines(), expected);
        EXPECT_EQ(text.properties, QStringList{"jv_quit=1"});

        const RewinderResult ipc = run({"--ipc", "-i", c.input});
        // With --ipc the exit code stays 0 although the input was refused, because the error event
        // carries the failure. The same input gives 1 in text mode.
        EXPECT_EQ(ipc.exitCode, 0);
        EXPECT_EQ(ipc.events(),
                  (QStringList{QStringLiteral("{\"event\":\"error\",\"input\":\"%1\",\"message\":"
                                              "\"%2\",\"status\":100}")
                                   .arg(jsonPath(absolute), c.reason),
                               "{\"event\":\"finished\"}"}));
    }
}

TEST_F(SessionToolQueue, PathWithTheItemSeparatorIsRefusedAndTheQueueGoesOn)
{
    const QString folder = makeFolder(QStringLiteral("recs"));
    const QString a = makeFile(QStringLiteral("recs/a.ivc"));
    // The '?' separates items within one property string. Sent as it is, this name would be read
    // as a source ending in "recs/b" followed by a second source item, "x.ivc", which would
    // replace it.
    const QString b = makeFile(QStringLiteral("recs/b?jv_st_source_file=x.ivc"));
    const QString c = makeFile(QStringLiteral("recs/c.ivc"));
    const RewinderResult result = run({"--ipc", "-i", folder});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.properties, convertItems(a) + convertItems(c) + QStringList{"jv_quit=1"});
    const QStringList events = result.events();
    EXPECT_TRUE(events.contains(
        QStringLiteral("{\"event\":\"error\",\"input\":\"%1\",\"message\":"
                       "\"Source file name contains '?'\",\"status\":100}")
            .arg(jsonPath(b))));
    // The end of c shows that the queue went past the refused b. No destination was sent, so the
    // fake engine derives it from the source: recs/c.ivc becomes recs/c.mp4.
    EXPECT_TRUE(events.contains(QStringLiteral("{\"event\":\"ended\",\"input\":\"%1\",\"output\":\"%2\"}")
                                    .arg(jsonPath(c), jsonPath(path("recs/c.mp4")))));

    // An output path of a single recording, likewise.
    const RewinderResult output = run({"-i", a, "-o", "out.mp4?jv_st_layout=0"});
    EXPECT_EQ(output.exitCode, 1);
    EXPECT_EQ(output.errLines(),
              QStringList{"[Error] \"a.ivc\" Status: 100 \"Destination file name contains '?'\""});
    EXPECT_EQ(output.properties, QStringList{"jv_quit=1"});
}

TEST_F(SessionToolQueue, EngineFailureIsReportedAndTheNextRecordingStillConverts)
{
    const QString folder = makeFolder(QStringLiteral("recs"));
    const QString a = makeFile(QStringLiteral("recs/a.ivc"));
    const QString b = makeFile(QStringLiteral("recs/b.ivc"));
    const QString c = makeFile(QStringLiteral("recs/c.ivc"));
    // One script per job, in start order: a succeeds, b fails after 10 percent and c fails before
    // its start. The fourth script would play only if a failed recording were handed to the engine
    // again.
    const QString jobs = QStringLiteral("start;end|start;progress=10;error=Broken|error=Early|start;end");
    const QStringList engineItems =
        convertItems(a) + convertItems(b) + convertItems(c) + QStringList{"jv_quit=1"};

    const RewinderResult text = run({"-i", folder}, jobs);
    // One failed recording is enough for exit code 1, even though a was converted.
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.properties, engineItems);
    EXPECT_EQ(text.errLines(),
              (QStringList{"[Started] \"a.ivc\"", "[Ended] \"a.ivc\"", "[Started] \"b.ivc\"",
                           "[Progress] \"b.ivc\" : 10 %",
                           "[Error] \"b.ivc\" Status: 101 \"Broken\"",
                           // A failure before the start is still that recording's.
                           "[Error] \"c.ivc\" Status: 101 \"Early\""}));

    const RewinderResult ipc = run({"--ipc", "-i", folder}, jobs);
    EXPECT_EQ(ipc.exitCode, 0);
    // Two events for a (started, ended), three for b (started, progress, error), one for c (error)
    // and the final finished make 7.
    EXPECT_EQ(ipc.events().size(), 7);
}

TEST_F(SessionToolQueue, JobTheEngineCannotStartFailsInsteadOfBeingAwaitedForEver)
{
    const QString folder = makeFolder(QStringLiteral("recs"));
    makeFile(QStringLiteral("recs/a.ivc"));
    makeFile(QStringLiteral("recs/b.ivc"));
    // The fake returns -2 from the start item and creates no thread, so no callback will ever
    // come. The failure has to be taken from the return value, for each recording in turn, or the
    // run would not end.
    const RewinderResult result =
        run({"-i", folder}, QString(), Engine::Fake, {{"FAKE_JOVIRA_START_RESULT", "-2"}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errLines(),
              (QStringList{
                  "[Error] \"a.ivc\" Status: 101 \"The session-tool job could not be started.\"",
                  "[Error] \"b.ivc\" Status: 101 \"The session-tool job could not be started.\""}));
}

TEST_F(SessionToolQueue, CallbacksOfNoQueuedOperationOnlyWarn)
{
    const QString a = makeFile(QStringLiteral("a.ivc"));
    // Progress before the start, then every callback for a source that was
    // never queued, then the job's own, then callbacks after its end.
    const QString jobs = QStringLiteral(
        "progress=5;as=/elsewhere.ivc;start;progress=5;end;error=x;as=;start;end;start;progress=1;end;error=y");
    const RewinderResult result = run({"-i", a}, jobs);
    // The stray errors name no operation in progress, so they don't count as failures in the exit
    // code.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errLines(),
              (QStringList{"Received unexpected operation progressed",
                           "Received unexpected operation started",
                           "Received unexpected operation progressed",
                           "Received unexpected operation ended",
                           "Received unexpected operation error", "[Started] \"a.ivc\"",
                           "[Ended] \"a.ivc\"", "Received unexpected operation started",
                           "Received unexpected operation progressed",
                           "Received unexpected operation ended",
                           "Received unexpected operation error"}));
    // The stray end and error did not hand the recording to the engine again.
    EXPECT_EQ(result.properties, convertItems(a) + QStringList{"jv_quit=1"});
}

TEST_F(SessionToolQueue, RealEngineThatFailsAJobEndsTheRun)
{
    // Whether libjovira cannot start the job or the job finds no recording in
    // the file, the outcome is a failure of that recording, not a wait.
    const QString file = makeFile(QStringLiteral("garbage.ivc"));
    QFile garbage(file);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a recording");
    // Closing writes out the buffered text before the other process reads the file.
    garbage.close();

    const RewinderResult ipc = run({"--ipc", "-i", file}, QString(), Engine::Real);
    EXPECT_EQ(ipc.exitCode, 0);
    // Events go to the error stream, so standard output must stay empty, whatever the real engine
    // prints.
    EXPECT_EQ(ipc.out, "");
    const QStringList events = ipc.events();
    // Guards the index size() - 2 below. The events are checked from the end because the engine
    // may or may not report a start before it fails.
    ASSERT_GE(events.size(), 2);
    EXPECT_TRUE(events[events.size() - 2].startsWith(
        QStringLiteral("{\"event\":\"error\",\"input\":\"%1\",\"message\":\"").arg(jsonPath(file))));
    // The message between prefix and suffix is the engine's own wording and is left open. Status
    // 101 marks a failure in the engine, as against 100 for an input refused before it.
    EXPECT_TRUE(events[events.size() - 2].endsWith(QStringLiteral("\"status\":101}")));
    EXPECT_EQ(events.last(), "{\"event\":\"finished\"}");

    const RewinderResult text = run({"-i", file}, QString(), Engine::Real);
    EXPECT_EQ(text.exitCode, 1);
}

} // namespace
