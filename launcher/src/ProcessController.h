#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QTimer;

// Starts further instances of the launcher, watches their process ids and
// their start-up, and ends one that no longer responds. What it learns it
// posts as Jv::Event (StartFailed, Finished, Stopped) to its event target, the
// application (its parent).
//
// Only ids above 1 are ever signalled or waited for: 0 and -1 would address
// the launcher's process group or every process of the user, and 1 is init.
class ProcessController : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit ProcessController(QObject* parent = nullptr);
    ~ProcessController() override;

    static bool isValidPid(qint64 pid) { return pid > 1 && pid <= 0x7fffffff; }

    bool start(const QString& name, const QString& program, const QStringList& arguments,
               qint64* pid = nullptr);
    void startExitWatcher(qint64 pid);
    void startStartupWatch(qint64 pid, const QString& name);
    void setPid(qint64 pid, const QString& name);
    void stopStartupWatch(const QString& name);
    void remove(const QString& name);
    static bool isAlive(qint64 pid);
    void kill(qint64 pid, const QString& name);
    void askToKill(const QString& name);

    qint64 pid(const QString& name) const;
    bool hasStartupWatch(const QString& name) const { return m_startupWatches.contains(name); }

    // Period of the start-up watch (1000 ms); tests shorten it.
    void setStartupWatchInterval(int ms) { m_startupWatchIntervalMs = ms; }

    // Where events go; the parent unless set.
    void setEventTarget(QObject* target);

private:
    struct StartupWatch
    {
        QTimer* timer = nullptr;
        qint32 ticks = 0;
    };
    struct Shared;

    void onStartupTick(qint64 pid, const QString& name);
    void post(quint16 type, const QString& name);

    // The pid table and the event target, shared with the exit-watcher threads.
    std::shared_ptr<Shared> m_shared;
    QHash<QString, StartupWatch> m_startupWatches;
    int m_startupWatchIntervalMs = 1000;
};
