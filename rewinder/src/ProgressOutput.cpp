/*
 * Turns the signals of a SessionTool into lines for a person or JSON events for a calling program.
 * A table pairs each operation signal with its name, label, log level and an optional function for
 * extra details. connectProgressOutput connects the rows to report, which builds either form and
 * lets the details function complete it. The handler for the end of the queue prints the last
 * event where needed and then ends the process.
 */
#include "ProgressOutput.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QtDebug>

#include <charconv>
#include <cstdio>

#include "SessionTool.h"

namespace {

using Operation = SessionTool::Operation;

// The shortest text that reads back as the same float (42, 42.5).
QByteArray shortestNumber(float value)
{
    char text[32];
    // to_chars writes no terminating zero, so the length is taken from the returned end pointer.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return QByteArray(text, static_cast<qsizetype>(result.ptr - text));
}

// What an event adds after "event" and "input", as JSON keys and as text
// after the quoted file name.
using EventDetails = void (*)(const Operation& operation, QJsonObject* event, QDebug* line);

// As in the other details functions, report passes one of the two targets and null for the other.
void progressDetails(const Operation& operation, QJsonObject* event, QDebug* line)
{
    if (event)
        event->insert(QStringLiteral("progress"), static_cast<double>(operation.progress));
    // constData() matters: QDebug puts quotes around a QByteArray but not around a plain C string.
    if (line)
        *line << ":" << shortestNumber(operation.progress).constData() << "%";
}

// The text form adds nothing here, so the output path appears only in the JSON event.
void endedDetails(const Operation& operation, QJsonObject* event, QDebug*)
{
    if (event)
        event->insert(QStringLiteral("output"), operation.output.absoluteFilePath());
}

void errorDetails(const Operation& operation, QJsonObject* event, QDebug* line)
{
    if (event) {
        event->insert(QStringLiteral("message"), operation.message);
        // Sent as the enum's number, so renumbering OperationStatus changes what calling programs
        // read.
        event->insert(QStringLiteral("status"), static_cast<int>(operation.status));
    }
    if (line)
        *line << "Status:" << static_cast<int>(operation.status) << operation.message;
}

struct EventForm {
    void (SessionTool::*signal)(SessionTool::Operation);
    const char* name;  // the JSON event
    const char* label; // the text line's first word
    QtMsgType level;
    // Null when the event has nothing to add, as for "started"; report checks before calling.
    EventDetails details;
};

// The connected handlers keep references to these rows, so the table needs static lifetime.
const EventForm kEventForms[] = {
    {&SessionTool::operationStarted, "started", "[Started]", QtInfoMsg, nullptr},
    {&SessionTool::operationProgressed, "progress", "[Progress]", QtInfoMsg, progressDetails},
    {&SessionTool::operationEnded, "ended", "[Ended]", QtInfoMsg, endedDetails},
    {&SessionTool::operationErrorOccurred, "error", "[Error]", QtWarningMsg, errorDetails},
};

void report(const EventForm& form, const Operation& operation, bool machineReadable)
{
    if (machineReadable) {
        QJsonObject event{
            {QStringLiteral("event"), QString::fromLatin1(form.name)},
            {QStringLiteral("input"), operation.input.absoluteFilePath()},
        };
        if (form.details)
            form.details(operation, &event, nullptr);
        emitEvent(event);
        return;
    }
    // QDebug writes its text when destroyed, so what the details function adds lands on the same
    // log line.
    QDebug line = form.level == QtWarningMsg ? qWarning() : qInfo();
    line << form.label << operation.input.fileName();
    if (form.details)
        form.details(operation, nullptr, &line);
}

} // namespace

void emitEvent(const QJsonObject& event)
{
    // Compact JSON holds no line breaks, which keeps one event on one line.
    const QByteArray json = QJsonDocument(event).toJson(QJsonDocument::Compact);
    std::fprintf(stderr, "%s%s\n", "@JVST ", json.constData());
    std::fflush(stderr);
}

void connectProgressOutput(SessionTool* tool, QCoreApplication* application,
                           bool machineReadable)
{
    for (const EventForm& form : kEventForms) {
        QObject::connect(
            tool, form.signal, tool,
            [&form, machineReadable](const Operation& operation) {
                report(form, operation, machineReadable);
            },
            Qt::DirectConnection);
    }
    QObject::connect(tool, &SessionTool::allOperationsFinished, application,
                     [tool, machineReadable] {
                         // Has to come before shutdown, which does not return.
                         if (machineReadable)
                             emitEvent({{QStringLiteral("event"), QStringLiteral("finished")}});
                         // A calling program reads each outcome from the events;
                         // a person or a script reads the exit code.
                         const bool failed = !machineReadable && tool->anyOperationFailed();
                         SessionTool::shutdown(failed ? 1 : 0);
                     });
}
