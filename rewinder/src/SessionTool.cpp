#include "SessionTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QtDebug>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "JoviraApi.h"

namespace {

// The engine splits a property string into items at this character, so a
// value holding it would end its item and add items of its own.
constexpr QChar kItemSeparator = u'?';

// The error of an operation whose job the engine would not start, which then
// never reports back.
const char* const kJobNotStartedText = "The session-tool job could not be started.";

// Why an input is refused before it reaches the engine.
const char* const kMissingSourceText = "Source file does not exist";
const char* const kUnsupportedSourceText = "Source is neither a folder nor an .ivc file";
const char* const kSourceSeparatorText = "Source file name contains '?'";
const char* const kDestinationSeparatorText = "Destination file name contains '?'";

// The live queue, for the engine's callbacks, which carry no context. The
// lock keeps it alive while a callback posts to it.
std::mutex s_liveLock;
SessionTool* s_live = nullptr;

// Runs the call on the queue's thread, after what was posted before; does
// nothing once the queue is gone.
template <class Call>
void post(Call call)
{
    std::lock_guard lock(s_liveLock);
    if (s_live)
        QMetaObject::invokeMethod(s_live, [tool = s_live, call = std::move(call)] { call(*tool); },
                                  Qt::QueuedConnection);
}

// The engine's callbacks, called on the job's thread.
void onComponentsOperationStart(const char* source)
{
    post([source = QString::fromUtf8(source)](SessionTool& tool) { tool.operationStart(source); });
}

void onComponentsOperationEnd(const char* source, const char* destination)
{
    post([source = QString::fromUtf8(source), destination = QString::fromUtf8(destination)](
             SessionTool& tool) { tool.operationEnd(source, destination); });
}

void onComponentsOperationProgress(const char* source, const char* percent)
{
    post([source = QString::fromUtf8(source), percent = QString::fromUtf8(percent).toFloat()](
             SessionTool& tool) { tool.operationProgress(source, percent); });
}

void onComponentsOperationError(const char* source, const char* text)
{
    post([source = QString::fromUtf8(source), text = QString::fromUtf8(text)](SessionTool& tool) {
        tool.operationError(source, SessionTool::EngineFailed, text);
    });
}

} // namespace

SessionTool::SessionTool()
{
    qRegisterMetaType<SessionTool::Operation>();
    {
        std::lock_guard lock(s_liveLock);
        s_live = this;
    }
    ORV_AVC_SetSessionToolOnStart(onComponentsOperationStart);
    ORV_AVC_SetSessionToolOnEnd(onComponentsOperationEnd);
    ORV_AVC_SetSessionToolOnProgress(onComponentsOperationProgress);
    ORV_AVC_SetSessionToolOnError(onComponentsOperationError);
}

SessionTool::~SessionTool()
{
    std::lock_guard lock(s_liveLock);
    s_live = nullptr;
}

