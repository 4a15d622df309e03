/*
 * Provides timed waiting on an event, a periodic sleep that keeps a cadence, a clock that wraps
 * both, and a worker thread built on them. The worker's loop sleeps for its period, passes the
 * pause gate and then runs one pass, until a stop flag is set or a pass ends it. Run and Stop
 * serialize on one lock, while the loop talks to them through atomics. Times come from the steady
 * clock, so changes to the wall clock do not disturb waits.
 */
#include "ORV_Wait.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds as a duration, saturated where nanoseconds cannot express them.
std::chrono::nanoseconds ToNanoseconds(long long ms)
{
    constexpr long long kMaxMs = std::numeric_limits<long long>::max() / 1'000'000;
    if (ms >= kMaxMs)
        return std::chrono::nanoseconds::max();
    return std::chrono::milliseconds(ms);
}

Clock::time_point DeadlineAfter(long long ms)
{
    const auto now = Clock::now();
    const auto wait = ToNanoseconds(ms);
    // Compared by subtraction because now + wait could overflow before any check saw it.
    if (wait > Clock::time_point::max() - now)
        return Clock::time_point::max();
    return now + wait;
}

} // namespace

std::mutex CORV_AVCodecMutex::avCodecMutex;

// ---------------------------------------------------------------- CORV_Event

bool CORV_Event::Set()
{
    std::lock_guard lock(m_mutex);
    // Signals do not add up: several calls before a Wait release one Wait.
    if (!m_signalled) {
        m_signalled = true;
        m_cond.notify_one();
    }
    return true;
}

bool CORV_Event::Reset()
{
    std::lock_guard lock(m_mutex);
    m_signalled = false;
    return true;
}

