/*
 * Tests the worker thread base class, the event, the locks and the clock on which timed work
 * rests. TestWorker supplies a pass as a function and counts the passes; helper functions poll it
 * with a time limit, so a worker that hangs fails a test instead of blocking the poll. Lower time
 * bounds allow a millisecond or two for rounding, and upper bounds are wide to tolerate a busy
 * machine. The cadence rule is checked first with made-up times, then on the real clock.
 */
#include "ORV_Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A worker whose pass is given as a function; counts its passes.
class TestWorker : public CORV_MediaThread {
public:
    using Body = std::function<int(TestWorker&)>;
    explicit TestWorker(Body body) : m_body(std::move(body)) {}
    TestWorker(unsigned int period, Body body) : CORV_MediaThread(period), m_body(std::move(body)) {}
    // The thread must end here, while m_body and this class's MediaThread still exist; in the base
    // destructor both would already be gone.
    ~TestWorker() override { Stop(); }

    int MediaThread() override
    {
        // Counting comes before the body runs, so a pass that throws or ends the loop is counted
        // too.
        ++passes;
        return m_body(*this);
    }

    // Atomic because the test thread reads it while the worker counts.
    std::atomic<int> passes{0};

private:
    Body m_body;
};

int Idle(TestWorker&)
{
    // The short sleep keeps a worker without a period from spinning at full load.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

// Waits (bounded) until the worker's loop has ended by itself.
bool EndsWithin(TestWorker& worker, int ms)
{
    for (int waited = 0; waited < ms; waited += 5) {
        if (!worker.IsRunning())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look catches a loop that ended during the final sleep.
    return !worker.IsRunning();
}

// Waits (bounded) until the worker has made `count` passes.
bool PassesWithin(TestWorker& worker, int count, int ms = 5000)
{
    for (int waited = 0; waited < ms; waited += 1) {
        if (worker.passes >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

long long Elapsed(long long since)
{
    return CORV_Time::GetTimestamp() - since;
}

} // namespace

TEST(CORV_MediaThread, PeriodOutsideOneTo5000BecomesTheMaximum)
{
    struct Case {
        // Zero and values above 5000 both become 5000, so a zero given to the constructor does not
        // mean unpaced; only leaving the period out does.
        unsigned int given;
        long long kept;
    } cases[] = {{0, 5000}, {6000, 5000}, {5000, 5000}, {1, 1}, {40, 40}};
    for (const auto& c : cases)
        EXPECT_EQ(TestWorker(c.given, Idle).GetPeriod(), c.kept) << "period " << c.given;
    EXPECT_EQ(TestWorker(Idle).GetPeriod(), 0) << "no period: no pacing";
}

TEST(CORV_MediaThread, SetPeriodIgnoresNegativesAndHasNoUpperBound)
{
    TestWorker worker(40, Idle);
    worker.SetPeriod(-1);
    EXPECT_EQ(worker.GetPeriod(), 40);
    // The setter applies no such limit: it keeps 10000, and its 0 does switch pacing off.
    worker.SetPeriod(10000);
    EXPECT_EQ(worker.GetPeriod(), 10000);
    worker.SetPeriod(0);
    EXPECT_EQ(worker.GetPeriod(), 0);
}

TEST(CORV_MediaThread, ResultOf240EndsTheLoopAfterOnePass)
{
    TestWorker worker([](TestWorker&) { return CORV_MediaThread::kStopWorker; });
    ASSERT_TRUE(worker.Run());
    ASSERT_TRUE(EndsWithin(worker, 5000));
    EXPECT_EQ(worker.passes, 1);
    EXPECT_TRUE(worker.Stop());
}

TEST(CORV_MediaThread, ExceptionEndsTheLoopSilently)
{
    // The lambda only throws, so its return type would be deduced as void and would not fit Body;
    // hence the explicit int.
    TestWorker worker([](TestWorker&) -> int { throw std::runtime_error("pass failed"); });
    ASSERT_TRUE(worker.Run());
    ASSERT_TRUE(EndsWithin(worker, 5000));
    EXPECT_EQ(worker.passes, 1);
    EXPECT_TRUE(worker.Stop());
}

TEST(CORV_MediaThread, RunOnRunningWorkerStartsNoSecondThread)
{
    // The lock and the set are declared before the worker, so they are still alive when its
    // destructor stops the thread.
    std::mutex idsLock;
    std::set<std::thread::id> ids;
    TestWorker worker([&](TestWorker& self) {
        {
            std::lock_guard lock(idsLock);
            ids.insert(std::this_thread::get_id());
        }
        return Idle(self);
    });
    ASSERT_TRUE(worker.Run());
    // A second Run answers true but must not start another thread; a single id in the set proves
    // it.
    EXPECT_TRUE(worker.Run());
    EXPECT_TRUE(PassesWithin(worker, 5));
    EXPECT_TRUE(worker.Stop());
    EXPECT_FALSE(worker.IsRunning());
    std::lock_guard lock(idsLock);
    EXPECT_EQ(ids.size(), 1u);
}

TEST(CORV_MediaThread, StopOnNeverStartedWorkerAnswersTrue)
{
    TestWorker worker(Idle);
    EXPECT_TRUE(worker.Stop());
    EXPECT_FALSE(worker.IsRunning());
}

TEST(CORV_MediaThread, PausedWorkerRunsNoPassAndStillStops)
{
    TestWorker worker(Idle);
    // Pausing before Run leaves no gap in which a first pass could slip through.
    worker.Pause();
    ASSERT_TRUE(worker.Run());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(worker.passes, 0);
    const long long start = CORV_Time::GetTimestamp();
    EXPECT_TRUE(worker.Stop());
    EXPECT_LT(Elapsed(start), 2000) << "a paused worker rechecks its stop flag every 200 ms";
}

TEST(CORV_MediaThread, PauseTwiceLeavesTheWorkerRunningAndResumeRestartsIt)
{
    TestWorker worker(Idle);
    worker.Pause();
    // A second Pause cancels the first, so the worker starts unpaused. Resume, further down, is
    // tested after a single Pause.
    worker.Pause();
    ASSERT_TRUE(worker.Run());
    EXPECT_TRUE(PassesWithin(worker, 3));
    worker.Pause();
    worker.Resume();
    EXPECT_TRUE(PassesWithin(worker, worker.passes + 3));
    EXPECT_TRUE(worker.Stop());
}

TEST(CORV_MediaThread, RunAgainAfterTheLoopEndedByItselfJoinsTheFinishedThread)
{
    TestWorker worker([](TestWorker&) { return CORV_MediaThread::kStopWorker; });
    ASSERT_TRUE(worker.Run());
    ASSERT_TRUE(EndsWithin(worker, 5000));
    // Run must work again without a Stop in between once the loop has ended by itself. Each run
    // makes one pass, which gives two in total.
    ASSERT_TRUE(worker.Run());
    ASSERT_TRUE(EndsWithin(worker, 5000));
    EXPECT_EQ(worker.passes, 2);
}

TEST(CORV_MediaThread, StopFromOwnBodyAnswersFalseAndEndsAfterThatPass)
{
    std::atomic<int> answer{-1};
    TestWorker worker([&](TestWorker& self) {
        // A thread cannot wait for its own end, so Stop answers false here. The request still
        // counts: the loop ends after this pass although the body returns 0. The later Stop from
        // the test thread answers true.
        answer = self.Stop() ? 1 : 0;
        return 0;
    });
    ASSERT_TRUE(worker.Run());
    ASSERT_TRUE(EndsWithin(worker, 5000));
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(worker.passes, 1);
    EXPECT_TRUE(worker.Stop());
}

TEST(CORV_MediaThread, PacedWorkerSleepsItsPeriodBeforeEachPass)
{
    TestWorker worker(30, [](TestWorker&) { return 0; });
    const long long start = CORV_Time::GetTimestamp();
    ASSERT_TRUE(worker.Run());
    EXPECT_TRUE(PassesWithin(worker, 4));
    const long long elapsed = Elapsed(start);
    worker.Stop();
    // The sleep comes before the pass, so four passes need four periods, 120 ms; 2 ms are allowed
    // for rounding.
    EXPECT_GE(elapsed, 4 * 30 - 2);
}

TEST(CORV_Event, AutoResetWaitConsumesTheSignalCheckDoesNot)
{
    CORV_Event event;
    event.Set();
    // Check only looks, so it can be repeated. Wait(0) does not block, but it uses up the signal,
    // and the next one fails.
    EXPECT_TRUE(event.Check());
    EXPECT_TRUE(event.Check());
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(event.Check());
}

TEST(CORV_Event, ManualResetStaysSetUntilReset)
{
    // The argument true selects manual reset: successful waits leave the event set, and only Reset
    // clears it.
    CORV_Event event(true);
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(-5));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(CORV_Event, WaitReturnsWhenAnotherThreadSets)
{
    CORV_Event event;
    const long long start = CORV_Time::GetTimestamp();
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        event.Set();
    });
    EXPECT_TRUE(event.Wait(5000));
    const long long elapsed = Elapsed(start);
    setter.join();
    EXPECT_GE(elapsed, 99);
    EXPECT_LT(elapsed, 5000);
}

TEST(CORV_Event, WaitWithoutSignalTimesOutAfterItsDeadline)
{
    CORV_Event event;
    const long long start = CORV_Time::GetTimestamp();
    EXPECT_FALSE(event.Wait(100));
    EXPECT_GE(Elapsed(start), 99);
    // A deadline computed from this value could overflow, so it has to be treated like zero.
    EXPECT_FALSE(event.Wait(std::numeric_limits<long long>::min())) << "huge negative: no wait";
}

TEST(CORV_Event, SetWakesOneWaiterOfAnAutoResetEvent)
{
    CORV_Event event;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (event.Wait(400))
                ++woken;
        });
    // Gives both threads time to start waiting before the first signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    event.Set();
    event.Set(); // already set or already consumed: no second signal is lost or doubled
    for (auto& t : waiters)
        t.join();
    // If the second Set comes before a waiter has consumed the first, the two signals merge and
    // one thread wakes; otherwise both do. The test accepts either order.
    EXPECT_GE(woken.load(), 1);
    EXPECT_LE(woken.load(), 2);
}

