/*
 * Drives one real application object through posted events and checks its log lines, its heartbeat
 * and process tables and what reaches a registered receiver. app() builds that object once with a
 * private home, and the tests share it along with its dispatcher and its locks, so what one test
 * leaves behind is seen by the next. deliver() posts an event and has it handled at once, so
 * expectations can follow directly; results that depend on watcher threads or later events are
 * awaited with waitUntil(). The last test needs a fresh application and therefore runs in a child
 * process.
 */
#include "Application.h"

#include "EventDispatcher.h"
#include "HeartBeater.h"
#include "IpcHandler.h"
#include "ProcessController.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <signal.h>

using calvane_test::LogCapture;
using calvane_test::waitUntil;
using Jv::Event;

namespace {

calvane_test::TestHome& home()
{
    static calvane_test::TestHome h;
    return h;
}

// One application per test program, a chat instance with a private home.
Jv::Application& app()
{
    // QT_QPA_PLATFORM is read while the application is constructed, so it is set first, as is the
    // home. argc and argv are static because Qt refers to them for the life of the object, which
    // is never deleted.
    static Jv::Application* instance = [] {
        home();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "calvane_test";
        static char* argv[] = {name, nullptr};
        return new Jv::Application(argc, argv);
    }();
    return *instance;
}

class Receiver : public QObject
{
public:
    bool event(QEvent* e) override
    {
        // Events outside the handled types go to QObject, so ordinary Qt events do not show up in
        // received.
        if (!Event::isHandledType(e))
            return QObject::event(e);
        received.append({quint16(e->type()), Event::payload(e)});
        return true;
    }
    QList<std::pair<quint16, QVariantList>> received;
};

// The dispatcher is installed once for the process; every test shares it.
struct Plugin
{
    Jv::EventDispatcher dispatcher;
    Receiver receiver;
};

Plugin& plugin()
{
    // The application keeps the first dispatcher it is given, so the pair is made once and never
    // deleted; a test clears receiver.received before it relies on its contents.
    static Plugin* p = [] {
        auto* created = new Plugin;
        app().setEventDispatcher(&created->dispatcher);
        return created;
    }();
    return *p;
}

void deliver(QEvent* event)
{
    // postEvent() takes ownership, so the event must come from the heap. Sending right away also
    // handles events already queued for the application.
    QCoreApplication::postEvent(&app(), event);
    QCoreApplication::sendPostedEvents(&app());
}

void deliver(quint16 type, const QVariantList& payload)
{
    deliver(new Event(type, payload));
}

} // namespace

TEST(Application, StartsAsTheChatInstance)
{
    Jv::Application& a = app();
    EXPECT_EQ(a.startupState(), quint8(Jv::Application::StartupState::Ok));
    EXPECT_TRUE(a.errorText().isEmpty());
    EXPECT_EQ(a.appName(), QStringLiteral("chat"));
    EXPECT_TRUE(a.isChat());
    EXPECT_EQ(a.dataFolder(), home().dataFolder());
    EXPECT_TRUE(QFile::exists(home().dataFolder() + QStringLiteral("/.chat.lock")));
    EXPECT_TRUE(a.isPeerRunning(1));
    // The server socket lives in the user's runtime folder.
    EXPECT_EQ(a.ipcHandler()->socketFolder(), home().runtimeFolder());
    EXPECT_TRUE(QFile::exists(home().runtimeFolder() + QStringLiteral("/calvane-chat.socket")));
    EXPECT_FALSE(QDir(home().dataFolder() + QStringLiteral("/log")).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(a.property("settings").value<QObject*>(), a.settings());
}

TEST(Application, SendingNeedsAKnownAndRunningPeer)
{
    Jv::Application& a = app();
    LogCapture log;
    // Peer 3 is not in the table, which is logged as critical; peer 2 is known but not running,
    // which is only a warning.
    EXPECT_FALSE(a.sendEvent(3, Event::Test, {}));
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc C Internal IPC routing error: unknown peer 3")));
    EXPECT_FALSE(a.sendEvent(2, Event::Test, {}));
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W IPC destination unreachable: \"conf\"")));
    // Finding out that conf is not running must not leave its lock file behind.
    EXPECT_FALSE(QFile::exists(home().dataFolder() + QStringLiteral("/.conf.lock")));
}

