// What Rewinder prints: "@JVST " JSON event lines for a calling program, or
// Qt log lines for a person.
#include "RewinderRun.h"

namespace {

using ProgressOutput = RewinderRun;

// Builds the JSON text expected for one event. The input is escaped here, but rest is pasted as it
// stands, so it must begin with a comma and already be escaped: ",\"progress\":0" gives
// {"event":"progress","input":"...","progress":0}. Passing all three values to one arg call keeps
// a "%1" inside a path from being replaced in turn.
QString event(const QString& name, const QString& input, const QString& rest = QString())
{
    return QStringLiteral("{\"event\":\"%1\",\"input\":\"%2\"%3}").arg(name, jsonPath(input), rest);
}

// The only event without an input, since it closes the whole run rather than one recording.
const QString kFinished = QStringLiteral("{\"event\":\"finished\"}");

// The script sends progress=100 twice and both must appear, so equal reports are not merged. The
// engine's chatter on standard output must vanish under --ipc.
TEST_F(ProgressOutput, SuccessfulConversionGivesEveryEventInOrderAndNothingOnStandardOutput)
{
    const QString a = makeFile(QStringLiteral("a.ivc"));
    const RewinderResult result =
        run({"--ipc", "-i", a},
            QStringLiteral("stdout=engine chatter\\n;start;progress=0;progress=42.5;progress=100;"
                           "progress=100;end"));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    const QString output = QStringLiteral(",\"output\":\"%1\"").arg(jsonPath(path("a.mp4")));
    // Each line is the marker, compact JSON with its keys in order, a line feed.
    QString expected;
    for (const QString& line :
         {event("started", a), event("progress", a, ",\"progress\":0"),
          event("progress", a, ",\"progress\":42.5"), event("progress", a, ",\"progress\":100"),
          event("progress", a, ",\"progress\":100"), event("ended", a, output), kFinished})
        expected += QStringLiteral("@JVST ") + line + u'\n';
    // Compares the raw stream instead of events(), so a stray line without the marker, or a
    // missing last line feed, fails as well.
    EXPECT_EQ(QString::fromUtf8(result.err), expected);
}

// The single script serves both recordings. All events of a.ivc must come before the first of
// b.ivc, and the finished event comes once, after the last recording, not once for each.
TEST_F(ProgressOutput, FolderGivesTheEventsOfEachRecordingThenOneFinished)
{
    const QString folder = makeFolder(QStringLiteral("recs"));
    const QString a = makeFile(QStringLiteral("recs/a.ivc"));
    const QString b = makeFile(QStringLiteral("recs/b.ivc"));
    const RewinderResult result =
        run({"--ipc", "-i", folder, "-t", "audio"}, QStringLiteral("start;progress=100;end"));
    EXPECT_EQ(result.exitCode, 0);
    // Without -o, each output is expected beside its source, with the extension changed to .mp3.
    const auto ended = [&](const QString& mp3) {
        return QStringLiteral(",\"output\":\"%1\"").arg(jsonPath(path(mp3)));
    };
    EXPECT_EQ(result.events(),
              (QStringList{event("started", a), event("progress", a, ",\"progress\":100"),
                           event("ended", a, ended("recs/a.mp3")), event("started", b),
                           event("progress", b, ",\"progress\":100"),
                           event("ended", b, ended("recs/b.mp3")), kFinished}));
}

// run() makes the temporary folder the working directory, so the relative "out/a.mp4" must be
// reported as that folder's path followed by out/a.mp4.
TEST_F(ProgressOutput, OutputIsReportedAsAnAbsolutePath)
{
    const QString a = makeFile(QStringLiteral("a.ivc"));
    const RewinderResult result = run({"--ipc", "-i", a, "-o", "out/a.mp4"},
                                      QStringLiteral("start;end"));
    // The script sends no progress, so the ended event is second, at index 1. value() gives an
    // empty string when it is absent, which fails the comparison instead of reading past the list.
    EXPECT_EQ(result.events().value(1),
              event("ended", a, QStringLiteral(",\"output\":\"%1\"")
                                    .arg(jsonPath(path(QStringLiteral("out/a.mp4"))))));
}

// Without --ipc the lines show just the file name, not the path, and the list stops at "[Ended]"
// because the finished signal prints nothing.
TEST_F(ProgressOutput, TextModeWritesOneLinePerSignalAndNoLineForTheEnd)
{
    const QString a = makeFile(QStringLiteral("a.ivc"));
    const RewinderResult result =
        run({"-i", a}, QStringLiteral("stdout=engine chatter\\n;start;progress=0;progress=33.3;"
                                      "progress=100;progress=100;end"));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errLines(),
              (QStringList{"[Started] \"a.ivc\"", "[Progress] \"a.ivc\" : 0 %",
                           "[Progress] \"a.ivc\" : 33.3 %", "[Progress] \"a.ivc\" : 100 %",
                           "[Progress] \"a.ivc\" : 100 %", "[Ended] \"a.ivc\""}));
    // The engine's own output passes through in this mode.
    EXPECT_TRUE(result.out.contains("engine chatter\n"));
}

