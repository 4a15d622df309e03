// Hands the tunnel's notices to the host's tunnel callback record; a slot
// that is empty, or a missing record, is skipped.
#pragma once

#include "ORV_EngineServices.h"
#include "TunnelEvents.h"

#include <atomic>

class CORV_TunnelEventsBridge : public IORV_TunnelEvents {
public:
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

private:
    std::atomic<IORV_TunnelEvents2*> m_record{nullptr};
};