TEST(Application, CustomEventsOutsideTheRangeAreRefused)
{
    Plugin& p = plugin();
    // Registering for 1000 makes the empty list below meaningful: without a receiver nothing would
    // arrive even if the event were let through.
    p.dispatcher.registerReceiver(Event::Type(1000), &p.receiver);
    p.receiver.received.clear();
    LogCapture log;
    deliver(1000, {});
    deliver(new QEvent(QEvent::Type(4002)));
    EXPECT_EQ(log.count(QStringLiteral("orv.core.lifecycle W Received customEvent out of handled range")), 2);
    EXPECT_TRUE(p.receiver.received.isEmpty());
}

TEST(Application, ShowAndDuplicatedRaiseTheMainWindow)
{
    QSignalSpy shown(&app(), &Jv::Application::showMainWindowRequested);
    deliver(Event::Show, {});
    deliver(Event::Duplicated, {QStringLiteral("/opt/Calvane"), QStringLiteral("chat")});
    deliver(new QEvent(QEvent::Type(Event::Show))); // a plain event from a plug-in
    EXPECT_EQ(shown.size(), 3);
}

TEST(Application, ForwardsThePlugInsTypesToItsReceivers)
{
    Plugin& p = plugin();
    LogCapture log;
    // plugin() has already set a dispatcher, so this one is refused with a warning and events keep
    // going to the first, as the received list shows.
    app().setEventDispatcher(new Jv::EventDispatcher(&app()));
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.lifecycle W Event dispatcher already set")));

    for (quint16 type : {quint16(Event::Test), quint16(Event::RunningConf), quint16(2500), quint16(Event::None),
                         quint16(Event::Finished), quint16(Event::Stopped)})
        p.dispatcher.registerReceiver(Event::Type(type), &p.receiver);
    p.dispatcher.registerReceiver(Event::Stop, nullptr);
    p.receiver.received.clear();

    deliver(Event::Test, {QStringLiteral("t"), 1});
    deliver(Event::Stop, {}); // no receiver: dropped
    deliver(Event::RunningConf, {});
    deliver(2500, {QStringLiteral("x")});
    deliver(Event::None, {});
    // Stopped has a receiver too, yet is missing from the expected list; the extra 42 in the next
    // payload makes it count as an unknown app.
    deliver(Event::Stopped, {QStringLiteral("conf")}); // never forwarded
    deliver(Event::Stopped, {QStringLiteral("conf"), 42});
    deliver(Event::Finished, {QStringLiteral("other")});
    deliver(Event::Finished, {QStringLiteral("conf")});
    // Together with the unknown name "other" this gives the two Finished warnings counted below;
    // only the valid Finished is forwarded.
    deliver(new QEvent(QEvent::Type(Event::Finished))); // plain: no payload, no name

    const QList<std::pair<quint16, QVariantList>> expected = {
        {Event::Test, {QStringLiteral("t"), 1}},
        {Event::RunningConf, {}},
        {2500, {QStringLiteral("x")}},
        {Event::None, {}},
        {Event::Finished, {QStringLiteral("conf")}},
    };
    EXPECT_EQ(p.receiver.received, expected);
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.lifecycle I App stopped: \"conf\"")));
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.lifecycle W Stopped event references unknown app")));
    EXPECT_EQ(log.count(QStringLiteral("orv.core.lifecycle W Finished event references unknown app")), 2);
    // Logged by HeartBeater::stopWatching(): the application ends the watch of an instance even
    // when none is running.
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W no watcher for \"conf\"")));
}