TEST(CORV_Locks, NullGuardsLockNothingAndCodecHandlesShareOneMutex)
{
    {
        CORV_AutoLock none(nullptr);
        CORV_AVCodecMutexAutoLock noneCodec(nullptr);
    }
    CORV_CriticalSection section;
    {
        CORV_AutoLock guard(&section);
        // The attempt must fail even on the thread that holds the section, so it is not recursive.
        EXPECT_FALSE(section.TryLock());
    }
    EXPECT_TRUE(section.TryLock());
    section.Unlock();

    CORV_AVCodecMutex first;
    CORV_AVCodecMutex second;
    {
        CORV_AVCodecMutexAutoLock guard(&first);
        // Holding the first handle must block the second. The join stays inside the block so that
        // the guard is still held during the attempt.
        std::thread other([&] { EXPECT_FALSE(second.TryLock()); });
        other.join();
    }
    EXPECT_TRUE(second.TryLock());
    second.Unlock();
}

// The cadence sleep with a simulated clock: each row is the time the caller
// spent between the previous wake-up and this call.
TEST(CORV_Time, CadenceSleepMeasuresFromThePreviousWakeUp)
{
    struct Step {
        long long work;  // ms spent since the previous wake-up
        long long sleep; // ms the call must sleep
    };
    // With 10 ms of work the second call still sleeps 40 and wakes at 40 + 10 + 40 = 90. From then
    // on it sleeps 30, so the wake-ups at 130 and 170 are 40 ms apart.
    const Step steady[] = {{0, 40}, {10, 40}, {10, 30}, {10, 30}};
    // The effect of a slow pass shows one call late: after 100 ms of work the call still sleeps
    // 30, the next sleeps 0, the one after 40, and then the cadence is back at 30.
    const Step slowPass[] = {{0, 40}, {10, 40}, {10, 30}, {10, 30},
                             {100, 30}, {10, 0}, {10, 40}, {10, 30}};
    const long long firstWakeUps[] = {40, 90, 130, 170};

    auto run = [](const Step* steps, std::size_t count, std::vector<long long>* wakeUps) {
        // Each run needs a new clock object, because the plan depends on earlier wake-ups.
        CORV_Time clock;
        long long now = 1000;
        for (std::size_t i = 0; i < count; ++i) {
            now += steps[i].work;
            const long long sleep = clock.PlanSleep2(now, 40);
            EXPECT_EQ(sleep, steps[i].sleep) << "call " << i + 1;
            now += sleep;
            // Reports the simulated wake-up time, which the next plan is measured from; without it
            // the clock would not know that the sleep took place.
            clock.WokeUp(now);
            if (wakeUps)
                wakeUps->push_back(now - 1000);
        }
    };
    std::vector<long long> wakeUps;
    run(steady, std::size(steady), &wakeUps);
    EXPECT_EQ(wakeUps, std::vector<long long>(std::begin(firstWakeUps), std::end(firstWakeUps)));
    run(slowPass, std::size(slowPass), nullptr);
}

TEST(CORV_Time, CadenceSleepKeepsAverageSpacingOnTheRealClock)
{
    CORV_Time clock;
    const long long start = CORV_Time::GetTimestamp();
    for (int i = 0; i < 5; ++i) {
        clock.Sleep2(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Five calls sleep until 20, 40, ... 100 ms at the earliest; the 5 ms of
    // work is absorbed into the cadence.
    EXPECT_GE(Elapsed(start), 100 + 5 - 2);
}

TEST(CORV_Time, SleepOfZeroOrLessReturnsAtOnce)
{
    const long long start = CORV_Time::GetTimestamp();
    CORV_Time::Sleep(0);
    CORV_Time::Sleep(-5);
    EXPECT_LT(Elapsed(start), 50);
}
