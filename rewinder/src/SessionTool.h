// The queue of Rewinder's operations: one recording at a time is handed to
// libjovira's session-tool jobs, and the engine's callbacks move it through
// its states and start the next one.
#pragma once

#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class SessionTool : public QObject {
    Q_OBJECT

public:
    enum OperationType : qint32 { Convert = 0, Save = 1, Audio = 2 };

    enum OperationStatus : qint32 {
        Queued = 0,
        Started = 1,
        Ended = 2,
        RefusedInput = 100,
        EngineFailed = 101,
    };

    struct Operation {
        QFileInfo input;
        QFileInfo output; // set once the operation has ended
        OperationType type = Convert;
        OperationStatus status = Queued;
        float progress = 0; // percent
        qint32 layout = 0;  // sent for convert only
        QString outputPath; // the -o value of a single-file input
        QString message;    // the engine's error text, or why the input was refused
    };

    // One per process, made by main on its thread: registers the engine
    // callbacks, which post each report to this object's thread.
    SessionTool();
    ~SessionTool() override;
    SessionTool(const SessionTool&) = delete;
    SessionTool& operator=(const SessionTool&) = delete;

    // Stops every engine job, delivers the reports they posted before, flushes
    // the output streams and ends the process at once with the code, without
    // running destructors.
    [[noreturn]] static void shutdown(int exitCode);

    void enqueue(const QString& input, OperationType type, int layout, const QString& output);
    void operationProcessNext();

    void operationStart(const QString& input);
    void operationEnd(const QString& input, const QString& output);
    void operationProgress(const QString& input, float progress);
    void operationError(const QString& input, OperationStatus status, const QString& message);

    static QString operationTypeToString(OperationType type);

    // Whether any operation was refused or failed so far.
    bool anyOperationFailed() const { return m_anyFailed; }

signals:
    void operationStarted(SessionTool::Operation operation);
    void operationEnded(SessionTool::Operation operation);
    void operationProgressed(SessionTool::Operation operation);
    void operationErrorOccurred(SessionTool::Operation operation);
    void allOperationsFinished();

private:
    using OperationPtr = std::shared_ptr<Operation>;

    void append(const OperationPtr& operation);
    // Takes the operation indexed under the key out of the index and the queue.
    OperationPtr take(const QString& key);
    void reportError(const OperationPtr& operation, OperationStatus status, const QString& message);
    // Sends the head's settings and starts its job; false when the engine
    // refused to start it.
    static bool sendToEngine(const Operation& operation);

    // Used on this object's thread only: the engine's callbacks reach it
    // through queued calls.
    bool m_busy = false;
    QList<OperationPtr> m_queue;
    QMap<QString, OperationPtr> m_index; // by the input's absolute path
    bool m_anyFailed = false;
};

Q_DECLARE_METATYPE(SessionTool::Operation)
