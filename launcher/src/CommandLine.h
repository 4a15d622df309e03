#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Jv {

// The launcher's mode: below 100 a chat instance, 100 and above a conf instance.
enum class Mode : quint8 {
    Chat = 0,
    Conf = 100,
    ConfLogin = 101,
    ConfMeetingLink = 102,
    ConfDirectory = 103,
    ConfParameters = 104,
    ConfRecording = 105,
};

struct CommandLine
{
    enum class Outcome {
        Run,         // go on with the fields below
        ShowHelp,    // print `text` to stdout, exit 0
        ShowVersion, // print `text` to stdout, exit 0
        Error,       // print `text` to stderr, exit 1
    };

    Outcome outcome = Outcome::Run;
    QString text;
    Mode mode = Mode::Chat;
    QString argument;
    QString server;
    QString username;
    QString password;
};

// Reads the process's arguments (program path first). Needs an application
// object for the translated option texts and the version.
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace Jv
