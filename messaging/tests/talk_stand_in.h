// A transport driven by the test, and a host that records every engine event
// in order with the thread that raised it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "talk_factory.h"
#include "tls_config.h"
#include "core_engine.h"
#include "engine_test_support.h"
#include "m2m_base_message.h"

// Records what the engine asks of it; the test raises its events.
class ScriptedTalk : public ITalk {
public:
    std::vector<std::string> calls;  // setters in call order, e.g. "SetMode 2"
    std::vector<std::pair<TwspChanIPinfo, TwspTXPacket>> sent;
    int disconnects = 0;
    int sendResult = kSendOk;
    // Runs inside CommSend, before it returns (a connection start that fails
    // raises its event there).
    std::function<void(ScriptedTalk&)> duringSend;

    int CommSend(const TwspChanIPinfo& server, const TwspTXPacket& packet) override
    {
        if (sendResult == kSendOk)
            sent.emplace_back(server, packet);
        if (duringSend)
            duringSend(*this);
        return sendResult;
    }
    void CommDisconnect() override { ++disconnects; }
    void SetMode(unsigned int mode) override { calls.push_back("SetMode " + std::to_string(mode)); }
    void SetWebPort(unsigned int port) override { calls.push_back("SetWebPort " + std::to_string(port)); }
    void SetOneByte(unsigned char value) override { calls.push_back("SetOneByte " + std::to_string(value)); }
    void SetKeepAlive() override { calls.push_back("SetKeepAlive"); }
    void SetProxyAddr(const std::string& host) override { calls.push_back("SetProxyAddr " + host); }
    void SetProxyPort(unsigned int port) override { calls.push_back("SetProxyPort " + std::to_string(port)); }
    void SetProxyUser(const std::string& user) override { calls.push_back("SetProxyUser " + user); }
    void SetProxyPwd(const std::string& password) override { calls.push_back("SetProxyPwd " + password); }
    const char* ImplementationName() const override { return "scripted"; }

    // The server's side.
    void deliver(int type, const std::string& body)
    {
        TwspRXPacket packet;
        packet.Payload = Frame(type, body);
        events.OnMSG(packet);
    }
    void disconnect() { events.OnDisconnect(this, "127.0.0.1", 5000, -1); }

    // The frame type and body of the n-th sent packet.
    std::pair<int, std::string> sentMessage(std::size_t n) const
    {
        const TM2MBaseMessage frame(sent.at(n).second.Payload);
        return {frame.Type(), frame.Payload()};
    }
};

// One host event: its slot in TCoreEngineEvents, its arguments as text and
// the thread that raised it.
struct HostEvent {
    int slot;
    std::string args;
    std::thread::id thread;
};

// Safe to raise from the transport's thread while the test reads it through
// its locked accessors.
class HostRecord : public RecordingSink {
public:
    std::vector<HostEvent> events;
    std::vector<std::pair<std::string, std::string>> shownErrors;
    std::vector<std::string> criticalErrors;
    int handshakes = 0;

    std::vector<int> slots() const
    {
        std::lock_guard lock(m_);
        std::vector<int> s;
        for (const auto& e : events)
            s.push_back(e.slot);
        return s;
    }
    std::vector<HostEvent> snapshot() const
    {
        std::lock_guard lock(m_);
        return events;
    }
    bool anyLogContains(const std::string& text) const
    {
        std::lock_guard lock(m_);
        for (const auto& l : logs)
            if (l.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::size_t logCount(const std::string& text) const
    {
        std::lock_guard lock(m_);
        std::size_t n = 0;
        for (const auto& l : logs)
            n += l.text.find(text) != std::string::npos;
        return n;
    }
    // Waits until `done` holds over the events (checked under the lock).
    template <class Done>
    bool waitFor(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, limit, [&] { return done(events); });
    }

    void OnConnectionError(ConnectionError e, const std::string& t) override
    {
        add(0, std::to_string(e) + "|" + t, [&] { RecordingSink::OnConnectionError(e, t); });
    }
    void OnRawMessage(const std::string& frame) override
    {
        add(1, frame, [&] { RecordingSink::OnRawMessage(frame); });
    }
    void OnHandshakeResult(int r) override
    {
        add(2, std::to_string(r), [&] { ++handshakes; });
    }
    void OnAuthReply(int code, const std::string& t) override
    {
        add(3, std::to_string(code) + "|" + t, [&] { RecordingSink::OnAuthReply(code, t); });
    }
    void OnConfigReply() override
    {
        add(4, "", [&] { RecordingSink::OnConfigReply(); });
    }
    void OnKeyExchange(int index, const std::string& key, const std::string& salt, int derivation) override
    {
        add(49, std::to_string(index) + "|" + key + "|" + salt + "|" + std::to_string(derivation), [] {});
    }
    void OnLog(const std::string& t, int level, int origin) override
    {
        std::lock_guard lock(m_);
        RecordingSink::OnLog(t, level, origin);
    }
    void OnUserMessage(const std::string& t) override
    {
        add(52, t, [&] { RecordingSink::OnUserMessage(t); });
    }
    void OnShowMessageToUserInDialog(const std::string& t) override
    {
        add(53, t, [&] { RecordingSink::OnShowMessageToUserInDialog(t); });
    }
    void OnCriticalError(const std::string& t) override
    {
        add(54, t, [&] { criticalErrors.push_back(t); });
    }
    void OnShowError(const std::string& title, const std::string& t) override
    {
        add(55, title + "|" + t, [&] { shownErrors.emplace_back(title, t); });
    }

private:
    template <class Also>
    void add(int slot, std::string args, Also also)
    {
        {
            std::lock_guard lock(m_);
            events.push_back({slot, std::move(args), std::this_thread::get_id()});
            also();
        }
        changed_.notify_all();
    }
    mutable std::mutex m_;
    mutable std::condition_variable changed_;
};
