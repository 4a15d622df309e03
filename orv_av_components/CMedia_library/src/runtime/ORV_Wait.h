// Runtime primitives of the engine: locks, events, the millisecond clock and
// the worker thread that every long-running activity of libjovira derives from.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// One non-recursive mutex.
class CORV_CriticalSection {
public:
    CORV_CriticalSection() = default;
    virtual ~CORV_CriticalSection() = default;
    CORV_CriticalSection(const CORV_CriticalSection&) = delete;
    CORV_CriticalSection& operator=(const CORV_CriticalSection&) = delete;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool TryLock() { return m_mutex.try_lock(); }

private:
    std::mutex m_mutex;
};

// Scoped guard; a null lock makes a guard that does nothing, so callers pass
// optional locks freely.
class CORV_AutoLock {
public:
    explicit CORV_AutoLock(CORV_CriticalSection* lock) : m_lock(lock)
    {
        if (m_lock)
            m_lock->Lock();
    }
    virtual ~CORV_AutoLock()
    {
        if (m_lock)
            m_lock->Unlock();
    }
    CORV_AutoLock(const CORV_AutoLock&) = delete;
    CORV_AutoLock& operator=(const CORV_AutoLock&) = delete;

private:
    CORV_CriticalSection* m_lock;
};

// A flag guarded by a mutex and a condition variable. Auto-reset events are
// consumed by the waiter that sees them; manual-reset ones stay set until Reset.
class CORV_Event {
public:
    CORV_Event() : CORV_Event(false) {}
    explicit CORV_Event(bool manualReset) : m_manualReset(manualReset) {}
    virtual ~CORV_Event() = default;
    CORV_Event(const CORV_Event&) = delete;
    CORV_Event& operator=(const CORV_Event&) = delete;

    // Sets the flag and wakes one waiter; nothing when it is already set.
    bool Set();
    bool Reset();
    // Waits at most ms milliseconds (steady clock) for the flag; ms <= 0 tests
    // it once. True when the flag was seen set.
    bool Wait(long long ms);
    // The flag, never consumed.
    bool Check();

private:
    bool m_signalled = false;
    const bool m_manualReset;
    std::mutex m_mutex;
    std::condition_variable m_cond;
};

// The time a worker is paced by: the engine clock, or a test's that moves
// only when told.
class CORV_Clock {
public:
    virtual ~CORV_Clock() = default;
    // Milliseconds, as CORV_Time::GetTimestamp.
    virtual long long Now();
    // Waits at most `ms` for `event`, as CORV_Event::Wait: true when it was
    // seen set.
    virtual bool Wait(CORV_Event& event, long long ms);
    virtual void Sleep(long long ms);
    // The engine's clock: steady time and real waits. Never destroyed, so
    // workers still running at exit may read it.
    static CORV_Clock* Engine();
};

// Handle on the one process-wide lock held while codec and scaling contexts
// are opened or closed. Handles carry no state: every handle locks the same
// mutex.
class CORV_AVCodecMutex {
public:
    CORV_AVCodecMutex() = default;
    virtual ~CORV_AVCodecMutex() = default;

    void Lock() { avCodecMutex.lock(); }
    void Unlock() { avCodecMutex.unlock(); }
    bool TryLock() { return avCodecMutex.try_lock(); }

private:
    static std::mutex avCodecMutex;
};

class CORV_AVCodecMutexAutoLock {
public:
    explicit CORV_AVCodecMutexAutoLock(CORV_AVCodecMutex* handle) : m_handle(handle)
    {
        if (m_handle)
            m_handle->Lock();
    }
    virtual ~CORV_AVCodecMutexAutoLock()
    {
        if (m_handle)
            m_handle->Unlock();
    }
    CORV_AVCodecMutexAutoLock(const CORV_AVCodecMutexAutoLock&) = delete;
    CORV_AVCodecMutexAutoLock& operator=(const CORV_AVCodecMutexAutoLock&) = delete;

private:
    CORV_AVCodecMutex* m_handle;
};

