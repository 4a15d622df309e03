/*
 * Drives a HeartBeater through real timers, with intervals cut to 100 ms, and checks it from
 * outside by its signals and log lines. One test covers the sending side, where a name is pinged
 * until stopped; the other covers the watching side, where a name counts as lost when its
 * refreshes cease. A waitUntil whose condition is constantly false serves as a plain pause in
 * which timers can fire.
 */
#include "HeartBeater.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using calvane_test::LogCapture;
using calvane_test::waitUntil;

// Intervals are scaled down from the launcher's 2000 ms; the rules are the same.
constexpr int kInterval = 100;

TEST(HeartBeater, PingComesOneIntervalAfterTheStartAndIsNotDoubled)
{
    calvane_test::coreApp();
    HeartBeater beater;
    QSignalSpy beats(&beater, &HeartBeater::heartBeated);
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    beater.startPing(QStringLiteral("chat"), kInterval);
    // Asks for 25 ms while the ping already runs at 100 ms. Had it replaced the first ping, the
    // beat would come too early for the elapsed check below.
    beater.startPing(QStringLiteral("chat"), kInterval / 4);
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W already running for \"chat\"")));

    ASSERT_TRUE(waitUntil([&] { return beats.size() == 1; }));
    // Qt's coarse timers may fire up to 5% early, which is 5 ms of 100.
    EXPECT_GE(timer.elapsed(), kInterval - 5);
    EXPECT_EQ(beats.at(0).at(0).toString(), QStringLiteral("chat"));
    // At the first call's interval: about three beats in 350 ms, not fourteen.
    waitUntil([] { return false; }, 3 * kInterval + 50 - int(timer.elapsed()));
    EXPECT_LE(beats.size(), 4);

    beater.stopPing(QStringLiteral("chat"));
    EXPECT_FALSE(beater.isPinging(QStringLiteral("chat")));
    beater.stopPing(QStringLiteral("chat"));
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W nothing to stop for \"chat\"")));
}

TEST(HeartBeater, WatchReportsALostNameOnceAfterTwiceTheInterval)
{
    calvane_test::coreApp();
    HeartBeater beater;
    QSignalSpy stopped(&beater, &HeartBeater::heartStopped);
    LogCapture log;

    // Refreshed every interval: never lost.
    beater.watch(QStringLiteral("conf"), kInterval);
    for (int i = 0; i < 5; ++i) {
        waitUntil([] { return false; }, kInterval);
        // If these 5000 ms were taken over, the loss would need 10 s and break the 1000 ms bound
        // below.
        beater.watch(QStringLiteral("conf"), 50 * kInterval); // a new interval is not applied
    }
    EXPECT_EQ(stopped.size(), 0);

    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(waitUntil([&] { return stopped.size() == 1; }));
    // The loss is due 200 ms after the last refresh, less the same 5% of timer tolerance.
    EXPECT_GE(timer.elapsed(), 2 * kInterval - 10);
    EXPECT_LT(timer.elapsed(), 10 * kInterval);
    EXPECT_EQ(stopped.at(0).at(0).toString(), QStringLiteral("conf"));
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W HeartBeater: lost heartbeat from \"conf\"")));
    EXPECT_FALSE(beater.isWatching(QStringLiteral("conf")));
    waitUntil([] { return false; }, 3 * kInterval);
    EXPECT_EQ(stopped.size(), 1);

    // Reporting the loss already removed the watcher, so this call has nothing left to stop.
    beater.stopWatching(QStringLiteral("conf"));
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W no watcher for \"conf\"")));
}
