// Hands the tunnel's notices to the host's tunnel callback record (a slot
// that is empty, or a missing record, is skipped), and its send failures and
// log lines to the engine's message queue, which delivers them to the host's
// error callback and log.
#pragma once

#include "ORV_EngineServices.h"
#include "TunnelEvents.h"

#include <atomic>

class CORV_TunnelEventsBridge : public IORV_TunnelEvents {
public:
    // The tunnel's lines (its state changes) are tunnel set-up lines.
    static constexpr int kLogLevel = 1;

    // The queue outlives the bridge (both belong to the session object).
    explicit CORV_TunnelEventsBridge(CORV_Message& messages) : m_messages(messages) {}

    void SetRecord(IORV_TunnelEvents2* record) { m_record.store(record); }

    void OnConnect(const char* host, unsigned short port) override
    {
        if (auto* r = m_record.load())
            if (auto f = r->OnConnect.load())
                f(host, port);
    }
    void OnDisconnect(const char* host, int error) override
    {
        if (auto* r = m_record.load())
            if (auto f = r->OnDisconnect.load())
                f(host, error);
    }
    void OnError(const char* text, int code) override
    {
        if (auto* r = m_record.load())
            if (auto f = r->OnError.load())
                f(text, code);
    }
    void OnReceivePacket(const unsigned char* data, int length, unsigned short port) override
    {
        if (auto* r = m_record.load())
            if (auto f = r->OnReceivePacket.load())
                f(data, length, port);
    }

    // A tunnel that cannot send is an error the host hears of through its
    // error callback (once per stretch of failures, the tunnel sees to that).
    void OnSendError(const char* text) override
    {
        if (text)
            m_messages.PutErrorMessage(text);
    }

    void OnLog(const char* text) override
    {
        if (text)
            m_messages.PutLogMessage(text, kLogLevel);
    }

private:
    CORV_Message& m_messages;
    std::atomic<IORV_TunnelEvents2*> m_record{nullptr};
};
