// Rewinder: converts an ".ivc" recording, or every recording of a folder,
// into a video with a composed layout or into MP3 audio through libjovira.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QtDebug>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "ProgressOutput.h"
#include "SessionTool.h"

namespace {

// Whatever the engine or its libraries print on the standard output is lost,
// and no Qt message is shown: the error stream carries the events.
void silenceForCallingProgram()
{
    // Text still in the stdio buffer goes out to the caller's stream before the descriptor is
    // replaced; left there, a later flush would send it to /dev/null.
    std::fflush(stdout);
    // O_CLOEXEC covers this temporary descriptor only: dup2 does not copy the flag, so standard
    // output stays open across an exec. If the open fails, standard output is left as it was.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    // The empty handler also swallows the qCritical texts of main's own option checks, which
    // leaves the exit code as their only sign.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Rewinder"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Rewinder"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption input(
        {QStringLiteral("i"), QStringLiteral("input")},
        QStringLiteral("Input path to a .ivc file or a directory containing .ivc files."),
        QStringLiteral("path"));
    const QCommandLineOption type(
        {QStringLiteral("t"), QStringLiteral("type")},
        QStringLiteral("Operation type: 'audio' (extract mp3) or 'video' (convert to video)."),
        QStringLiteral("type"), QStringLiteral("video"));
    const QCommandLineOption layout(
        {QStringLiteral("l"), QStringLiteral("layout")},
        QStringLiteral("Convert layout (0-6): 0 single video, 1 video grid, 2 video+screenshare "
                       "grid, 3 screenshare only, 4 screenshare fullscreen + grid, 5 screenshare "
                       "desktop, 6 screenshare large + participants sidebar (default)."),
        QStringLiteral("layout"), QStringLiteral("6"));
    const QCommandLineOption output(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Output file path. Defaults to <input>.mp4 (video) / .mp3 (audio) next to "
                       "the source. Ignored for directory inputs."),
        QStringLiteral("path"));
    const QCommandLineOption ipc(
        QStringLiteral("ipc"),
        QStringLiteral("Emit machine-readable NDJSON progress on stderr (each line prefixed with "
                       "'@JVST ') and silence engine output on stdout."));
    parser.addOptions({input, type, layout, output, ipc});
    // Ends the process itself for --help, --version, an unknown option or a missing value, so
    // these still print even when --ipc is given.
    parser.process(application);

    const bool machineReadable = parser.isSet(ipc);
    if (machineReadable)
        silenceForCallingProgram();

    if (!parser.isSet(input)) {
        qCritical() << "Error: --input must be specified.";
        // Prints the help on standard output and exits with 1; it does not return, so the code
        // below can count on an input.
        parser.showHelp(1);
    }

    SessionTool::OperationType operationType = SessionTool::Convert;
    // Stays 0 for audio, where --layout is not even parsed: "-t audio -l x" is accepted.
    int operationLayout = 0;
    const QString typeText = parser.value(type).toLower();
    if (typeText == QLatin1String("audio")) {
        operationType = SessionTool::Audio;
    } else if (typeText == QLatin1String("video")) {
        bool valid = false;
        // The flag is needed because toInt gives 0 for text such as "x", which would otherwise
        // pass the range check as layout 0.
        operationLayout = parser.value(layout).toInt(&valid, 10);
        if (!valid || operationLayout < 0 || operationLayout > 6) {
            qCritical() << "Error: --layout must be an integer in the range 0-6.";
            return 1;
        }
    } else {
        qCritical() << "Error: Unsupported type. Use 'audio' or 'video'.";
        return 1;
    }

    SessionTool tool;
    // Connected before enqueue, because a signal emitted without a connection is lost.
    connectProgressOutput(&tool, &application, machineReadable);
    tool.enqueue(parser.value(input), operationType, operationLayout, parser.value(output));
    // The engine's reports arrive as queued calls to this thread, so operations advance only while
    // this loop runs.
    return application.exec();
}