// Steady-clock milliseconds and sleeps. Every engine and recording timestamp
// is a GetTimestamp() value.
class CORV_Time {
public:
    CORV_Time() = default;
    virtual ~CORV_Time() = default;

    static long long GetTimestamp();
    static void Sleep(long long ms);

    // Cadence sleep: sleeps what is left of ms since the previous call's
    // wake-up, so passes shorter than ms keep an average spacing of ms. When
    // a pass overran its deadline the call returns at once and the cadence
    // restarts from now.
    void Sleep2(long long ms);
    // The same on another clock.
    void Sleep2(long long ms, CORV_Clock& clock);

    // The two halves of Sleep2 with the clock passed in: PlanSleep2 answers
    // how long to sleep at `now` and moves the deadline; WokeUp records the
    // wake-up time.
    long long PlanSleep2(long long now, long long ms);
    void WokeUp(long long now) { m_lastWakeUp = now; }

private:
    long long m_nextDeadline = 0; // 0 = no deadline yet
    long long m_lastWakeUp = 0;
};

// Thread priorities that callers pass to SeThreadPriority; workers run at the
// default priority whatever is asked.
enum ORV_ThreadPriority {
    ORV_THREAD_PRIORITY_LOWEST = 0,
    ORV_THREAD_PRIORITY_BELOW_NORMAL = 1,
    ORV_THREAD_PRIORITY_NORMAL = 2,
    ORV_THREAD_PRIORITY_ABOVE_NORMAL = 3,
    ORV_THREAD_PRIORITY_HIGHEST = 4,
};

// Worker base: one thread that calls MediaThread() in a loop until Stop, until
// a pass returns kStopWorker or until an exception leaves a pass. Each pass
// first sleeps to the period (when one is set), then waits at most 200 ms for
// the run event and skips the pass while it is reset.
//
// Every subclass calls Stop() in its own destructor, before its members go,
// since the loop calls the subclass's MediaThread().
class CORV_MediaThread {
public:
    static constexpr int kStopWorker = 240;
    static constexpr long long kMaxPeriod = 5000;

    CORV_MediaThread();
    // A period outside 1 to 5000 ms becomes 5000.
    explicit CORV_MediaThread(unsigned int period);
    virtual ~CORV_MediaThread();
    CORV_MediaThread(const CORV_MediaThread&) = delete;
    CORV_MediaThread& operator=(const CORV_MediaThread&) = delete;

    virtual int MediaThread() = 0;
    // True when the worker runs afterwards (also when it already ran).
    virtual bool Run();
    // Ends the loop and joins the thread; true when the loop no longer runs.
    // Waits for the pass under way. Called from the worker's own body it
    // answers false, and the loop ends after that pass.
    virtual bool Stop();

    bool IsRunning();
    // True on the worker's own thread (inside MediaThread()).
    bool IsWorkerThread() const { return m_workerId.load() == std::this_thread::get_id(); }
    bool Pause();
    bool Resume();
    void SetPeriod(long long ms);
    long long GetPeriod() const { return m_period.load(); }
    // The clock the period is slept on and a pass may read: another (not
    // owned), set before Run; null: the engine clock.
    void SetClock(CORV_Clock* clock) { m_time = clock ? clock : CORV_Clock::Engine(); }
    CORV_Clock& Clock() const { return *m_time; }
    void Sleep();
    int SeThreadPriority(ORV_ThreadPriority) { return 0; }
    // The name the thread carries where the system shows threads (/proc,
    // debuggers), so that one left running can be told; at most 15
    // characters are kept. Set before Run.
    void SetName(const char* name);

private:
    static void stdThreadFunction(CORV_MediaThread* self);

    // Lock order: m_lock before the run event's internal mutex.
    CORV_CriticalSection m_lock;
    CORV_Time m_clock;
    CORV_Clock* m_time = CORV_Clock::Engine();
    std::atomic<long long> m_period{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    CORV_Event m_runEvent{true};
    std::atomic<bool> m_running{false};
    std::atomic<std::thread::id> m_workerId{};
    char m_name[16] = {};
};
