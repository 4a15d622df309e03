/*
 * Tracks processes by name and pid and turns what happens to them into posted events. start()
 * launches a detached program and sets two watches on it: a thread that probes the pid until it is
 * gone, and a timer that reports a start-up taking too long. setPid() adds a process learned of
 * otherwise, with the exit thread only. The threads share only Shared with the controller, and its
 * mutex guards the pid table and the event target. Finished can arrive more than once for one
 * process, as the watches and kill() post it independently.
 */
#include "ProcessController.h"

#include "Event.h"
#include "LogCategories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <sys/wait.h>
#include <thread>

namespace {
constexpr int kStoppedAfterTicks = 10;
constexpr auto kExitWatchPeriod = std::chrono::seconds(1);
constexpr auto kTermGrace = std::chrono::milliseconds(200);

// A process that has ended but was not reaped still answers signal 0. Where
// nobody reaps orphans (init of some containers), such a zombie would look
// alive for ever; its state in /proc tells.
bool isZombie(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // "pid (comm) S ...": the state follows the last ')'.
    const qsizetype close = line.lastIndexOf(')');
    // The name may itself hold spaces and ')': in "42 (a) b) Z 1" the last ')' is at index 8 and
    // the state at 10.
    return close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z';
}

// Signal 0, with a zombie counted as gone (ESRCH).
int probe(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return -1;
    if (isZombie(pid)) {
        errno = ESRCH;
        return -1;
    }
    return 0;
}

} // namespace

// Held by shared pointer, so a detached thread can still use the mutex after the controller is
// destroyed. nameOf() does not lock; its caller must hold the mutex.
struct ProcessController::Shared
{
    QMutex mutex;
    QHash<QString, qint64> pids;
    QObject* target = nullptr; // null once the controller is gone

    QString nameOf(qint64 pid) const
    {
        for (auto it = pids.cbegin(); it != pids.cend(); ++it) {
            if (it.value() == pid)
                return it.key();
        }
        return QString();
    }
};

ProcessController::ProcessController(QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->target = parent ? parent : QCoreApplication::instance();
}

ProcessController::~ProcessController()
{
    // Watcher threads test the target and post under this same lock, so none can post once it is
    // cleared.
    QMutexLocker lock(&m_shared->mutex);
    m_shared->target = nullptr;
}

void ProcessController::setEventTarget(QObject* target)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->target = target;
}

qint64 ProcessController::pid(const QString& name) const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->pids.value(name, 0);
}

void ProcessController::post(quint16 type, const QString& name)
{
    // The mutex is not recursive: a caller that already holds it would deadlock here. The event is
    // handled later by the target's event loop, which also deletes it.
    QMutexLocker lock(&m_shared->mutex);
    if (m_shared->target)
        QCoreApplication::postEvent(m_shared->target, new Jv::Event(type, {name}));
}

bool ProcessController::start(const QString& name, const QString& program, const QStringList& arguments,
                              qint64* pid)
{
    const QString folder = QFileInfo(program).absolutePath();
    qint64 newPid = -1;
    const bool started = QProcess::startDetached(program, arguments, folder, &newPid) && isValidPid(newPid);
    if (pid)
        *pid = started ? newPid : -1;
    if (!started) {
        post(Jv::Event::StartFailed, name);
        return false;
    }
    startExitWatcher(newPid);
    qCInfo(lcCoreProcess) << "Started " << name << " with pid: " << newPid;
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->pids.insert(name, newPid);
    }
    startStartupWatch(newPid, name);
    return true;
}

void ProcessController::startExitWatcher(qint64 pid)
{
    if (!isValidPid(pid))
        return;
    std::thread([shared = m_shared, pid] {
        const auto id = pid_t(pid);
        int error = 0;
        auto test = [&] {
            const int result = probe(id);
            error = errno;
            return result;
        };
        int result = test();
        while (result == 0) {
            int status = 0;
            // Reaps the process if it is a child of this one and leaves the loop with result still
            // 0; for other pids waitpid() fails and probing decides.
            if (::waitpid(id, &status, WNOHANG) == id)
                break;
            std::this_thread::sleep_for(kExitWatchPeriod);
            {
                // Looked at after each pause, so the thread ends about a second after the target
                // is cleared instead of living as long as the process.
                QMutexLocker lock(&shared->mutex);
                if (!shared->target)
                    return; // the launcher is shutting down
            }
            result = test();
        }
        if (result != 0) {
            int status = 0;
            ::waitpid(id, &status, WNOHANG); // collects it when it was our own child
        }
        QMutexLocker lock(&shared->mutex);
        if (!shared->target)
            return;
        if (result != 0 && error != ESRCH)
            qCWarning(lcCoreProcess) << "Error checking process: " << std::strerror(error) << "PID:" << pid;
        QCoreApplication::postEvent(shared->target, new Jv::Event(Jv::Event::Finished, {shared->nameOf(pid)}));
    }).detach();
}

