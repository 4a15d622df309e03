/*
 * Runs one launcher process as either the chat or the conf side and links it to the other.
 * Construction works out the mode, starts logging and takes the lock of that mode; the outcome is
 * left in the startup state for the caller to read. Bytes from the peer are decoded and posted as
 * events to this object, so they reach customEvent from the event loop, like events posted
 * locally. There lifecycle and heartbeat events are handled here and the rest go to the event
 * dispatcher. The lock files serve twice, to keep a mode to a single instance and to tell whether
 * the peer is up.
 */
#include "Application.h"

#include "ErrorDialog.h"
#include "EventDispatcher.h"
#include "FileLogger.h"
#include "HeartBeater.h"
#include "IpcHandler.h"
#include "LogCategories.h"
#include "ProcessController.h"
#include "Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <cstdio>

namespace Jv {

namespace {

constexpr int kFileOpenWaitMs = 50;
constexpr int kLockWaitMs = 100;
constexpr int kPeerProbeMs = 10;
// Used both for sending pings and for watching the peer's, so the two sides have to agree on it.
constexpr int kHeartbeatIntervalMs = 2000;
// Peer ids start at 1 because onHeartBeated takes 0 to mean that a name has no peer.
constexpr quint8 kChatPeer = 1;
constexpr quint8 kConfPeer = 2;

bool isValidName(const QString& name)
{
    return name == QLatin1String("chat") || name == QLatin1String("conf");
}

// An empty payload gives an empty string, which isValidName then rejects.
QString firstText(const QVariantList& payload)
{
    return payload.isEmpty() ? QString() : payload.first().toString();
}

void registerMetaTypes()
{
    qRegisterMetaType<Jv::Event::Type>();
    qRegisterMetaType<Jv::EventDispatcher*>();
    qRegisterMetaType<Jv::Settings*>();
    qRegisterMetaType<Jv::ErrorDialog*>();
    qRegisterMetaType<IPCHandler*>();
    qRegisterMetaType<HeartBeater*>();
    qRegisterMetaType<ProcessController*>();
}

} // namespace

// The order of the steps matters: the mode must be settled before the logger and the lock, since
// both are named after it, and the data folder must exist before the lock file is created in it.
// QApplication keeps the reference to argc, so it must outlive this object.
Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    registerMetaTypes();
    m_settings = new Settings(this);
    m_ipcHandler = new IPCHandler(this);
    m_heartBeater = new HeartBeater(this);
    m_processController = new ProcessController(this);

    // Both names have to be set before the data folder is asked for, because Qt builds that path
    // from them.
    setOrganizationName(QStringLiteral("Orvanta"));
    setApplicationName(QStringLiteral("Calvane"));
    m_dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    setApplicationVersion(QStringLiteral("1.6.30"));

    // A file the desktop asks us to open at launch arrives now, if at all.
    processEvents(QEventLoop::AllEvents, kFileOpenWaitMs);

    parseCommandLine();
    // A file from the desktop turns a plain chat start into playing a recording. A different mode
    // given on the command line wins, and the file is then left unused.
    if (m_mode == Mode::Chat && !m_pendingFilePath.isEmpty()) {
        m_mode = Mode::ConfRecording;
        m_argument = m_pendingFilePath;
    }
    // From here on, event() acts on a file-open request at once instead of storing its path for
    // the constructor.
    m_initialised = true;

    setApplicationName(QStringLiteral("Calvane"));
    setApplicationDisplayName(QStringLiteral("Calvane"));
    installLogger();
    QDir().mkpath(m_dataFolder);
    m_ipcHandler->setSocketFolder(socketFolder(m_dataFolder));
    takeLock();
}

// Members go before the base class deletes the child objects, so the lock is released while the
// IPC handler still exists.
Application::~Application() = default;