TEST(Application, HeartbeatRequestsAndHeartbeats)
{
    Jv::Application& a = app();
    LogCapture log;
    deliver(Event::HeartbeatRequest, {});
    deliver(Event::HeartbeatRequest, {QStringLiteral("other")});
    deliver(Event::HeartbeatRequest, {QStringLiteral("chat")});
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W Heartbeat request has empty payload")));
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W Heartbeat request references unknown app")));
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W Heartbeat request from self is not allowed")));
    EXPECT_FALSE(a.heartBeater()->isPinging(QStringLiteral("chat")));

    deliver(Event::HeartbeatRequest, {QStringLiteral("conf")});
    EXPECT_TRUE(a.heartBeater()->isPinging(QStringLiteral("conf")));
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc I Started heartbeat ping to \"conf\" with default interval")));

    deliver(Event::Heartbeat, {QStringLiteral("chat"), qlonglong(5)});
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W Heartbeat from self is not allowed")));

    // Ids that are no number, missing, or would address a group of processes are not taken.
    for (const QVariantList& payload : {QVariantList{QStringLiteral("conf"), QStringLiteral("x")},
                                        QVariantList{QStringLiteral("conf")},
                                        QVariantList{QStringLiteral("conf"), qlonglong(-1)},
                                        QVariantList{QStringLiteral("conf"), qlonglong(1)}}) {
        deliver(Event::Heartbeat, payload);
        // A heartbeat with an unusable id still counts as a sign of life, so the watch runs while
        // the pid stays 0.
        EXPECT_TRUE(a.heartBeater()->isWatching(QStringLiteral("conf")));
        EXPECT_EQ(a.processController()->pid(QStringLiteral("conf")), 0);
    }
    // A real process is needed, because the exit watcher probes the pid with signals and must see
    // it end.
    qint64 sleeper = 0;
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, QString(), &sleeper));
    deliver(Event::Heartbeat, {QStringLiteral("conf"), qlonglong(sleeper)});
    // Taking the pid also started an exit watcher, which probes once a second; the 4000 ms allowed
    // below cover several rounds.
    EXPECT_EQ(a.processController()->pid(QStringLiteral("conf")), sleeper);
    ::kill(pid_t(sleeper), SIGKILL);
    // Its exit watcher reports it, and Finished clears what was kept for conf.
    EXPECT_TRUE(waitUntil([&] { return a.processController()->pid(QStringLiteral("conf")) == 0; }, 4000));
    EXPECT_FALSE(a.heartBeater()->isWatching(QStringLiteral("conf")));
}

TEST(Application, StartedAndStartNeedAValidName)
{
    LogCapture log;
    // The second element spoils the payload: the same name alone passes the check in the next
    // delivery and fails only at sending.
    deliver(Event::Started, {QStringLiteral("conf"), 42});
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.lifecycle W Started event references unknown app")));
    deliver(Event::Started, {QStringLiteral("conf")}); // conf is not running
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W IPC destination unreachable: \"conf\"")));
    deliver(Event::Start, {});
    deliver(Event::Start, {QStringLiteral("nope")});
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.lifecycle W Start event has empty payload")));
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.lifecycle W Start event references unknown app")));
}

TEST(Application, FileOpenIsIgnoredForRemoteUrlsAndWhileConfRuns)
{
    app();
    // Holding conf's lock here makes it look running without starting it. The lock is released at
    // the end of the test, so conf counts as stopped again afterwards.
    QLockFile confLock(home().dataFolder() + QStringLiteral("/.conf.lock"));
    ASSERT_TRUE(confLock.tryLock(0));
    EXPECT_TRUE(app().isPeerRunning(2));
    QFileOpenEvent remote(QUrl(QStringLiteral("https://example.org/a.ivc")));
    EXPECT_TRUE(QCoreApplication::sendEvent(&app(), &remote));
    QFileOpenEvent local(QUrl::fromLocalFile(home().path() + QStringLiteral("/talk.ivc")));
    QCoreApplication::sendEvent(&app(), &local);
    EXPECT_EQ(app().appName(), QStringLiteral("chat"));
}

