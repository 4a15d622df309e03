#pragma once

#include "CommandLine.h"
#include "Event.h"
#include "EventDispatcher.h"
#include "Settings.h"

#include <QApplication>
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <memory>

class QLockFile;
class IPCHandler;
class HeartBeater;
class ProcessController;

namespace Jv {




// The launcher's application object: decides at construction whether this
// process is the instance of its mode, a duplicate or a failed start, and then
// handles the events of the platform, of the other instance and of the plug-in.
//
// Plug-ins reach it as the process's application instance through its
// meta-object: the Q_INVOKABLE operations and the `settings` property.
class Application : public QApplication
{
    Q_OBJECT
    Q_PROPERTY(Jv::Settings* settings READ settings CONSTANT FINAL)

public:
    using Mode = Jv::Mode;
    enum class StartupState : quint8 { Ok = 0, AlreadyRunning = 1, Fatal = 2 };

    Application(int& argc, char** argv);
    ~Application() override;

    Q_INVOKABLE quint8 startupState() const { return quint8(m_startupState); }
    Q_INVOKABLE QString errorText() const;
    Q_INVOKABLE QString appName() const;
    Q_INVOKABLE quint8 mode() const { return quint8(m_mode); }
    Q_INVOKABLE bool isChat() const { return quint8(m_mode) < 100; }
    Q_INVOKABLE bool isConf() const { return quint8(m_mode) >= 100; }
    Q_INVOKABLE QString argument() const { return m_argument; }
    Q_INVOKABLE QString server() const { return m_server; }
    Q_INVOKABLE QString username() const { return m_username; }
    Q_INVOKABLE QString password() const { return m_password; }

    Q_INVOKABLE void setEventDispatcher(Jv::EventDispatcher* dispatcher);
    Q_INVOKABLE bool sendEvent(quint8 peer, Jv::Event::Type type, const QVariantList& payload);
    Q_INVOKABLE bool isPeerRunning(quint8 peer) const;
    // Posts a Jv::Event to the application, for plug-ins that cannot make one.
    Q_INVOKABLE void post(Jv::Event::Type type, const QVariantList& payload);

    Settings* settings() const { return m_settings; }
    IPCHandler* ipcHandler() const { return m_ipcHandler; }
    HeartBeater* heartBeater() const { return m_heartBeater; }
    ProcessController* processController() const { return m_processController; }
    QString dataFolder() const { return m_dataFolder; }
    QString lockFilePath(const QString& name) const;

    // Folder of the local servers: the user's runtime folder, else the data folder.
    static QString socketFolder(const QString& dataFolder);

    // Replaces this process by a new one of `program`; on failure the lock is
    // taken again and false returned.
    bool restart(const QString& program, QStringList arguments);

signals:
    void showMainWindowRequested();

protected:
    bool event(QEvent* e) override;
    void customEvent(QEvent* e) override;

private slots:
    void onIpcHandlerDataReceived(QByteArray aData);
    void onHeartBeated(QString aAliveApp);
    void onHeartStopped(QString aDeadApp);

private:
    void parseCommandLine();
    void installLogger();
    void takeLock();
    void dispatch(const QEvent* e);
    void handleStart(const QVariantList& payload);
    void handleStarted(const QString& name);
    void handleHeartbeatRequest(const QVariantList& payload);
    void handleHeartbeat(const QVariantList& payload);

    Mode m_mode = Mode::Chat;
    StartupState m_startupState = StartupState::Ok;
    bool m_initialised = false;
    QString m_pendingFilePath;
    std::unique_ptr<QLockFile> m_lockFile;
    QPointer<EventDispatcher> m_eventDispatcher;
    Settings* m_settings = nullptr;
    IPCHandler* m_ipcHandler = nullptr;
    HeartBeater* m_heartBeater = nullptr;
    ProcessController* m_processController = nullptr;
    QString m_dataFolder;
    QString m_errorText;
    QString m_argument;
    QString m_server;
    QString m_username;
    QString m_password;
};

} // namespace Jv
