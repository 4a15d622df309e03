#include "SessionTool.h"

#include <QDir>
#include <QtDebug>

#include <cstdio>
#include <cstdlib>

#include "JoviraApi.h"

namespace {

std::atomic<SessionTool*> s_instance{nullptr};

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

// The engine's callbacks arrive on the job's thread; each does nothing once
// the instance is gone.
void onComponentsOperationStart(const char* source)
{
    if (SessionTool* tool = s_instance.load())
        tool->operationStart(QString::fromUtf8(source));
}

void onComponentsOperationEnd(const char* source, const char* destination)
{
    if (SessionTool* tool = s_instance.load())
        tool->operationEnd(QString::fromUtf8(source), QString::fromUtf8(destination));
}

void onComponentsOperationProgress(const char* source, const char* percent)
{
    if (SessionTool* tool = s_instance.load())
        tool->operationProgress(QString::fromUtf8(source), QString::fromUtf8(percent).toFloat());
}

void onComponentsOperationError(const char* source, const char* text)
{
    if (SessionTool* tool = s_instance.load())
        tool->operationError(QString::fromUtf8(source), SessionTool::EngineFailed,
                             QString::fromUtf8(text));
}

} // namespace

SessionTool::SessionTool()
{
    qRegisterMetaType<SessionTool::Operation>();
    ORV_AVC_SetSessionToolOnStart(onComponentsOperationStart);
    ORV_AVC_SetSessionToolOnEnd(onComponentsOperationEnd);
    ORV_AVC_SetSessionToolOnProgress(onComponentsOperationProgress);
    ORV_AVC_SetSessionToolOnError(onComponentsOperationError);
}

SessionTool* SessionTool::instance()
{
    SessionTool* tool = s_instance.load();
    if (!tool) {
        tool = new SessionTool;
        s_instance.store(tool);
    }
    return tool;
}

void SessionTool::destroy()
{
    delete s_instance.exchange(nullptr);
}

void SessionTool::shutdown(int exitCode)
{
    ORV_AVC_SetProperties("jv_quit=1");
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
        // Once the job runs, its callbacks own the queue (they may already be
        // running): nothing here may touch it any more.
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
    m_anyFailed.store(true);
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
