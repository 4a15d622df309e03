// How the DataCast workers tell their owner what happened: a listener object
// or the host's callback record, each called with two texts on the worker's
// thread, never while a lock of the worker is held.
#pragma once

#include "ORV_EngineServices.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The listener interface of a DataCast worker's owner.
class IORV_DataCastEvents {
public:
    virtual ~IORV_DataCastEvents() = default;
    virtual void OnProgress(const char* transfer, const char* percent) = 0;
    virtual void OnEnd(const char* transfer, const char* text) = 0;
    virtual void OnClientEnd(const char* transfer, const char* receiver) = 0;
    virtual void OnStart(const char* transfer, const char* text) = 0;
};

enum class ORV_DataCastEvent { Progress, End, ClientEnd, Start };

// The listener and the record one worker reports to. Raise copies them under
// the lock and calls them after releasing it; Remove drops them and then
// waits for calls in flight on other threads, so that once it returns no
// call reaches what was removed.
class CORV_DataCastEventSink {
public:
    void Set(IORV_DataCastEvents* listener);
    void Set(IORV_DataCastEvents2* record);
    // Drops the listener, and the record too unless keepRecord.
    void Remove(bool keepRecord = false);
    void Raise(ORV_DataCastEvent event, const std::string& first, const std::string& second);
    bool HasAny();

private:
    std::mutex m_lock;
    std::condition_variable m_idle;
    IORV_DataCastEvents* m_listener = nullptr;
    IORV_DataCastEvents2* m_record = nullptr;
    // Threads inside a call.
    std::vector<std::thread::id> m_calling;
};