// Ends in one of three states: lock held and IPC listening, another instance found and told about
// this start, or a fatal error with its text set.
void Application::takeLock()
{
    const QString name = appName();
    m_lockFile = std::make_unique<QLockFile>(lockFilePath(name));
    // An instance may run for days; with 0, the age of the lock file alone never makes it count as
    // left over.
    m_lockFile->setStaleLockTime(0);

    if (m_lockFile->tryLock(kLockWaitMs)) {
        if (!m_ipcHandler->init(name)) {
            m_errorText = QStringLiteral("Failed to initialize IPC for ") + name;
            m_startupState = StartupState::Fatal;
            return;
        }
        connect(m_ipcHandler, &IPCHandler::dataReceived, this, &Application::onIpcHandlerDataReceived);
        // Announces this side to the other one. If that is not running, sendEvent logs it and
        // returns false, which is fine here: whichever side starts second does the announcing.
        sendEvent(isChat() ? kConfPeer : kChatPeer, Event::Started, {name});
        connect(m_heartBeater, &HeartBeater::heartBeated, this, &Application::onHeartBeated);
        connect(m_heartBeater, &HeartBeater::heartStopped, this, &Application::onHeartStopped);
        return;
    }

    const QLockFile::LockError error = m_lockFile->error();
    // The lock is held, so the message goes to the instance of the same mode, not to the opposite
    // peer as above. It carries the full argument list and makes the receiver show its main
    // window.
    if (error == QLockFile::LockFailedError) {
        qCInfo(lcCoreIpc) << "Another process is holding the lock";
        QVariantList payload;
        for (const QString& argument : arguments())
            payload.append(argument);
        sendEvent(isChat() ? kChatPeer : kConfPeer, Event::Duplicated, payload);
        m_startupState = StartupState::AlreadyRunning;
        return;
    }
    m_startupState = StartupState::Fatal;
    m_errorText = QStringLiteral("Unexpected error on lock: ") + QString::number(int(error));
}

// isPeerRunning builds the same path by hand, for example ".chat.lock" in the data folder. Change
// both together, or peers will no longer be found.
QString Application::lockFilePath(const QString& name) const
{
    return QDir(m_dataFolder).absoluteFilePath(QStringLiteral(".%1.lock").arg(name));
}

QString Application::socketFolder(const QString& dataFolder)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The variable counts only if it names an existing directory; otherwise the sockets go to the
    // data folder.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    return dataFolder;
}

QString Application::errorText() const
{
    return m_startupState == StartupState::Ok ? QString() : m_errorText;
}

// Mode values above 99 belong to conf: 100 gives "conf", 99 gives "chat". The result names the
// lock, the log and the IPC endpoint.
QString Application::appName() const
{
    return quint8(m_mode) > 99 ? QStringLiteral("conf") : QStringLiteral("chat");
}

void Application::parseCommandLine()
{
    // The qualification is needed, as this method hides the free function of the same name.
    const CommandLine line = Jv::parseCommandLine(arguments());
    switch (line.outcome) {
    case CommandLine::Outcome::Run:
        break;
    case CommandLine::Outcome::ShowHelp:
    case CommandLine::Outcome::ShowVersion:
        // Help and version end the process inside the constructor, before the logger and the lock,
        // so a running instance does not notice them.
        std::fputs(qPrintable(line.text + QLatin1Char('\n')), stdout);
        std::fflush(stdout);
        ::exit(0);
    case CommandLine::Outcome::Error:
        std::fputs(qPrintable(line.text + QLatin1Char('\n')), stderr);
        std::fflush(stderr);
        ::exit(1);
    }
    m_mode = line.mode;
    m_argument = line.argument;
    m_server = line.server;
    m_username = line.username;
    m_password = line.password;
}

void Application::installLogger()
{
    const QString folder =
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("log"));
    QDir().mkpath(folder);
    qSetMessagePattern(QStringLiteral("[%{time hh:mm:ss.zzz}] [%{category}] [%{type}] - %{message}"));
    setLogFilterLevel(2);

    LogSinkConfig sink;
    sink.directory = folder;
    // Chat and conf share the folder, so the base name keeps their logs apart.
    sink.baseName = appName();
    sink.retentionDays = 7;
    LoggerConfig config;
    config.sinks = {sink};
    config.forwardToPrevious = true;
    config.forwardWhenNotWritten = true;

    if (FileLogger::install(config))
        qCInfo(lcCoreLifecycle) << "Installed ORV Qt multi-file logger in" << folder << "with" << config.sinks.size()
                                << "sink(s)";
    else
        qCWarning(lcCoreLifecycle) << "Failed to install Qt file logger at" << folder;
}

// Probes by trying to take the peer's lock: success means nobody holds it. The probe owns the lock
// for a moment; a peer starting just then retries within kLockWaitMs.
bool Application::isPeerRunning(quint8 peer) const
{
    const QString name = peerNames().value(peer);
    const QString path = m_dataFolder + QStringLiteral("/.") + name + QStringLiteral(".lock");
    QLockFile lock(path);
    lock.setStaleLockTime(0);
    if (lock.tryLock(kPeerProbeMs)) {
        lock.unlock();
        return false;
    }
    switch (lock.error()) {
    case QLockFile::LockFailedError:
        return true;
    // An error that leaves the question open counts as not running, so sendEvent drops the
    // message.
    case QLockFile::PermissionError:
        qCWarning(lcCoreIpc) << "Permission error accessing lockfile" << path;
        return false;
    default:
        qCWarning(lcCoreIpc) << "Unknown error checking lock for" << name << ":" << int(lock.error());
        return false;
    }
}