void SessionTool::shutdown(int exitCode)
{
    // After the quit no job reports any more; what they reported before is
    // still printed.
    ORV_AVC_SetProperties("jv_quit=1");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

QString SessionTool::operationTypeToString(OperationType type)
{
    switch (type) {
    case Convert:
        return QStringLiteral("convert");
    case Save:
        return QStringLiteral("save");
    case Audio:
        return QStringLiteral("audio");
    }
    return QString();
}

void SessionTool::append(const OperationPtr& operation)
{
    m_queue.append(operation);
    m_index.insert(operation->input.absoluteFilePath(), operation);
}

void SessionTool::enqueue(const QString& input, OperationType type, int layout,
                          const QString& output)
{
    const QFileInfo info(input);
    const auto make = [&](const QFileInfo& file, const QString& outputPath) {
        auto operation = std::make_shared<Operation>();
        operation->input = file;
        operation->type = type;
        operation->layout = layout;
        operation->outputPath = outputPath;
        return operation;
    };

    if (info.exists() && info.isDir()) {
        const QFileInfoList files =
            QDir(input).entryInfoList({QStringLiteral("*.ivc")}, QDir::Files | QDir::NoSymLinks,
                                      QDir::Name);
        if (files.isEmpty())
            qWarning() << "No .ivc files found in directory:" << input;
        for (const QFileInfo& file : files)
            append(make(file, QString()));
    } else if (info.exists() && info.isFile() &&
               info.suffix().compare(QLatin1String("ivc"), Qt::CaseInsensitive) == 0) {
        append(make(info, output));
    } else {
        if (info.exists())
            qWarning() << "enqueue() called with unsupported file type:" << input;
        // Never queued: reported at once under the text as passed.
        m_index.insert(input, make(info, QString()));
        operationError(input, RefusedInput,
                       QString::fromLatin1(info.exists() ? kUnsupportedSourceText
                                                         : kMissingSourceText));
        return;
    }
    if (!m_busy)
        operationProcessNext();
}

bool SessionTool::sendToEngine(const Operation& operation)
{
    const auto send = [](const char* pattern, const QString& value) {
        return ORV_AVC_SetProperties(QString::fromLatin1(pattern).arg(value).toUtf8().constData());
    };
    send("jv_st_source_file=%1", operation.input.absoluteFilePath());
    if (!operation.outputPath.isEmpty())
        send("jv_st_destination_file=%1", operation.outputPath);
    if (operation.type == Convert)
        send("jv_st_layout=%1", QString::number(operation.layout));
    else if (operation.type == Audio)
        ORV_AVC_SetProperties("jv_st_destination_file_format=mp3");
    return send("jv_st_start=%1", operationTypeToString(operation.type)) == 0;
}

void SessionTool::operationProcessNext()
{
    m_busy = true;
    while (!m_queue.isEmpty()) {
        const OperationPtr head = m_queue.first();
        const char* refusal = nullptr;
        if (head->input.absoluteFilePath().contains(kItemSeparator))
            refusal = kSourceSeparatorText;
        else if (head->outputPath.contains(kItemSeparator))
            refusal = kDestinationSeparatorText;
        // A running job stays at the head until its end or error arrives.
        if (!refusal && sendToEngine(*head))
            return;
        m_queue.removeFirst();
        m_index.remove(head->input.absoluteFilePath());
        if (refusal)
            reportError(head, RefusedInput, QString::fromLatin1(refusal));
        else
            reportError(head, EngineFailed, QString::fromLatin1(kJobNotStartedText));
    }
    m_busy = false;
    emit allOperationsFinished();
}

SessionTool::OperationPtr SessionTool::take(const QString& key)
{
    OperationPtr operation = m_index.take(key);
    if (operation)
        m_queue.removeOne(operation);
    return operation;
}

void SessionTool::reportError(const OperationPtr& operation, OperationStatus status,
                              const QString& message)
{
    operation->status = status;
    operation->message = message;
    m_anyFailed = true;
    emit operationErrorOccurred(*operation);
}

void SessionTool::operationStart(const QString& input)
{
    const OperationPtr operation = m_index.value(input);
    if (!operation || operation->status != Queued) {
        qWarning() << "Received unexpected operation started";
        return;
    }
    operation->status = Started;
    emit operationStarted(*operation);
}

void SessionTool::operationProgress(const QString& input, float progress)
{
    const OperationPtr operation = m_index.value(input);
    if (!operation || operation->status != Started) {
        qWarning() << "Received unexpected operation progressed";
        return;
    }
    operation->progress = progress;
    emit operationProgressed(*operation);
}

void SessionTool::operationEnd(const QString& input, const QString& output)
{
    const OperationPtr operation = take(input);
    if (!operation) {
        // Not ours: the operation under way is still awaited, so it must not
        // be handed to the engine a second time.
        qWarning() << "Received unexpected operation ended";
        return;
    }
    if (operation->status == Started) {
        operation->status = Ended;
        operation->output = QFileInfo(output);
        emit operationEnded(*operation);
    } else {
        qWarning() << "Received unexpected operation ended";
    }
    operationProcessNext();
}

void SessionTool::operationError(const QString& input, OperationStatus status,
                                 const QString& message)
{
    const OperationPtr operation = take(input);
    if (!operation) {
        qWarning() << "Received unexpected operation error";
        return;
    }
    reportError(operation, status, message);
    operationProcessNext();
}
