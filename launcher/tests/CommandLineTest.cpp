/*
 * Checks how a list of command-line words becomes a mode with its argument and log-in data, or an
 * outcome that ends the process. Tests hand bare words to parse(), which puts the program path in
 * front and sets the application name and version that the version text shows. The first test
 * walks a table of command lines that must reach Outcome::Run; the second looks at help, version,
 * an incomplete log-in and errors, where outcome and text are what counts.
 */
#include "CommandLine.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using Jv::CommandLine;
using Jv::Mode;
using Outcome = Jv::CommandLine::Outcome;

namespace {

CommandLine parse(const QStringList& words)
{
    calvane_test::coreApp();
    QCoreApplication::setApplicationName(QStringLiteral("Calvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.6.30"));
    return Jv::parseCommandLine(QStringList{QStringLiteral("/opt/bin/Calvane")} + words);
}

struct Case
{
    const char* what;
    QStringList words;
    Mode mode;
    QString argument;
};

// Server, user name and password without the conference, so that a case can put -c before or after
// them. The values differ from each other, so a mix-up of two fields shows.
const QStringList kLogin = {QStringLiteral("-s"), QStringLiteral("S"), QStringLiteral("-u"), QStringLiteral("U"),
                            QStringLiteral("-p"), QStringLiteral("P")};

} // namespace

TEST(CommandLine, ChoosesTheModeAndItsArgument)
{
    // Option order must not decide the mode: conf -t Y -q X gives ConfDirectory with X, although
    // -t comes first. Mode words are case-sensitive (CHAT falls through to Conf), while the login
    // command, the link scheme and the recording suffix are not.
    const Case cases[] = {
        {"no arguments", {}, Mode::Chat, {}},
        {"chat ignores -q", {"chat", "-q", "somewhere"}, Mode::Chat, {}},
        {"empty first word", {""}, Mode::Chat, {}},
        {"conf", {"conf"}, Mode::Conf, {}},
        {"CHAT is not chat", {"CHAT"}, Mode::Conf, {}},
        {"conf -q", {"conf", "-q", "X"}, Mode::ConfDirectory, "X"},
        {"conf -t", {"conf", "-t", "X"}, Mode::ConfParameters, "X"},
        {"-q wins over -t", {"conf", "-t", "Y", "-q", "X"}, Mode::ConfDirectory, "X"},
        {"two commands", {"conf", "a", "b"}, Mode::Conf, {}},
        {"unknown command", {"conf", "dial"}, Mode::Conf, {}},
        {"meeting link alone", {"joviras://meet.example/room/?ivq=AbC123"}, Mode::ConfMeetingLink, "AbC123"},
        {"meeting link after conf, any case", {"conf", "JOVIRAS://h/?ivq=FF00"}, Mode::ConfMeetingLink, "FF00"},
        {"jovira without s is no meeting link", {"conf", "jovira://h/?ivq=ff00"}, Mode::Conf, {}},
        {"recording, upper-case suffix", {"conf", "/home/u/Talk.IVC"}, Mode::ConfRecording, "/home/u/Talk.IVC"},
        {"recording alone", {"/home/u/talk.ivc"}, Mode::ConfRecording, "/home/u/talk.ivc"},
        {"login", QStringList{"conf", "login"} + kLogin + QStringList{"-c", "N"}, Mode::ConfLogin, "N"},
        {"LOGIN", QStringList{"conf", "LOGIN"} + kLogin + QStringList{"-c", "N"}, Mode::ConfLogin, "N"},
        // The mode word goes, a conference named conf stays.
        {"conference named conf", QStringList{"conf", "login"} + kLogin + QStringList{"-c", "conf"}, Mode::ConfLogin,
         "conf"},
        {"conference named conf, options first", QStringList{"-c", "conf", "conf", "login"} + kLogin, Mode::ConfLogin,
         "conf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandLine line = parse(c.words);
        // Stops the test at the first command line that doesn't run, and prints the parser's text
        // as the reason.
        ASSERT_EQ(line.outcome, Outcome::Run) << line.text.toStdString();
        EXPECT_EQ(int(line.mode), int(c.mode));
        EXPECT_EQ(line.argument, c.argument);
        if (line.mode == Mode::ConfLogin) {
            EXPECT_EQ(line.server, QStringLiteral("S"));
            EXPECT_EQ(line.username, QStringLiteral("U"));
            EXPECT_EQ(line.password, QStringLiteral("P"));
        } else {
            // Modes other than ConfLogin must leave all three log-in fields empty.
            EXPECT_TRUE(line.server.isEmpty() && line.username.isEmpty() && line.password.isEmpty());
        }
    }
}

TEST(CommandLine, HelpVersionAndErrorsEndTheProcess)
{
    const CommandLine help = parse({QStringLiteral("--help")});
    EXPECT_EQ(help.outcome, Outcome::ShowHelp);
    EXPECT_TRUE(help.text.contains(QStringLiteral("Select Mode: [chat | conf | <conf-url>]")));
    EXPECT_TRUE(help.text.contains(QStringLiteral("defaults to chat.")));
    EXPECT_TRUE(help.text.contains(QStringLiteral("Enter conference from Windows Tellaro.")));

    const CommandLine version = parse({QStringLiteral("--version")});
    EXPECT_EQ(version.outcome, Outcome::ShowVersion);
    EXPECT_EQ(version.text, QStringLiteral("Calvane 1.6.30"));

    // An incomplete log-in shows the second pass's help.
    const CommandLine incomplete = parse({QStringLiteral("conf"), QStringLiteral("login"), QStringLiteral("-s"), QStringLiteral("S")});
    // With -u, -p and -c absent the outcome is ShowHelp, not Error. The text must be that of the
    // conf options, hence the check that the mode selection is not in it.
    EXPECT_EQ(incomplete.outcome, Outcome::ShowHelp);
    EXPECT_TRUE(incomplete.text.contains(QStringLiteral("Command | IVC File | IVQ URI")));
    EXPECT_FALSE(incomplete.text.contains(QStringLiteral("Select Mode")));

    // One unknown option, and one known option whose value is absent; both need a non-empty text
    // to show the user.
    for (const QStringList& words : {QStringList{QStringLiteral("--bogus")}, QStringList{QStringLiteral("conf"), QStringLiteral("-q")}}) {
        const CommandLine bad = parse(words);
        EXPECT_EQ(bad.outcome, Outcome::Error) << words.join(' ').toStdString();
        EXPECT_FALSE(bad.text.isEmpty());
    }
}