bool Application::sendEvent(quint8 peer, Jv::Event::Type type, const QVariantList& payload)
{
    if (!peerNames().contains(peer)) {
        qCCritical(lcCoreIpc) << "Internal IPC routing error: unknown peer" << peer;
        return false;
    }
    const QString name = peerNames().value(peer);
    if (!isPeerRunning(peer)) {
        qCWarning(lcCoreIpc) << "IPC destination unreachable:" << name;
        return false;
    }
    return m_ipcHandler->send(name, Event::encode(Event(type, payload)));
}

void Application::post(Jv::Event::Type type, const QVariantList& payload)
{
    // The event must be on the heap, since Qt's queue takes ownership and deletes it after
    // delivery.
    QCoreApplication::postEvent(this, new Event(type, payload));
}

void Application::setEventDispatcher(Jv::EventDispatcher* dispatcher)
{
    // The first dispatcher stays; a later one is refused with a warning.
    if (m_eventDispatcher) {
        qCWarning(lcCoreLifecycle) << "Event dispatcher already set";
        return;
    }
    m_eventDispatcher = dispatcher;
}

bool Application::restart(const QString& program, QStringList arguments)
{
    // Released before the launch, or the new process would find the lock taken and exit as a
    // duplicate.
    m_lockFile->unlock();
    if (!arguments.isEmpty()) {
        const QFileInfo first(arguments.first());
        const QFileInfo self(program);
        // startDetached wants the arguments without the program name. "./app" and "/opt/x/app"
        // match if they resolve to the same file. A missing file has an empty canonical path, so
        // the check for empty keeps two missing files from counting as equal.
        if (arguments.first() == program
            || (!first.canonicalFilePath().isEmpty() && first.canonicalFilePath() == self.canonicalFilePath()))
            arguments.removeFirst();
    }
    if (QProcess::startDetached(program, arguments, QString())) {
        quit();
        return true;
    }
    // Without its lock this instance would let a second one of its mode start.
    if (!m_lockFile->tryLock(kLockWaitMs))
        qCWarning(lcCoreLifecycle) << "Restart failed and the lock could not be taken again";
    else
        qCWarning(lcCoreLifecycle) << "Restart failed, going on";
    return false;
}

bool Application::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::Quit:
        qCInfo(lcCoreLifecycle) << "Quitting...";
        break;
    case QEvent::FileOpen: {
        const QUrl url = static_cast<QFileOpenEvent*>(e)->url();
        if (!url.isLocalFile())
            return true;
        const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
        if (!m_initialised) {
            // If several files arrive this early, the last one is kept.
            m_pendingFilePath = path;
            return true;
        }
        if (isConf())
            return true;
        // The chat side opens the file by starting this program again with the path as its
        // argument, unless a conf instance is already running.
        if (!isPeerRunning(kConfPeer))
            QProcess::startDetached(applicationFilePath(), {path}, QString());
        break;
    }
    case QEvent::ApplicationStateChange:
        switch (applicationState()) {
        case Qt::ApplicationSuspended:
            qCInfo(lcCoreLifecycle) << "Application suspended";
            break;
        case Qt::ApplicationHidden:
            qCInfo(lcCoreLifecycle) << "Application hidden";
            break;
        case Qt::ApplicationInactive:
            qCInfo(lcCoreLifecycle) << "Application became inactive";
            break;
        case Qt::ApplicationActive:
            qCInfo(lcCoreLifecycle) << "Application became active";
            emit showMainWindowRequested();
            break;
        default:
            qCWarning(lcCoreLifecycle) << "Received unknown application state";
            break;
        }
        break;
    default:
        break;
    }
    // Needed for the custom events as well: the base implementation is what calls customEvent.
    return QApplication::event(e);
}

void Application::dispatch(const QEvent* e)
{
    // Without a dispatcher the event is dropped silently.
    if (m_eventDispatcher)
        m_eventDispatcher->dispatch(quint16(e->type()), Event::payload(e));
}

