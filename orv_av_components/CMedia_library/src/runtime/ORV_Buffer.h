// Media buffers: the locked, 64-byte-aligned byte buffer and the bounded ring
// of such buffers, with the ring bookkeeping that the engine's other rings
// (network packets, tunnel stacks, recording queue) share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ORV_Wait.h"

// A byte area that only grows (64-byte aligned, its allocation rounded up to
// a multiple of 64), a length of valid bytes from the start and a timestamp.
// Writers and Read take the buffer's lock; the plain getters do not, so a
// buffer shared between threads is read through Read or under its owner's lock.
class alignas(64) CORV_DynamicBuffer {
public:
    CORV_DynamicBuffer() = default;
    // Size 0 or a failed allocation leaves the buffer empty.
    explicit CORV_DynamicBuffer(unsigned int size);
    CORV_DynamicBuffer(const CORV_DynamicBuffer& other);
    // Locks the destination only: the source must not be written meanwhile.
    CORV_DynamicBuffer& operator=(const CORV_DynamicBuffer& other);
    virtual ~CORV_DynamicBuffer();

    // Grows to size bytes when smaller; the contents are not kept.
    void ensureAlloc(unsigned int size);

    unsigned char* GetPtr() const { return m_data; }
    unsigned int GetSize() const { return m_capacity; }
    unsigned int GetLength() const { return m_length; }
    long long GetTimestamp() const { return m_timestamp; }

    void ZeroMem();
    // Copies len bytes to the start (growing the area when needed; earlier
    // contents are not kept). False when nothing could be written.
    bool Write(const unsigned char* data, unsigned int len, long long ts);
    // Copies len bytes at offset; the length becomes offset + len.
    bool Write(const unsigned char* data, unsigned int len, unsigned int offset, long long ts);
    // len is the caller's room on entry and the length copied on return. When
    // the room is too small nothing changes and the answer is false.
    bool Read(unsigned char* dst, unsigned int& len, long long& ts);
    // Lets fill(area) write len bytes in place (the area grows when needed;
    // earlier contents are not kept); when it answers true the length and
    // timestamp become len and ts.
    template <typename Fill>
    bool WriteInPlace(unsigned int len, long long ts, Fill&& fill)
    {
        CORV_AutoLock lock(&m_lock);
        if (len > m_capacity && !reallocate(len))
            return false;
        if (!m_data || !fill(m_data))
            return false;
        m_length = len;
        m_timestamp = ts;
        return true;
    }

    // For the rings, which copy an element in and out under its lock.
    CORV_CriticalSection& Lock() { return m_lock; }

private:
    // Replaces the area by one of size bytes; false (and unchanged) on failure.
    bool reallocate(unsigned int size);

    CORV_CriticalSection m_lock;
    long long m_timestamp = 0;
    unsigned char* m_data = nullptr;
    unsigned int m_capacity = 0; // bytes asked for, not the rounded allocation
    unsigned int m_length = 0;
};

// Ring bookkeeping shared by every ring of the engine: read and write indexes,
// count and flags, with the put and get rules. A put into a full ring
// overwrites the oldest element; nothing ever blocks. The derived ring owns
// the slots and the lock, and calls these under that lock.
class IORV_CircularBuffer {
public:
    // Readable from any thread without the ring's lock (a producer waits on
    // IsFull while the consumer takes elements); a value read so may be
    // outdated at once.
    unsigned int GetCapacity() const { return m_capacity.load(std::memory_order_relaxed); }
    int GetCount() const { return m_count.load(std::memory_order_relaxed); }
    bool IsFull() const { return m_full.load(std::memory_order_relaxed); }
    bool IsEmpty() const { return m_empty.load(std::memory_order_relaxed); }

protected:
    explicit IORV_CircularBuffer(unsigned int capacity) : m_capacity(capacity) {}
    ~IORV_CircularBuffer() = default;

    // Slot that the next put fills, and slot of the oldest element.
    unsigned int WriteIndex() const { return m_write; }
    unsigned int ReadIndex() const { return m_read; }
    // After slot WriteIndex() has been written.
    void CommitPut();
    // After slot ReadIndex() has been read (or dropped); the ring is not empty.
    void CommitGet();
    // Empties the ring, which now has capacity slots.
    void ResetRing(unsigned int capacity);

private:
    // Written only under the derived ring's lock.
    std::atomic<unsigned int> m_capacity;
    // The consumer's index and the producer's side sit on separate cache lines.
    alignas(64) unsigned int m_read = 0;
    alignas(64) unsigned int m_write = 0;
    std::atomic<int> m_count{0};
    std::atomic<bool> m_full{false};
    std::atomic<bool> m_empty{true};
};

// A queue of at most 50 dynamic buffers between a producing and a consuming
// thread. Slots and their data areas are allocated once and reused.
// Lock order: the ring's lock, then a slot's lock.
class CORV_CircularBuffer : public IORV_CircularBuffer {
public:
    static constexpr unsigned int kMaxSlots = 50;

    explicit CORV_CircularBuffer(unsigned int n);
    virtual ~CORV_CircularBuffer();
    CORV_CircularBuffer(const CORV_CircularBuffer&) = delete;
    CORV_CircularBuffer& operator=(const CORV_CircularBuffer&) = delete;

    // Keeps min(n, 50) slots and empties the ring; n = 0 is refused.
    bool Resize(unsigned int n);
    // Gives every slot an area of at least len bytes now, so that puts of
    // up to len bytes never allocate.
    void ReserveSlots(unsigned int len);
    // Timestamp of the oldest element; 0 when there is none.
    long long GetFirstTimestamp();

    bool PutData(const unsigned char* data, unsigned int len, long long ts);
    bool PutData(const CORV_DynamicBuffer& buffer);
    // Puts an element of len bytes that fill(area) writes in place of a copy
    // (answering whether it did). A full ring drops its oldest element first,
    // whose slot is the one written, even when fill then fails.
    template <typename Fill>
    bool PutInPlace(unsigned int len, long long ts, Fill&& fill)
    {
        CORV_AutoLock lock(&m_lock);
        if (GetCapacity() == 0)
            return false;
        if (IsFull())
            CommitGet();
        if (!m_slots[WriteIndex()].WriteInPlace(len, ts, fill))
            return false;
        CommitPut();
        return true;
    }
    // Takes the oldest element. An element larger than the caller's room is
    // dropped: consumed without being copied, and the answer is false.
    // A ring emptied so starts again at its first slot: while the consumer
    // keeps up, one slot is written and read, warm in the cache.
    bool GetData(unsigned char* dst, unsigned int& len, long long& ts);
    bool GetData(CORV_DynamicBuffer& out);

private:
    // Under the lock: the oldest element was read or dropped.
    void takeOldest();

    CORV_CriticalSection m_lock;
    std::unique_ptr<CORV_DynamicBuffer[]> m_slots;
};