TEST_F(ProgressOutput, ErrorTextKeepsItsLineBreaksEscapedOnOneLine)
{
    // The name and the message carry a quotation mark, a reverse solidus, a
    // line break and characters beyond ASCII.
    const QString name = QStringLiteral("r\u00e9union \"Q4\" \\ 1.ivc");
    const QString a = makeFile(name);
    // Each \\n reaches the engine as a backslash and an n, which its script turns into a real line
    // break. The outputs below must show that break escaped again, so that one error stays on one
    // line.
    const QString jobs = QStringLiteral(
        "start;error=Source file opened isn't a ivc session file.\\nSessionTool\\nfile.cpp(12)\\n"
        "0x00000000 \"\u00e9\"");

    const RewinderResult text = run({"-i", a}, jobs);
    // The same failure gives exit code 1 in text mode but 0 under --ipc, where the calling program
    // learns of it from the error event.
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.errLines(),
              (QStringList{QStringLiteral("[Started] \"r\u00e9union \\\"Q4\\\" \\\\ 1.ivc\""),
                           QStringLiteral("[Error] \"r\u00e9union \\\"Q4\\\" \\\\ 1.ivc\" Status: 101 "
                                          "\"Source file opened isn't a ivc session file.\\n"
                                          "SessionTool\\nfile.cpp(12)\\n0x00000000 \\\"\u00e9\\\"\"")}));

    const RewinderResult ipc = run({"--ipc", "-i", a}, jobs);
    EXPECT_EQ(ipc.exitCode, 0);
    // The message stands before the status because the keys are in alphabetical order.
    EXPECT_EQ(ipc.events(),
              (QStringList{event("started", a),
                           event("error", a,
                                 QStringLiteral(",\"message\":\"Source file opened isn't a ivc "
                                                "session file.\\nSessionTool\\nfile.cpp(12)\\n"
                                                "0x00000000 \\\"\u00e9\\\"\",\"status\":101")),
                           kFinished}));
}

// The name and the message hold a tab, which jsonPath does not escape, so the expected text can't
// be built with event(). Python's JSON reader decodes the lines instead, and the values are
// compared in their plain form.
TEST_F(ProgressOutput, EventLinesAreValidJsonToAnIndependentReader)
{
    const QString a = makeFile(QStringLiteral("we\u00efrd \"name\"\t.ivc"));
    const RewinderResult result =
        run({"--ipc", "-i", a}, QStringLiteral("start;progress=7;error=tab\there\\nand \u00fc"));
    QFile events(path(QStringLiteral("events.txt")));
    ASSERT_TRUE(events.open(QIODevice::WriteOnly));
    events.write(result.err);
    events.close();

    QProcess python;
    // ORV_PYTHON can name another interpreter. The script cuts the six characters of "@JVST "
    // before parsing, and since json.loads keeps the order of the keys, comparing them with their
    // sorted list checks the order in the text.
    python.start(qEnvironmentVariable("ORV_PYTHON", QStringLiteral("python3")),
                 {"-c",
                  "import json, sys\n"
                  "for line in open(sys.argv[1], encoding='utf-8'):\n"
                  "    assert line.startswith('@JVST '), line\n"
                  "    e = json.loads(line[6:])\n"
                  "    assert list(e) == sorted(e), e\n"
                  "    print(e['event'], e.get('input', '-'), e.get('progress', '-'),\n"
                  "          repr(e.get('message', '-')), e.get('status', '-'), sep='|')\n",
                  events.fileName()});
    // Also fails when the interpreter could not be started.
    ASSERT_TRUE(python.waitForFinished(30000));
    // A failed assert or a line that is not valid JSON ends the script with a traceback here.
    EXPECT_EQ(python.readAllStandardError(), "");
    // Only the message goes through repr, so an absent one prints as '-' in quotes and the other
    // absent fields as a bare dash. The one arg call fills all three places of %1.
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()),
              QStringLiteral("started|%1|-|'-'|-\n"
                             "progress|%1|7|'-'|-\n"
                             "error|%1|-|'tab\\there\\nand \u00fc'|101\n"
                             "finished|-|-|'-'|-\n")
                  .arg(a));
}

} // namespace
