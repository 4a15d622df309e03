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
    // A line for the developer's log (state changes), not an error.
    virtual void OnLog(const char*) {}
};
