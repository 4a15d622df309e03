// Socket stacks: what an RTP session sends and receives through when a
// transport other than its own socket (the media tunnel) carries its stream.
// The session asks a factory for a stack per local port and gives it back
// when it closes; the transport implements both interfaces.
#pragma once

#include "ORV_Wait.h"

#include <memory>

class IORV_SocketStack
{
public:
    virtual ~IORV_SocketStack() = default;
    // Takes the oldest received payload: its length, 0 when there is none
    // (or it was longer than size, and has been dropped), -1 for a null buffer.
    virtual int Receive(unsigned char* buffer, unsigned int size) = 0;
    // Queues one payload for the transport's port; returns len.
    virtual int Send(const unsigned char* data, unsigned int len, unsigned short port) = 0;
    // Signalled while the receive queue holds payloads.
    virtual std::shared_ptr<CORV_Event> GetHandle() = 0;
    virtual bool GetEnableLoopback() = 0;
    virtual void SetEnableLoopback(bool enable) = 0;
    virtual bool IsSendFull() = 0;
    virtual bool IsReceiveFull() = 0;
};

class IORV_SocketStackFactory
{
public:
    virtual ~IORV_SocketStackFactory() = default;
    // A receiver stack for a port other than 0, a new sender stack for port 0;
    // empty when none can be made.
    virtual std::shared_ptr<IORV_SocketStack> AddSocketStack(unsigned short port) = 0;
    virtual void ReleaseSocketStack(std::shared_ptr<IORV_SocketStack> stack) = 0;
};
