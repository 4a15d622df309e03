#include "DataCastEvents.h"

#include <algorithm>

void CORV_DataCastEventSink::Set(IORV_DataCastEvents* listener)
{
    std::lock_guard guard(m_lock);
    m_listener = listener;
}

void CORV_DataCastEventSink::Set(IORV_DataCastEvents2* record)
{
    std::lock_guard guard(m_lock);
    m_record = record;
}

bool CORV_DataCastEventSink::HasAny()
{
    std::lock_guard guard(m_lock);
    return m_listener || m_record;
}

void CORV_DataCastEventSink::Remove(bool keepRecord)
{
    std::unique_lock guard(m_lock);
    m_listener = nullptr;
    if (!keepRecord)
        m_record = nullptr;
    // A call in flight on this thread is the caller itself: not waited for.
    const auto self = std::this_thread::get_id();
    m_idle.wait(guard, [&] {
        return std::all_of(m_calling.begin(), m_calling.end(), [&](auto id) { return id == self; });
    });
}

void CORV_DataCastEventSink::Raise(ORV_DataCastEvent event, const std::string& first, const std::string& second)
{
    IORV_DataCastEvents* listener = nullptr;
    ORV_DataCastFunction function = nullptr;
    {
        std::lock_guard guard(m_lock);
        listener = m_listener;
        if (m_record) {
            switch (event) {
            case ORV_DataCastEvent::Progress: function = m_record->OnProgress.load(); break;
            case ORV_DataCastEvent::End: function = m_record->OnEnd.load(); break;
            case ORV_DataCastEvent::ClientEnd: function = m_record->OnClientEnd.load(); break;
            case ORV_DataCastEvent::Start: function = m_record->OnStart.load(); break;
            }
        }
        if (!listener && !function)
            return;
        m_calling.push_back(std::this_thread::get_id());
    }
    const char* a = first.c_str();
    const char* b = second.c_str();
    try {
        if (listener) {
            switch (event) {
            case ORV_DataCastEvent::Progress: listener->OnProgress(a, b); break;
            case ORV_DataCastEvent::End: listener->OnEnd(a, b); break;
            case ORV_DataCastEvent::ClientEnd: listener->OnClientEnd(a, b); break;
            case ORV_DataCastEvent::Start: listener->OnStart(a, b); break;
            }
        }
        if (function)
            function(a, b);
    } catch (...) {
        // The owner's failure is not the transfer's.
    }
    std::lock_guard guard(m_lock);
    m_calling.erase(std::find(m_calling.begin(), m_calling.end(), std::this_thread::get_id()));
    m_idle.notify_all();
}
