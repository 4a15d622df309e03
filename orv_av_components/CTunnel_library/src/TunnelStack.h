// The tunnel's socket stacks: the in-process packet queues through which RTP
// sessions send and receive when the media tunnel carries their streams.
#pragma once

#include "ORV_Buffer.h"
#include "ORV_Wait.h"
#include "SocketStack.h"
#include "TunnelPacket.h"

#include <atomic>
#include <memory>

// A ring of tunnel packets whose bound event is set by every put and cleared
// when a get or a reset empties the ring. A put into a full ring overwrites
// the oldest packet.
class CORV_TunnelStackBuffer : public IORV_CircularBuffer
{
public:
    // Throws exc_ORVTunnelStackBuffer for n = 0.
    explicit CORV_TunnelStackBuffer(unsigned int n, std::shared_ptr<CORV_Event> event = nullptr);
    virtual ~CORV_TunnelStackBuffer();

    void Resize(unsigned int n);
    void Reset();
    bool PutElement(const unsigned char* data, unsigned int len, unsigned short port, unsigned char type);
    bool PutElement(const CORV_TunnelPacket& packet);
    // Takes the oldest packet into dst when *len (the room) holds it. One that
    // does not fit is taken off and dropped (counted), so a reader never
    // stalls behind it; the answer is then false.
    bool GetElement(unsigned char* dst, unsigned int* len, unsigned short& port, unsigned char& type);
    bool GetElement(CORV_TunnelPacket& packet);
    // The full flag, read under the ring's lock (the rings are shared
    // between threads).
    bool Full();
    // Packets dropped because they did not fit the reader's room.
    unsigned long long GetOversizedDrops() const { return m_oversizedDrops.load(); }

private:
    void afterGet();

    CORV_CriticalSection m_lock;
    std::unique_ptr<CORV_TunnelPacket[]> m_elements;
    std::shared_ptr<CORV_Event> m_event;
    std::atomic<unsigned long long> m_oversizedDrops{0};
};

class CORV_TunnelStack : public IORV_SocketStack
{
public:
    static constexpr unsigned kQueueSize = 400;

    CORV_TunnelStack();
    virtual ~CORV_TunnelStack();

    int Receive(unsigned char* buffer, unsigned int size) override;
    int Send(const unsigned char* data, unsigned int len, unsigned short port) override;
    std::shared_ptr<CORV_Event> GetHandle() override { return m_receiveEvent; }
    bool GetEnableLoopback() override { return m_loopback.load(); }
    void SetEnableLoopback(bool enable) override { m_loopback = enable; }
    bool IsSendFull() override;
    bool IsReceiveFull() override;

    bool AddPacketToReceiveQueue(const CORV_TunnelPacket& packet);
    bool GetPacketFromSendQueue(CORV_TunnelPacket& packet);
    std::shared_ptr<CORV_Event> GetSenderEvent() { return m_senderEvent; }
    void Reset();
    unsigned long long GetOversizedDrops() const { return m_receiveQueue.GetOversizedDrops(); }

private:
    std::shared_ptr<CORV_Event> m_senderEvent;
    std::shared_ptr<CORV_Event> m_receiveEvent;
    std::atomic<bool> m_loopback{false};
    CORV_TunnelStackBuffer m_receiveQueue;
    CORV_TunnelStackBuffer m_sendQueue;
};
