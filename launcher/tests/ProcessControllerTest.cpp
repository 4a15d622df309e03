/*
 * Runs ProcessController against real short-lived processes and checks the events it posts about
 * them. The controller posts to a Recorder instead of the application, and the tests wait until
 * the recorded type and name pairs reach the expected count. Two sources can report on an
 * instance: the start-up watch, which ticks after a start until it is stopped, and the watcher for
 * the exit of a pid. The tests also cover killing, invalid pids and a name that passes to a new
 * pid.
 */
#include "ProcessController.h"

#include "Event.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>

using calvane_test::LogCapture;
using calvane_test::waitUntil;
using Jv::Event;

namespace {

// Stands in for the application: records what the controller posts.
class Recorder : public QObject
{
public:
    // Keeps the type and the payload text of the launcher's own events and reports them as
    // handled. Other events go on to QObject, which still needs them for its own work.
    bool event(QEvent* e) override
    {
        if (!Event::isHandledType(e))
            return QObject::event(e);
        events.append({quint16(e->type()), Event::payloadText(e)});
        return true;
    }
    int count(quint16 type, const QString& name) const
    {
        // Both parts must match exactly; an empty name counts the events that were posted without
        // one.
        return int(std::count(events.cbegin(), events.cend(), std::pair{type, name}));
    }
    QList<std::pair<quint16, QString>> events;
};

// The recorder is declared before the controller, so it is destroyed after it and stays a valid
// event target for the controller's whole life.
class ProcessControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        calvane_test::coreApp();
        m_controller.setEventTarget(&m_recorder);
        // Short ticks keep the tests quick: the tenth tick comes after about 500 ms.
        m_controller.setStartupWatchInterval(50);
    }

    Recorder m_recorder;
    ProcessController m_controller;
};

TEST_F(ProcessControllerTest, AFailedStartIsReportedAndNothingIsWatched)
{
    qint64 pid = 0;
    EXPECT_FALSE(m_controller.start(QStringLiteral("conf"), QStringLiteral("/nonexistent/Calvane"), {}, &pid));
    // The variable began at 0, so -1 shows that the failed start wrote to it.
    EXPECT_EQ(pid, -1);
    ASSERT_TRUE(waitUntil([&] { return m_recorder.count(Event::StartFailed, QStringLiteral("conf")) == 1; }));
    EXPECT_EQ(m_controller.pid(QStringLiteral("conf")), 0);
    EXPECT_FALSE(m_controller.hasStartupWatch(QStringLiteral("conf")));
}

TEST_F(ProcessControllerTest, AnInstanceThatEndsAtOnceIsReportedFinished)
{
    qint64 pid = 0;
    LogCapture log;
    ASSERT_TRUE(m_controller.start(QStringLiteral("conf"), QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")}, &pid));
    EXPECT_GT(pid, 1);
    EXPECT_EQ(m_controller.pid(QStringLiteral("conf")), pid);
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.process I Started  \"conf\"  with pid:  %1").arg(pid)))
        << log.lines().join('\n').toStdString();
    // One from the start-up watch's tick, one from the exit watcher.
    EXPECT_TRUE(waitUntil([&] { return m_recorder.count(Event::Finished, QStringLiteral("conf")) >= 2; }, 4000));
    m_controller.stopStartupWatch(QStringLiteral("conf"));
}

