/*
 * Turns the argument list into a CommandLine: an outcome, a mode and the values that mode needs.
 * One parser runs up to twice. The first pass settles errors, version, help and the chat default
 * from the leading positional word. The second serves the conf modes, with the word conf taken
 * out, so that a command, link or recording after it becomes the first positional. Without exactly
 * one such word, the directory and parameters options choose the mode. Nothing is printed here and
 * the process is not ended; the caller acts on the outcome.
 */
#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

namespace Jv {

namespace {

// Group 1 captures the hexadecimal id that follows ivq=.
const QRegularExpression& meetingLinkPattern()
{
    static const QRegularExpression pattern(QStringLiteral("jovira[sS]:\\/\\/.+/\\?ivq=([A-Fa-f0-9]+)"));
    return pattern;
}

// Matched against lower-cased text, so Talk.IVC is accepted as well.
const QRegularExpression& recordingPattern()
{
    static const QRegularExpression pattern(QStringLiteral(".*\\.ivc"));
    return pattern;
}

// Built inside parseCommandLine(), so the translated texts are looked up at that moment and not
// during static initialisation.
struct Options
{
    QCommandLineOption directory{QStringLiteral("q"), QCoreApplication::translate("main", "Enter conference w."),
                                 QCoreApplication::translate("main", "directory")};
    QCommandLineOption parameters{QStringLiteral("t"),
                                  QCoreApplication::translate("main", "Enter conference from Windows Tellaro."),
                                  QCoreApplication::translate("main", "parameters string")};
    QCommandLineOption server{QStringLiteral("s"), QStringLiteral("Enter server"), QStringLiteral("Server string")};
    QCommandLineOption username{QStringLiteral("u"), QStringLiteral("Enter username"),
                                QStringLiteral("Username string")};
    QCommandLineOption password{QStringLiteral("p"), QStringLiteral("Enter password"),
                                QStringLiteral("Password string")};
    QCommandLineOption conference{QStringLiteral("c"), QStringLiteral("Enter conference name"),
                                  QStringLiteral("Conference name string")};

    QList<QCommandLineOption> all() const { return {directory, parameters, server, username, password, conference}; }
    // Option names without dashes. Each of these options takes a value, which may be the following
    // word; help and version take none and are left out.
    QStringList namesWithValue() const
    {
        QStringList names;
        for (const QCommandLineOption& option : all())
            names += option.names();
        return names;
    }
};

// Removes the positional mode word, and only it: an option value that happens
// to read "conf" (a conference named conf) stays.
void removeModeWord(QStringList& arguments, const QStringList& optionsWithValue)
{
    // Starts past the program path. In "app -c conf conf", -c skips its value at index 2 and the
    // word at index 3 is removed, which leaves "app -c conf".
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments.at(i);
        // The parser treats whatever follows -- as positional, so the next word is the mode word
        // even if it begins with a dash.
        if (word == QLatin1String("--")) {
            if (i + 1 < arguments.size())
                arguments.removeAt(i + 1);
            return;
        }
        // A lone dash is a positional word, hence the size test. A value joined to its option, as
        // in -cconf or -c=conf, must not cause the next word to be skipped.
        if (word.size() > 1 && word.startsWith(QLatin1Char('-'))) {
            QString name = word.mid(word.startsWith(QLatin1String("--")) ? 2 : 1);
            if (!name.contains(QLatin1Char('=')) && optionsWithValue.contains(name))
                ++i; // its value
            continue;
        }
        arguments.removeAt(i);
        return;
    }
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine result;
    const Options options;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Calvane"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("mode"),
        QCoreApplication::translate("main", "Select Mode: [%1 | %2 | <conf-url>] - defaults to %1.")
            .arg(QStringLiteral("chat"), QStringLiteral("conf")),
        QString());
    parser.addOptions(options.all());

    // Reads the error text when called, so it serves both passes.
    auto failed = [&](CommandLine& r) {
        r.outcome = CommandLine::Outcome::Error;
        r.text = parser.errorText();
        return r;
    };

    // Unlike process(), parse() neither exits nor prints, so version and help are handled below.
    // Version wins if both are given.
    if (!parser.parse(arguments))
        return failed(result);
    if (parser.isSet(version)) {
        result.outcome = CommandLine::Outcome::ShowVersion;
        result.text = QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                                  QCoreApplication::applicationVersion());
        return result;
    }
    if (parser.isSet(help)) {
        result.outcome = CommandLine::Outcome::ShowHelp;
        result.text = parser.helpText();
        return result;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty() || positional.first().isEmpty() || positional.first() == QLatin1String("chat"))
        return result;

    QStringList secondArguments = arguments;
    // Any other leading word selects a conf instance. Unless it is conf itself it stays in the
    // list and is examined as the command, so a link can be passed without conf before it.
    result.mode = Mode::Conf;
    if (positional.first() == QLatin1String("conf"))
        removeModeWord(secondArguments, options.namesWithValue());

    parser.clearPositionalArguments();
    parser.addPositionalArgument(QStringLiteral("Command | IVC File | IVQ URI"),
                                 QStringLiteral("Advanced commands"), QString());
    if (!parser.parse(secondArguments))
        return failed(result);

    const QStringList commands = parser.positionalArguments();
    // A single word decides alone: if it is not recognised, the mode stays Conf with an empty
    // argument and the directory and parameters options are not consulted.
    if (commands.size() == 1) {
        const QString& command = commands.first();
        const QString lower = command.toLower();
        if (lower == QLatin1String("login")) {
            result.mode = Mode::ConfLogin;
            if (!parser.isSet(options.server) || !parser.isSet(options.username) || !parser.isSet(options.password)
                || !parser.isSet(options.conference)) {
                result.outcome = CommandLine::Outcome::ShowHelp;
                result.text = parser.helpText();
                return result;
            }
            result.server = parser.value(options.server);
            result.username = parser.value(options.username);
            result.password = parser.value(options.password);
            result.argument = parser.value(options.conference);
        } else if (meetingLinkPattern().match(lower).hasMatch()) {
            // Decided on the lower-case text like every command; the id keeps its case.
            static const QRegularExpression anyCase(meetingLinkPattern().pattern(),
                                                    QRegularExpression::CaseInsensitiveOption);
            result.mode = Mode::ConfMeetingLink;
            result.argument = anyCase.match(command).captured(1);
        } else if (recordingPattern().match(lower).hasMatch()) {
            result.mode = Mode::ConfRecording;
            result.argument = command; // a path: its case matters
        }
        return result;
    }

    // The directory option takes precedence when both are set.
    if (parser.isSet(options.directory)) {
        result.mode = Mode::ConfDirectory;
        result.argument = parser.value(options.directory);
    } else if (parser.isSet(options.parameters)) {
        result.mode = Mode::ConfParameters;
        result.argument = parser.value(options.parameters);
    }
    return result;
}

} // namespace Jv
