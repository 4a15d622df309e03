// What the tunnel and its parts report to their owner. The host's callback
// record is adapted to this interface by the engine's API layer.
#pragma once

class IORV_TunnelEvents
{
public:
    virtual ~IORV_TunnelEvents() = default;
    virtual void OnConnect(const char* host, unsigned short port) = 0;
    virtual void OnDisconnect(const char* host, int error) = 0;
    virtual void OnError(const char* text, int code) = 0;
    // A received payload of a port in the tunnel's external port list.
    virtual void OnReceivePacket(const unsigned char*, int, unsigned short) {}
    // A packet could not be sent (the text the status shows as its last
    // error): the first failure of a stretch, which ends when a packet
    // leaves again, so a tunnel that cannot send says so once.
    virtual void OnSendError(const char*) {}
    // A line for the developer's log (state changes), not an error.
    virtual void OnLog(const char*) {}
};