TEST(Application, AFailedRestartTakesTheLockAgain)
{
    Jv::Application& a = app();
    const QString lock = home().dataFolder() + QStringLiteral("/.chat.lock");

    // The first argument naming the program is dropped; the program starts; the lock is let go.
    EXPECT_TRUE(a.restart(QStringLiteral("/bin/true"), {QStringLiteral("/bin/true"), QStringLiteral("x")}));
    // The program just started does not take the freed lock, so chat counts as not running.
    EXPECT_FALSE(a.isPeerRunning(1));

    LogCapture log;
    // This begins with the lock free, so finding it held afterwards proves that the failed restart
    // took it again.
    EXPECT_FALSE(a.restart(QStringLiteral("/nonexistent/Calvane"), {}));
    QLockFile other(lock);
    EXPECT_FALSE(other.tryLock(0));
    // LockFailedError means that the lock is held; missing access rights would also make tryLock()
    // fail, but with another error.
    EXPECT_EQ(other.error(), QLockFile::LockFailedError);
    EXPECT_TRUE(a.isPeerRunning(1));
}

TEST(Application, AskToKillOffersToEndAHungInstance)
{
    Jv::Application& a = app();
    qint64 sleeper = 0;
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, QString(), &sleeper));
    a.processController()->setPid(sleeper, QStringLiteral("conf"));
    a.processController()->askToKill(QStringLiteral("other")); // nothing known: no box

    a.processController()->askToKill(QStringLiteral("conf"));
    QMessageBox* box = nullptr;
    // The box has no parent and askToKill() does not return it, so it is looked up among the
    // top-level widgets.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible())
            box = candidate;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("The conference process is not responding."));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Do you want to kill the process?"));
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
    // The click runs kill() before it returns, including its 200 ms wait, so the process can be
    // checked right after. Finished is only posted and still needs the event loop.
    box->button(QMessageBox::Yes)->click();

    EXPECT_FALSE(ProcessController::isAlive(sleeper));
    // Finished reaches the application, which forgets the instance.
    EXPECT_TRUE(waitUntil([&] { return a.processController()->pid(QStringLiteral("conf")) == 0; }));
}

// A file that the desktop hands over while the application starts makes the
// process a conf instance replaying it. The desktop's event is queued as the
// application object comes to be, before the application looks at its
// events, as the system queues it before the process runs.
namespace {
// A pre-routine takes no arguments, so the path reaches it through this variable.
QString s_openedAtLaunch;

void handOverTheFile()
{
    QCoreApplication::postEvent(QCoreApplication::instance(),
                                new QFileOpenEvent(QUrl::fromLocalFile(s_openedAtLaunch)));
}
} // namespace

[[noreturn]] void startWithAFileOpen()
{
    calvane_test::TestHome home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString path = home.path() + QStringLiteral("/Talk.ivc");
    s_openedAtLaunch = path;
    // The routine runs inside the application's constructor, so it must be registered, and the
    // path set, before that object is made.
    qAddPreRoutine(handOverTheFile);
    int argc = 1;
    char name[] = "calvane_test";
    char* argv[] = {name, nullptr};
    Jv::Application a(argc, argv);
    const bool ok = a.mode() == quint8(Jv::Mode::ConfRecording) && a.argument() == path
        && a.appName() == QStringLiteral("conf") && QFile::exists(home.dataFolder() + QStringLiteral("/.conf.lock"));
    // EXPECT_EXIT matches its pattern against this stderr output.
    std::fprintf(stderr, "mode=%d argument=%s\n", a.mode(), qPrintable(a.argument()));
    // Skips destructors and exit handlers, so the exit code depends on ok alone.
    std::_Exit(ok ? 0 : 1);
}

// Run in a fresh process: one application object per process.
TEST(ApplicationStartup, AFileOpenedAtLaunchMakesARecordingInstance)
{
    // In this style the child starts the test program anew and runs just this test, so it holds
    // neither the shared application nor threads left by other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startWithAFileOpen(), ::testing::ExitedWithCode(0), "mode=105 argument=.*/Talk.ivc");
}