TEST_F(ProcessControllerTest, ALiveInstanceWithoutHeartbeatIsReportedStoppedUntilItsWatchEnds)
{
    qint64 pid = 0;
    ASSERT_TRUE(m_controller.start(QStringLiteral("conf"), QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, &pid));
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(waitUntil([&] { return m_recorder.count(Event::Stopped, QStringLiteral("conf")) == 2; }));
    // Ten ticks of 50 ms make 500 ms; an earlier report would not have given the instance its time
    // to send a heartbeat.
    EXPECT_GE(timer.elapsed(), 10 * 50); // from the tenth tick on
    m_controller.stopStartupWatch(QStringLiteral("conf"));
    EXPECT_FALSE(m_controller.hasStartupWatch(QStringLiteral("conf")));
    const int stopped = m_recorder.count(Event::Stopped, QStringLiteral("conf"));
    // Four tick lengths pass, enough for a watch still running to raise the count.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(m_recorder.count(Event::Stopped, QStringLiteral("conf")), stopped);

    // Ends on SIGTERM: Finished is posted.
    m_controller.kill(pid, QStringLiteral("conf"));
    // Checked without waiting, so kill must not return before a process that obeys SIGTERM has
    // gone.
    EXPECT_FALSE(ProcessController::isAlive(pid));
    EXPECT_TRUE(waitUntil([&] { return m_recorder.count(Event::Finished, QStringLiteral("conf")) >= 1; }));
}

TEST_F(ProcessControllerTest, KillFollowsUpWithSigkill)
{
    qint64 pid = 0;
    // The shell ignores SIGTERM, which leaves SIGKILL as the way to end it.
    ASSERT_TRUE(m_controller.start(QStringLiteral("conf"), QStringLiteral("/bin/sh"),
                                   {QStringLiteral("-c"), QStringLiteral("trap '' TERM; while :; do sleep 0.05; done")}, &pid));
    // With the start-up watch gone, the Finished event below has to come from the exit watcher.
    m_controller.stopStartupWatch(QStringLiteral("conf"));
    waitUntil([] { return false; }, 100); // let the shell set its trap
    m_controller.kill(pid, QStringLiteral("conf"));
    EXPECT_TRUE(waitUntil([&] { return !ProcessController::isAlive(pid); }, 1000));
    EXPECT_TRUE(waitUntil([&] { return m_recorder.count(Event::Finished, QStringLiteral("conf")) >= 1; }));
}

TEST_F(ProcessControllerTest, OnlyPidsAboveOneAreWatchedOrSignalled)
{
    LogCapture log;
    // To kill(), 0 means the caller's process group and -1 every process it may signal, while 1 is
    // init. The last value, 2 to the power of 40, would become 0 if cut to a 32-bit pid_t.
    for (qint64 pid : {qint64(0), qint64(-1), qint64(1), qint64(1) << 40}) {
        m_controller.setPid(pid, QStringLiteral("conf"));
        EXPECT_EQ(m_controller.pid(QStringLiteral("conf")), 0) << pid;
        EXPECT_FALSE(ProcessController::isAlive(pid)) << pid;
    }
    // Four values give three of these lines, so one of them is turned down without the message.
    EXPECT_EQ(log.count(QStringLiteral("Ignoring invalid PID")), 3);
    // The counter-check: isAlive must also be able to say yes, here for the test's own process.
    EXPECT_TRUE(ProcessController::isAlive(QCoreApplication::applicationPid()));
}

TEST_F(ProcessControllerTest, ANewPidIsWatchedAndTheOldOnesEndHasNoName)
{
    // Started detached like the instances the controller watches (not our children).
    qint64 first = 0;
    qint64 second = 0;
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("0.3")}, QString(), &first));
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, QString(), &second));

    m_controller.setPid(first, QStringLiteral("conf"));
    m_controller.setPid(first, QStringLiteral("conf")); // known: no second watcher
    // Takes the name over while the first process still runs, so the first one's end must not be
    // reported as the end of "conf".
    m_controller.setPid(second, QStringLiteral("conf"));
    EXPECT_EQ(m_controller.pid(QStringLiteral("conf")), second);

    ASSERT_TRUE(waitUntil([&] { return m_recorder.count(Event::Finished, QString()) >= 1; }, 4000));
    // Leaves time for a second watcher of the first pid, had there been one, to post its own
    // event.
    waitUntil([] { return false; }, 1200);
    EXPECT_EQ(m_recorder.count(Event::Finished, QString()), 1);
    EXPECT_EQ(m_recorder.count(Event::Finished, QStringLiteral("conf")), 0);
    ::kill(pid_t(second), SIGKILL);
}

} // namespace
