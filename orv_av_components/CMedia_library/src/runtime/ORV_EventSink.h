// Where a worker's notifications go: its owner's listener object and the
// host's callback record, either or both. A notification copies the two
// pointers under the sink's lock and calls them after releasing it, so a
// callback may call back into the worker; Remove drops them and then waits
// for the calls in flight on other threads, so that once it returns no call
// reaches what was removed (a call in flight on the removing thread is that
// thread's own caller and is not waited for).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

template <class Listener, class Record>
class CORV_EventSink {
public:
    void Set(Listener* listener)
    {
        std::lock_guard guard(m_lock);
        m_listener = listener;
    }
    void Set(Record* record)
    {
        std::lock_guard guard(m_lock);
        m_record = record;
    }
    bool HasAny()
    {
        std::lock_guard guard(m_lock);
        return m_listener || m_record;
    }

    // Drops the listener, and the record too unless keepRecord.
    void Remove(bool keepRecord = false)
    {
        std::unique_lock guard(m_lock);
        m_listener = nullptr;
        if (!keepRecord)
            m_record = nullptr;
        const auto self = std::this_thread::get_id();
        m_idle.wait(guard, [&] {
            return std::all_of(m_calling.begin(), m_calling.end(), [&](auto id) { return id == self; });
        });
    }

    // Calls notify(listener, record), either of which may be null, outside
    // the lock; nothing when both are.
    template <class Notify>
    void Raise(Notify&& notify)
    {
        Listener* listener;
        Record* record;
        {
            std::lock_guard guard(m_lock);
            listener = m_listener;
            record = m_record;
            if (!listener && !record)
                return;
            m_calling.push_back(std::this_thread::get_id());
        }
        struct Done {
            CORV_EventSink& sink;
            ~Done()
            {
                std::lock_guard guard(sink.m_lock);
                auto& calling = sink.m_calling;
                calling.erase(std::find(calling.begin(), calling.end(), std::this_thread::get_id()));
                sink.m_idle.notify_all();
            }
        } done{*this};
        notify(listener, record);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_idle;
    Listener* m_listener = nullptr;
    Record* m_record = nullptr;
    // Threads inside a call.
    std::vector<std::thread::id> m_calling;
};
