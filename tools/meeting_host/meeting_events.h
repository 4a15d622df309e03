// The engine's host events as a meeting host takes them: the few it acts
// on go to a listener, the others are left alone.
#pragma once

#include <string>
#include <vector>

#include "core_engine_null_events.h"

namespace meeting_host {

// Turns engine callbacks into calls on a narrower interface. Each override either passes its
// arguments on or folds them into a short text, and it keeps no state but the listener reference,
// so the listener runs synchronously on the thread that raised the event. Participant and screen
// events share one callback and differ only in their text, while both error events join the log.
class MeetingListener
{
public:
    virtual ~MeetingListener() = default;
    virtual void ConnectionError(int error, const std::string& text) = 0;
    virtual void RawMessage(const std::string& frame) = 0;
    virtual void AuthReply(int code, const std::string& text) = 0;
    virtual void ConfigReply() = 0;
    // Entered, on or off a channel, left, a screen command: the list changed.
    virtual void ParticipantsChanged(const std::string& what) = 0;
    virtual void Log(const std::string& text, int level) = 0;
};

class MeetingEvents : public TCoreEngineNullEvents
{
public:
    // Only a reference is kept, so the listener must outlive this object.
    explicit MeetingEvents(MeetingListener& listener) : m_listener(listener) {}

    // The error reaches the listener's int by implicit conversion, which a scoped enum would not
    // allow.
    void OnConnectionError(ConnectionError e, const std::string& t) override { m_listener.ConnectionError(e, t); }
    void OnRawMessage(const std::string& frame) override { m_listener.RawMessage(frame); }
    void OnAuthReply(int code, const std::string& t) override { m_listener.AuthReply(code, t); }
    void OnConfigReply() override { m_listener.ConfigReply(); }
    void OnParticipantEntered(int id, const std::string& name, int channel, int, int, const std::string&,
                              const std::string&) override
    {
        // For id 7, name Ann and channel 2 the text is "entered id=7 name=Ann channel=2"; the
        // other arguments are dropped.
        m_listener.ParticipantsChanged("entered id=" + std::to_string(id) + " name=" + name +
                                       " channel=" + std::to_string(channel));
    }
    void OnParticipantOnChannel(int id, const std::string&, int activeChannel, int) override
    {
        m_listener.ParticipantsChanged("on id=" + std::to_string(id) + " media=" + std::to_string(activeChannel));
    }
    void OnParticipantOffChannel(int id, const std::string&, int activeChannel, int) override
    {
        m_listener.ParticipantsChanged("off id=" + std::to_string(id) + " media=" + std::to_string(activeChannel));
    }
    void OnParticipantLeft(int id, const std::string&) override
    {
        m_listener.ParticipantsChanged("left id=" + std::to_string(id));
    }
    void OnScreenCommand(int command, const std::string& ip) override
    {
        m_listener.ParticipantsChanged("screen command=" + std::to_string(command) + " ip=" + ip);
    }
    void OnLog(const std::string& t, int level, int) override { m_listener.Log(t, level); }
    // This event brings no level of its own, so a fixed 6 is passed, as for OnShowError.
    void OnCriticalError(const std::string& t) override { m_listener.Log("critical: " + t, 6); }
    void OnShowError(const std::string& title, const std::string& t) override
    {
        m_listener.Log("error: " + title + ": " + t, 6);
    }

private:
    MeetingListener& m_listener;
};

} // namespace meeting_host