// A signalled event answers true at once even when ms is 0 or negative, so Wait(0) polls. An event
// that is not manual-reset is cleared under the same lock, so one signal is consumed by one
// waiter.
bool CORV_Event::Wait(long long ms)
{
    std::unique_lock lock(m_mutex);
    if (!m_signalled) {
        if (ms <= 0)
            return false;
        const auto deadline = DeadlineAfter(ms);
        if (!m_cond.wait_until(lock, deadline, [this] { return m_signalled; }))
            return false;
    }
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

// Leaves the signal in place, whereas Wait may consume it.
bool CORV_Event::Check()
{
    std::lock_guard lock(m_mutex);
    return m_signalled;
}

// ----------------------------------------------------------------- CORV_Time

long long CORV_Time::GetTimestamp()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

void CORV_Time::Sleep(long long ms)
{
    if (ms <= 0)
        return;
    std::this_thread::sleep_for(ToNanoseconds(ms));
}

// Returns how long to sleep and moves the deadline on by one period; a deadline of 0 means none is
// planned yet. First call with now 1000 and ms 20: returns 20, deadline 1040. With m_lastWakeUp at
// 1021 the next call returns 19 and sets 1060. If the last wake-up was at or past the deadline, it
// returns 0 and restarts the cadence from now, so missed periods are not made up in a burst.
long long CORV_Time::PlanSleep2(long long now, long long ms)
{
    if (m_nextDeadline == 0) {
        m_lastWakeUp = now;
        m_nextDeadline = now + ms;
    }
    // The sleep is measured from the previous wake-up, not from now: the time
    // the caller spent since then is already part of the cadence.
    const long long sleep = m_nextDeadline - m_lastWakeUp;
    const long long base = sleep > 0 ? m_nextDeadline : now;
    m_nextDeadline = base + ms;
    return sleep > 0 ? sleep : 0;
}

void CORV_Time::Sleep2(long long ms) { Sleep2(ms, *CORV_Clock::Engine()); }

void CORV_Time::Sleep2(long long ms, CORV_Clock& clock)
{
    clock.Sleep(PlanSleep2(clock.Now(), ms));
    WokeUp(clock.Now());
}

// ---------------------------------------------------------------- CORV_Clock

long long CORV_Clock::Now() { return CORV_Time::GetTimestamp(); }

bool CORV_Clock::Wait(CORV_Event& event, long long ms) { return event.Wait(ms); }

void CORV_Clock::Sleep(long long ms) { CORV_Time::Sleep(ms); }

CORV_Clock* CORV_Clock::Engine()
{
    // Never deleted, so threads still running while the process exits can go on using it.
    static CORV_Clock* const engine = new CORV_Clock;
    return engine;
}

// ---------------------------------------------------------- CORV_MediaThread

CORV_MediaThread::CORV_MediaThread()
{
    // Signalled from the start, so a new worker is not paused.
    m_runEvent.Set();
}

CORV_MediaThread::CORV_MediaThread(unsigned int period)
    : m_period(period >= 1 && period <= kMaxPeriod ? period : kMaxPeriod)
{
    m_runEvent.Set();
}

CORV_MediaThread::~CORV_MediaThread()
{
    // Derived parts are already destroyed here, so a worker whose passes use them must be stopped
    // earlier.
    Stop();
}

void CORV_MediaThread::stdThreadFunction(CORV_MediaThread* self)
{
    self->m_workerId.store(std::this_thread::get_id());
    if (self->m_name[0] != '\0')
        pthread_setname_np(pthread_self(), self->m_name);
    try {
        while (!self->m_stop.load()) {
            const long long period = self->m_period.load();
            if (period != 0)
                self->m_clock.Sleep2(period, *self->m_time);
            // While paused, the wait is cut into 200 ms slices so that the loop gets back to the
            // stop flag.
            if (!self->m_runEvent.Check() && !self->m_runEvent.Wait(200))
                continue;
            if (self->MediaThread() == kStopWorker)
                self->m_stop.store(true);
        }
    } catch (...) {
        // A failing pass ends the worker; its owner sees it through IsRunning.
    }
    // Done without m_lock: Stop holds that lock while joining, so taking it here would deadlock.
    self->m_running.store(false);
}

bool CORV_MediaThread::Run()
{
    CORV_AutoLock lock(&m_lock);
    if (m_running.load())
        return true;
    if (m_thread.joinable()) {
        // The loop ended by itself and nobody joined it yet. From its own
        // body the finished thread cannot be joined: refuse the restart.
        if (m_thread.get_id() == std::this_thread::get_id())
            return false;
        m_thread.join();
    }
    m_stop.store(false);
    // Set before the thread exists; set afterwards, it could overwrite the false of a loop that
    // had already ended.
    m_running.store(true);
    try {
        m_thread = std::thread(&CORV_MediaThread::stdThreadFunction, this);
    } catch (const std::system_error&) {
        m_running.store(false);
        return false;
    }
    // Started: a loop that has already ended by itself (a first pass that
    // answered 240) was still a successful start.
    return true;
}

// Called from the worker itself, it sets the flag without joining and returns false, as the loop
// is still running; a later Run or Stop from another thread does the join.
bool CORV_MediaThread::Stop()
{
    CORV_AutoLock lock(&m_lock);
    m_stop.store(true);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        try {
            m_thread.join();
        } catch (const std::system_error&) {
        }
    }
    return !m_running.load();
}

bool CORV_MediaThread::IsRunning()
{
    CORV_AutoLock lock(&m_lock);
    return m_running.load();
}

// Toggles: a second call lets the worker go on. A pass already under way is not interrupted.
bool CORV_MediaThread::Pause()
{
    if (m_runEvent.Check())
        m_runEvent.Reset();
    else
        m_runEvent.Set();
    return true;
}

bool CORV_MediaThread::Resume()
{
    m_runEvent.Set();
    return true;
}

void CORV_MediaThread::SetPeriod(long long ms)
{
    // Negative values are ignored and 0 removes the sleep; the loop reads the new value on its
    // next round.
    if (ms >= 0)
        m_period.store(ms);
}

void CORV_MediaThread::SetName(const char* name)
{
    // The thread takes the name as it starts, so a name set later shows after the next start.
    std::strncpy(m_name, name ? name : "", sizeof m_name - 1);
    m_name[sizeof m_name - 1] = '\0';
}

// Shares m_time with the loop, so a pass that calls this also moves the deadline of the loop's
// next sleep.
void CORV_MediaThread::Sleep()
{
    const long long period = m_period.load();
    if (period != 0)
        m_clock.Sleep2(period, *m_time);
}
