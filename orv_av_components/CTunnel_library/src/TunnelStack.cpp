/*
 * Queues tunnel packets between threads in two rings, one per direction. Each ring guards its
 * slots and indices with one lock and signals an event on every put; the get that empties the ring
 * resets it, so a waiter can sleep until there is work. The stack gives one side raw buffers and
 * the other whole packets.
 */
#include "TunnelStack.h"

#include "ORV_Exception.h"

#include <cstring>

CORV_TunnelStackBuffer::CORV_TunnelStackBuffer(unsigned int n, std::shared_ptr<CORV_Event> event)
    : IORV_CircularBuffer(n), m_event(std::move(event))
{
    if (n == 0)
        ORV_THROW(exc_ORVTunnelStackBuffer, "was not possible create the circular buffer.", -1);
    m_elements = std::make_unique<CORV_TunnelPacket[]>(n);
}

CORV_TunnelStackBuffer::~CORV_TunnelStackBuffer() = default;

// Queued packets are lost with the old array. A size of 0 or the present size changes nothing and
// keeps them.
void CORV_TunnelStackBuffer::Resize(unsigned int n)
{
    CORV_AutoLock guard(&m_lock);
    if (n == 0 || n == GetCapacity())
        return;
    m_elements = std::make_unique<CORV_TunnelPacket[]>(n);
    ResetRing(n);
    if (m_event)
        m_event->Reset();
}

void CORV_TunnelStackBuffer::Reset()
{
    CORV_AutoLock guard(&m_lock);
    ResetRing(GetCapacity());
    if (m_event)
        m_event->Reset();
}

bool CORV_TunnelStackBuffer::PutElement(const unsigned char* data, unsigned int len, unsigned short port,
                                        unsigned char type)
{
    if (!data)
        return false;
    CORV_AutoLock guard(&m_lock);
    m_elements[WriteIndex()].Write(data, len, port, type);
    CommitPut();
    if (m_event)
        m_event->Set();
    return true;
}

bool CORV_TunnelStackBuffer::PutElement(const CORV_TunnelPacket& packet)
{
    CORV_AutoLock guard(&m_lock);
    m_elements[WriteIndex()] << packet;
    CommitPut();
    if (m_event)
        m_event->Set();
    return true;
}

bool CORV_TunnelStackBuffer::Full()
{
    CORV_AutoLock guard(&m_lock);
    return IsFull();
}

// Call with m_lock held and after the last use of the slot. The lock keeps a put from setting the
// event between the empty test and the reset, which would lose its signal.
void CORV_TunnelStackBuffer::afterGet()
{
    CommitGet();
    if (IsEmpty() && m_event)
        m_event->Reset();
}

bool CORV_TunnelStackBuffer::GetElement(unsigned char* dst, unsigned int* len, unsigned short& port, unsigned char& type)
{
    if (!dst || !len)
        return false;
    CORV_AutoLock guard(&m_lock);
    if (IsEmpty())
        return false;
    const CORV_TunnelPacket& element = m_elements[ReadIndex()];
    // On entry *len is the room in dst, on success the packet length. A packet that does not fit
    // is counted and removed: with room for 1000 bytes, one of 1146 left at the head would block
    // every later get of that size.
    if (*len < element.length()) {
        ++m_oversizedDrops;
        afterGet();
        return false;
    }
    if (element.length() && element.data())
        std::memcpy(dst, element.data(), element.length());
    *len = element.length();
    port = element.port();
    type = element.type();
    afterGet();
    return true;
}

bool CORV_TunnelStackBuffer::GetElement(CORV_TunnelPacket& packet)
{
    CORV_AutoLock guard(&m_lock);
    if (IsEmpty())
        return false;
    packet << m_elements[ReadIndex()];
    afterGet();
    return true;
}

// Members are built in declaration order, not in the order listed here, so both events must be
// declared before the queues that copy their pointers.
CORV_TunnelStack::CORV_TunnelStack()
    : m_senderEvent(std::make_shared<CORV_Event>(true)),
      m_receiveEvent(std::make_shared<CORV_Event>(true)),
      m_receiveQueue(kQueueSize, m_receiveEvent),
      m_sendQueue(kQueueSize, m_senderEvent)
{
}

CORV_TunnelStack::~CORV_TunnelStack() = default;

// Gives -1 for a null buffer, and 0 for an empty queue, an oversized packet that was dropped or a
// packet of length 0.
int CORV_TunnelStack::Receive(unsigned char* buffer, unsigned int size)
{
    if (!buffer)
        return -1;
    unsigned int len = size;
    unsigned short port = 0;
    unsigned char type = 0;
    return m_receiveQueue.GetElement(buffer, &len, port, type) ? int(len) : 0;
}

int CORV_TunnelStack::Send(const unsigned char* data, unsigned int len, unsigned short port)
{
    m_sendQueue.PutElement(data, len, port, orv::tunnel::kTypeData);
    return int(len);
}

bool CORV_TunnelStack::IsSendFull()
{
    return m_sendQueue.Full();
}

bool CORV_TunnelStack::IsReceiveFull()
{
    return m_receiveQueue.Full();
}

bool CORV_TunnelStack::AddPacketToReceiveQueue(const CORV_TunnelPacket& packet)
{
    return m_receiveQueue.PutElement(packet);
}

bool CORV_TunnelStack::GetPacketFromSendQueue(CORV_TunnelPacket& packet)
{
    return m_sendQueue.GetElement(packet);
}

// The queues are locked one after the other, so a put can land in the first before the second is
// cleared.
void CORV_TunnelStack::Reset()
{
    m_receiveQueue.Reset();
    m_sendQueue.Reset();
}
