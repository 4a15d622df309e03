/*
 * Keeps media packets in aligned heap areas and passes them from producer to consumer through an
 * array of slots, each operation under one lock. A put fills the slot at WriteIndex and then calls
 * CommitPut; a get reads the slot at ReadIndex and then calls CommitGet, so a call that returns
 * false does not advance the ring. Slots get their packet on first use and keep its data area
 * afterwards, so later puts that fit need no allocation.
 */
#include "CNetworkBuffer.h"

#include <cstdlib>
#include <cstring>

CORV_Packet::CORV_Packet(unsigned int n)
{
    Allocate(n);
}

CORV_Packet::~CORV_Packet()
{
    std::free(data);
}

bool CORV_Packet::Allocate(unsigned int n)
{
    std::free(data);
    data = nullptr;
    capacity = 0;
    if (n == 0)
        return true;
    // aligned_alloc wants a multiple of the alignment: n = 100 gives 163 / 64 * 64 = 128 bytes,
    // while capacity stays 100. The cast to size_t keeps n + 63 from wrapping for very large n.
    data = static_cast<unsigned char*>(std::aligned_alloc(64, (size_t(n) + 63) / 64 * 64));
    if (!data)
        return false;
    capacity = n;
    return true;
}

CORV_Packet& CORV_Packet::operator<<(const CORV_Packet& src)
{
    if (&src == this)
        return *this;
    if (src.length == 0)
        return *this = src;
    if (capacity < src.length)
        Allocate(src.length);
    const bool copied = data && src.data;
    if (copied)
        std::memcpy(data, src.data, src.length);
    // If the area could not be allocated, length becomes 0, so it does not claim bytes that were
    // not copied.
    length = copied ? src.length : 0;
    timestamp = src.timestamp;
    loss = src.loss;
    payloadType = src.payloadType;
    marker = src.marker;
    return *this;
}

CORV_Packet& CORV_Packet::operator=(const CORV_Packet& src)
{
    if (&src == this)
        return *this;
    if (!data || capacity < src.capacity)
        Allocate(src.capacity);
    // A failed Allocate leaves capacity at 0, so a src of 100 bytes does not fit and length
    // becomes 0.
    const bool fits = src.length <= capacity;
    if (data && src.data && src.length && fits)
        std::memcpy(data, src.data, src.length);
    length = fits ? src.length : 0;
    timestamp = src.timestamp;
    loss = src.loss;
    payloadType = src.payloadType;
    marker = src.marker;
    return *this;
}

CORV_NetworkBuffer::CORV_NetworkBuffer(unsigned int n)
    : IORV_CircularBuffer(n), m_slots(n ? std::make_unique<std::unique_ptr<CORV_Packet>[]>(n) : nullptr)
{
}

CORV_NetworkBuffer::~CORV_NetworkBuffer() = default;

void CORV_NetworkBuffer::Resize(unsigned int n)
{
    CORV_AutoLock guard(&m_lock);
    // An unchanged size keeps the queued packets; a different one destroys them with their slots.
    if (n == GetCapacity())
        return;
    m_slots = n ? std::make_unique<std::unique_ptr<CORV_Packet>[]>(n) : nullptr;
    ResetRing(n);
}

void CORV_NetworkBuffer::Reserve(unsigned int len)
{
    CORV_AutoLock guard(&m_lock);
    for (unsigned int i = 0; i < GetCapacity(); ++i) {
        auto& slot = m_slots[i];
        if (!slot)
            slot = std::make_unique<CORV_Packet>(len);
        else if (slot->capacity < len)
            slot->Allocate(len);
    }
}

bool CORV_NetworkBuffer::PutElement(const unsigned char* src, unsigned int len, unsigned int timestamp,
                                    unsigned char payloadType, bool marker)
{
    CORV_AutoLock guard(&m_lock);
    if (GetCapacity() == 0 || !src)
        return false;
    auto& slot = m_slots[WriteIndex()];
    if (!slot)
        slot = std::make_unique<CORV_Packet>(len);
    CORV_Packet& p = *slot;
    if (!p.data || p.capacity < len) {
        p.Allocate(len);
        p.timestamp = 0;
        p.loss = 0;
        p.payloadType = 0;
        p.marker = false;
    }
    // An empty packet needs no area and is still queued.
    if (len && !p.data)
        return false;
    p.length = len;
    if (len)
        std::memcpy(p.data, src, len);
    p.timestamp = timestamp;
    p.payloadType = payloadType;
    p.marker = marker;
    CommitPut();
    return true;
}

bool CORV_NetworkBuffer::PutElement(const CORV_Packet& packet)
{
    CORV_AutoLock guard(&m_lock);
    if (GetCapacity() == 0)
        return false;
    auto& slot = m_slots[WriteIndex()];
    if (!slot)
        slot = std::make_unique<CORV_Packet>();
    *slot << packet;
    CommitPut();
    return true;
}

bool CORV_NetworkBuffer::GetElement(CORV_Packet& packet)
{
    CORV_AutoLock guard(&m_lock);
    if (GetCapacity() == 0 || IsEmpty())
        return false;
    // The bytes are copied out, so the slot keeps its area for a later put.
    packet << *m_slots[ReadIndex()];
    CommitGet();
    return true;
}

bool CORV_NetworkBuffer::GetElement(unsigned char* dst, unsigned int& len, unsigned int& timestamp, unsigned int& loss,
                                    unsigned char& payloadType, bool& marker)
{
    CORV_AutoLock guard(&m_lock);
    if (GetCapacity() == 0 || IsEmpty())
        return false;
    const CORV_Packet& p = *m_slots[ReadIndex()];
    if (len < p.length)
        return false;
    len = p.length;
    timestamp = unsigned(p.timestamp);
    loss = p.loss;
    payloadType = p.payloadType;
    marker = p.marker;
    // A null dst still takes the packet off the ring and delivers its values without the bytes.
    if (dst && p.length)
        std::memcpy(dst, p.data, p.length);
    CommitGet();
    return true;
}
