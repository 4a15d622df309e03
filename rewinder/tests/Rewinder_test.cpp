// Rewinder's command line: the option checks, their texts and exit codes,
// and what reaches the engine for the accepted forms.
#include "RewinderRun.h"

namespace {

using RewinderCommandLine = RewinderRun;

// One refused command line. The text need only occur somewhere in the error stream, as the parser
// may print more around it.
struct BadOptions {
    const char* proves;
    QStringList arguments;
    int exitCode;
    const char* errorText; // on the error stream
};

// The first five cases are refused by main's own checks, the last two by the parser while it reads
// the arguments. All must end with 1 before a SessionTool is made.
TEST_F(RewinderCommandLine, RefusedOptionsEndWithTheirTextAndCodeBeforeTheEngineIsUsed)
{
    const QString recording = makeFile(QStringLiteral("rec.ivc"));
    const BadOptions cases[] = {
        {"no input", {}, 1, "Error: --input must be specified.\n"},
        {"layout above 6", {"-i", recording, "-l", "7"}, 1,
         "Error: --layout must be an integer in the range 0-6.\n"},
        {"layout below 0", {"-i", recording, "--layout", "-1"}, 1,
         "Error: --layout must be an integer in the range 0-6.\n"},
        {"layout not a number", {"-i", recording, "-t", "video", "-l", "x"}, 1,
         "Error: --layout must be an integer in the range 0-6.\n"},
        {"unknown type", {"-i", recording, "-t", "pdf"}, 1,
         "Error: Unsupported type. Use 'audio' or 'video'.\n"},
        {"unknown option", {"-i", recording, "--bogus"}, 1, "Unknown option 'bogus'."},
        {"option without its value", {"-i"}, 1, "Missing value after '-i'."},
    };
    for (const BadOptions& c : cases) {
        // Names the case in a failure's output, since all of them share the same expectations.
        SCOPED_TRACE(c.proves);
        const RewinderResult result = run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(result.err.contains(c.errorText)) << result.err.toStdString();
        // Not even the "jv_quit=1" that closes an accepted run may be there, which shows that the
        // engine was never reached.
        EXPECT_TRUE(result.properties.isEmpty()) << result.properties.join(u'\n').toStdString();
    }
}

// The error goes to the error stream and the help to standard output, so each is checked on its
// own stream.
TEST_F(RewinderCommandLine, MissingInputPrintsTheHelpWithEveryOption)
{
    const RewinderResult result = run({});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error: --input must be specified.\n");
    // The parser wraps the descriptions.
    const QString help = QString::fromUtf8(result.out).simplified();
    for (const char* text :
         {"Rewinder", "-i, --input <path>",
          "Input path to a .ivc file or a directory containing .ivc files.",
          "-t, --type <type>", "Operation type: 'audio' (extract mp3) or 'video' (convert to video).",
          "-l, --layout <layout>",
          "Convert layout (0-6): 0 single video, 1 video grid, 2 video+screenshare grid, 3 "
          "screenshare only, 4 screenshare fullscreen + grid, 5 screenshare desktop, 6 "
          "screenshare large + participants sidebar (default).",
          "-o, --output <path>",
          "Output file path. Defaults to <input>.mp4 (video) / .mp3 (audio) next to the source. "
          "Ignored for directory inputs.",
          "--ipc",
          "Emit machine-readable NDJSON progress on stderr (each line prefixed with '@JVST ') "
          "and silence engine output on stdout.",
          "-h, --help", "-v, --version"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(text))) << text;
}

// The parser answers --version and exits before main checks for an input, so none is needed. The
// text is made from the application name and version that main sets.
TEST_F(RewinderCommandLine, VersionIsTheParsers)
{
    const RewinderResult result = run({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "Rewinder 1.0\n");
}

// Covers the three checks that main makes after it has silenced the streams: the layout, the
// missing input and the type. For the missing input the help is lost too, as it goes to standard
// output. Unknown options don't belong in this list, because the parser reports them before the
// silencing.
TEST_F(RewinderCommandLine, MachineReadableModeSilencesTheOptionChecks)
{
    const QString recording = makeFile(QStringLiteral("rec.ivc"));
    for (const QStringList& arguments :
         {QStringList{"--ipc", "-i", recording, "-l", "7"}, QStringList{"--ipc"},
          QStringList{"--ipc", "-i", recording, "-t", "pdf"}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const RewinderResult result = run(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
}

// One accepted command line and the properties it must send, in order and without the closing
// "jv_quit=1", which the test adds.
struct AcceptedForm {
    const char* proves;
    QStringList arguments; // {rec} stands for the recording
    QStringList properties;
};

// Lists are compared whole, so an item sent without need fails the test. A destination is sent
// only when -o is given, the layout only for convert and the mp3 format only for audio.
TEST_F(RewinderCommandLine, AcceptedFormsSendOnlyTheirItems)
{
    // The upper-case extension shows that a recording is accepted whatever the case of ".ivc".
    const QString recording = makeFile(QStringLiteral("rec.IVC"));
    const QString source = QStringLiteral("jv_st_source_file=") + recording;
    // The output path is expected exactly as typed: "out/x.mp4" stays relative here, although the
    // ended event reports it as an absolute path.
    const AcceptedForm cases[] = {
        {"video with the default layout 6", {"-i", "{rec}"},
         {source, "jv_st_layout=6", "jv_st_start=convert"}},
        {"layout and output path", {"-i", "{rec}", "-l", "0", "-o", "out/x.mp4"},
         {source, "jv_st_destination_file=out/x.mp4", "jv_st_layout=0", "jv_st_start=convert"}},
        {"type compared in lower case; the layout of audio is not read",
         {"-i", "{rec}", "-t", "AUDIO", "-l", "x"},
         {source, "jv_st_destination_file_format=mp3", "jv_st_start=audio"}},
        {"audio with an output path", {"--type", "audio", "--output", "/o/a.mp3", "--input", "{rec}"},
         {source, "jv_st_destination_file=/o/a.mp3", "jv_st_destination_file_format=mp3",
          "jv_st_start=audio"}},
        {"Video in any case", {"-i", "{rec}", "-t", "Video", "-l", "3"},
         {source, "jv_st_layout=3", "jv_st_start=convert"}},
    };
    for (const AcceptedForm& c : cases) {
        SCOPED_TRACE(c.proves);
        QStringList arguments = c.arguments;
        // Works on the copy, as the cases are const and the recording's path is known only at run
        // time.
        arguments.replaceInStrings(QStringLiteral("{rec}"), recording);
        const RewinderResult result = run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        // The quit must come last and once, after the job's own properties.
        EXPECT_EQ(result.properties, c.properties + QStringList{"jv_quit=1"});
    }
}

// The path holds a "sub/.." detour, and the test asks only that the sent path is absolute and
// leads to the same file, not that it has one exact spelling.
TEST_F(RewinderCommandLine, RelativeInputIsSentAsAnAbsolutePath)
{
    makeFile(QStringLiteral("sub/rec.ivc"));
    const RewinderResult result = run({"-i", "sub/../sub/rec.ivc"});
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_FALSE(result.properties.isEmpty());
    // The source is the first property sent. Taking everything after the first "=" keeps a path
    // whole even if it contains that sign.
    const QString sent = result.properties.first().section(u'=', 1);
    EXPECT_TRUE(QFileInfo(sent).isAbsolute()) << sent.toStdString();
    // Canonical paths resolve the detour and symbolic links, so a temporary folder reached through
    // a link still compares equal.
    EXPECT_EQ(QFileInfo(sent).canonicalFilePath(),
              QFileInfo(path(QStringLiteral("sub/rec.ivc"))).canonicalFilePath());
}

} // namespace