void ProcessController::startStartupWatch(qint64 pid, const QString& name)
{
    // A watch still running for the name is replaced, its timer stopped.
    stopStartupWatch(name);
    auto* timer = new QTimer(this);
    m_startupWatches.insert(name, StartupWatch{timer, 0});
    connect(timer, &QTimer::timeout, this, [this, pid, name] { onStartupTick(pid, name); });
    timer->start(m_startupWatchIntervalMs);
}

void ProcessController::onStartupTick(qint64 pid, const QString& name)
{
    const bool alive = isAlive(pid);
    auto it = m_startupWatches.find(name);
    if (it == m_startupWatches.end()) {
        if (!alive)
            post(Jv::Event::Finished, name);
        return;
    }
    // A living process stays silent for ticks 1 to 9, then posts Stopped on the 10th, about 10 s
    // at the 1000 ms period, and on each later tick until stopStartupWatch() is called.
    ++it->ticks;
    if (!alive)
        post(Jv::Event::Finished, name);
    else if (it->ticks >= kStoppedAfterTicks)
        post(Jv::Event::Stopped, name);
}

void ProcessController::setPid(qint64 pid, const QString& name)
{
    if (!isValidPid(pid)) {
        if (pid != 0)
            qCWarning(lcCoreProcess) << "Ignoring invalid PID" << pid << "for" << name;
        return;
    }
    {
        QMutexLocker lock(&m_shared->mutex);
        // The same pid can be reported again and again; returning here keeps each report from
        // starting another watcher thread.
        auto it = m_shared->pids.constFind(name);
        if (it != m_shared->pids.cend() && it.value() == pid)
            return;
        m_shared->pids.insert(name, pid);
    }
    startExitWatcher(pid);
}

void ProcessController::stopStartupWatch(const QString& name)
{
    const StartupWatch watch = m_startupWatches.take(name);
    if (watch.timer) {
        watch.timer->stop();
        watch.timer->deleteLater();
    }
}

void ProcessController::remove(const QString& name)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->pids.remove(name);
}

bool ProcessController::isAlive(qint64 pid)
{
    if (!isValidPid(pid))
        return false;
    // EPERM means the process exists but may not be signalled by this user. errno is read only
    // after probe() has failed, when it is meaningful.
    if (probe(pid_t(pid)) == 0 || errno == EPERM)
        return true;
    if (errno != ESRCH) {
        const int error = errno;
        qCWarning(lcCoreProcess) << "Unexpected error in kill() for PID" << pid << ":" << std::strerror(error)
                                 << "PID:" << pid;
    }
    return false;
}

void ProcessController::kill(qint64 pid, const QString& name)
{
    if (isValidPid(pid)) {
        ::kill(pid_t(pid), SIGTERM);
        // Blocks the calling thread for 200 ms so that the process can end by itself; SIGKILL
        // follows only if it still runs, and a zombie does not count.
        std::this_thread::sleep_for(kTermGrace);
        if (probe(pid_t(pid)) == 0 && ::kill(pid_t(pid), SIGKILL) != 0) {
            const int error = errno;
            qCWarning(lcCoreProcess) << "Failed to send SIGKILL to PID" << pid << ":" << std::strerror(error)
                                     << "PID:" << pid;
        }
    }
    // Posted even for an invalid pid or a failed signal, so the target hears of Finished in each
    // case.
    post(Jv::Event::Finished, name);
}

void ProcessController::askToKill(const QString& name)
{
    const qint64 id = pid(name);
    if (id == 0 || !isAlive(id))
        return;
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString(), tr("The conference process is not responding."),
                                QMessageBox::Yes | QMessageBox::Ignore);
    box->setInformativeText(tr("Do you want to kill the process?"));
    box->setDefaultButton(QMessageBox::Yes);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The pid is captured when the question is put, so the answer applies to that pid even if the
    // name has a new one by then.
    connect(box, &QMessageBox::finished, this, [this, id, name](int result) {
        if (result == QMessageBox::Yes)
            kill(id, name);
    });
    box->show();
}