void Application::customEvent(QEvent* e)
{
    if (!Event::isHandledType(e)) {
        qCWarning(lcCoreLifecycle) << "Received customEvent out of handled range";
        return;
    }
    // A plain QEvent posted with a type of this range reads as an empty payload.
    const QVariantList payload = Event::payload(e);
    const QString text = Event::payloadText(e);

    switch (quint16(e->type())) {
    case Event::Show:
    case Event::Duplicated:
        emit showMainWindowRequested();
        return;
    case Event::Restart: {
        QStringList args = arguments();
        // The list still begins with the program name, which restart strips.
        restart(applicationFilePath(), args);
        return;
    }
    // Posted by onHeartStopped when a peer falls silent, or received from a peer. It is logged and
    // not passed to the dispatcher.
    case Event::Stopped:
        qCInfo(lcCoreLifecycle) << "App stopped:" << text;
        if (!isValidName(text))
            qCWarning(lcCoreLifecycle) << "Stopped event references unknown app";
        return;
    case Event::Start:
        handleStart(payload);
        return;
    case Event::Finished:
        if (!isValidName(text)) {
            qCWarning(lcCoreLifecycle) << "Finished event references unknown app";
            return;
        }
        // Both watches and the process entry are cleared before the dispatcher hears of the end.
        m_heartBeater->stopWatching(text);
        m_processController->stopStartupWatch(text);
        m_processController->remove(text);
        dispatch(e);
        return;
    case Event::Started:
        handleStarted(text);
        return;
    case Event::HeartbeatRequest:
        handleHeartbeatRequest(payload);
        return;
    case Event::Heartbeat:
        handleHeartbeat(payload);
        return;
    default:
        dispatch(e);
        return;
    }
}

void Application::handleStart(const QVariantList& payload)
{
    if (payload.isEmpty()) {
        qCWarning(lcCoreLifecycle) << "Start event has empty payload";
        return;
    }
    const QString name = firstText(payload);
    if (!isValidName(name)) {
        qCWarning(lcCoreLifecycle) << "Start event references unknown app";
        return;
    }
    // The name stays in the list: {"conf", "x"} starts this program with both as arguments.
    QStringList arguments;
    for (const QVariant& value : payload)
        arguments.append(value.toString());
    m_processController->start(name, applicationFilePath(), arguments);
}

void Application::handleStarted(const QString& name)
{
    if (!isValidName(name)) {
        qCWarning(lcCoreLifecycle) << "Started event references unknown app";
        return;
    }
    // Only chat asks for heartbeats. Conf answers by pinging, and its first heartbeat makes chat
    // start watching it.
    if (isChat())
        sendEvent(peerId(name), Event::HeartbeatRequest, {appName()});
}

void Application::handleHeartbeatRequest(const QVariantList& payload)
{
    if (payload.isEmpty()) {
        qCWarning(lcCoreIpc) << "Heartbeat request has empty payload";
        return;
    }
    const QString name = firstText(payload);
    if (!isValidName(name)) {
        qCWarning(lcCoreIpc) << "Heartbeat request references unknown app";
        return;
    }
    if (name == appName()) {
        qCWarning(lcCoreIpc) << "Heartbeat request from self is not allowed";
        return;
    }
    m_heartBeater->startPing(name, kHeartbeatIntervalMs);
    qCInfo(lcCoreIpc) << "Started heartbeat ping to" << name << "with default interval";
}

void Application::handleHeartbeat(const QVariantList& payload)
{
    if (payload.isEmpty()) {
        qCWarning(lcCoreIpc) << "Heartbeat event has empty payload";
        return;
    }
    const QString name = firstText(payload);
    if (!isValidName(name)) {
        qCWarning(lcCoreIpc) << "Heartbeat event references unknown app";
        return;
    }
    if (name == appName()) {
        qCWarning(lcCoreIpc) << "Heartbeat from self is not allowed";
        return;
    }
    // Runs for every heartbeat received, not just the first. Hearing from the peer also shows that
    // it came up, so the startup watch can end.
    m_heartBeater->watch(name, kHeartbeatIntervalMs);
    m_processController->stopStartupWatch(name);
    // An id that is missing or not a number reads as 0, which the controller
    // ignores like every id below 2.
    const qint64 pid = payload.size() > 1 ? payload.at(1).toInt() : 0;
    m_processController->setPid(pid, name);
}

void Application::onIpcHandlerDataReceived(QByteArray aData)
{
    // Posting defers the handling until the IPC handler's signal has returned; release() hands the
    // decoded event to Qt's queue.
    QCoreApplication::postEvent(this, Event::decode(aData).release());
}

void Application::onHeartBeated(QString aAliveApp)
{
    const quint8 peer = peerId(aAliveApp);
    // The order of the payload is fixed: handleHeartbeat reads the name at index 0 and the process
    // id at index 1.
    if (peer != 0)
        sendEvent(peer, Event::Heartbeat, {appName(), qlonglong(QCoreApplication::applicationPid())});
}

void Application::onHeartStopped(QString aDeadApp)
{
    QCoreApplication::postEvent(this, new Event(Event::Stopped, {aDeadApp}));
}

} // namespace Jv
