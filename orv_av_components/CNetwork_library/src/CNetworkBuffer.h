// The engine's media packet and the ring of such packets between a producing
// and a consuming thread.
#pragma once

#include "ORV_Buffer.h"
#include "ORV_Wait.h"

#include <memory>

// A media packet: a 64-byte aligned data area (size rounded up to 64 bytes;
// the capacity is the size asked for), its valid length and the values that
// travel with it.
class CORV_Packet
{
public:
    CORV_Packet() = default;
    explicit CORV_Packet(unsigned int capacity);
    virtual ~CORV_Packet();

    CORV_Packet(const CORV_Packet&) = delete;

    // The buffer's copy: the area grows only to what src's length needs.
    CORV_Packet& operator<<(const CORV_Packet& src);
    // Full assignment: the area follows src's capacity.
    CORV_Packet& operator=(const CORV_Packet& src);

    // Replaces the data area by one of n bytes (none for 0); contents dropped.
    // False when the allocation failed (the packet then has no area).
    bool Allocate(unsigned int n);

    unsigned char* data = nullptr;
    unsigned int capacity = 0;
    unsigned int length = 0;
    long long timestamp = 0;
    unsigned int loss = 0;
    unsigned char payloadType = 0;
    bool marker = false;
};

// An unbounded-size ring of packets (N given at construction); a put into a
// full ring overwrites the oldest packet. Every operation holds the lock for
// its whole duration, data copies included.
class CORV_NetworkBuffer : public IORV_CircularBuffer
{
public:
    explicit CORV_NetworkBuffer(unsigned int n);
    virtual ~CORV_NetworkBuffer();

    CORV_NetworkBuffer(const CORV_NetworkBuffer&) = delete;
    CORV_NetworkBuffer& operator=(const CORV_NetworkBuffer&) = delete;

    void Resize(unsigned int n);
    // Gives every slot room for len bytes now, so that puts of up to len
    // bytes never allocate.
    void Reserve(unsigned int len);
    bool PutElement(const unsigned char* data, unsigned int len, unsigned int timestamp, unsigned char payloadType,
                    bool marker);
    bool PutElement(const CORV_Packet& packet);
    bool GetElement(CORV_Packet& packet);
    // Takes the oldest packet when len (the caller's room) holds it; a packet
    // too large for the room stays at the head.
    bool GetElement(unsigned char* dst, unsigned int& len, unsigned int& timestamp, unsigned int& loss,
                    unsigned char& payloadType, bool& marker);

private:
    CORV_CriticalSection m_lock;
    std::unique_ptr<std::unique_ptr<CORV_Packet>[]> m_slots;
};
