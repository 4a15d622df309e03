/*
 * Holds media packets in growable aligned buffers and strings these together into a ring that
 * overwrites its oldest entry when full. The ring's index arithmetic lives in IORV_CircularBuffer,
 * while CORV_CircularBuffer owns the slots and moves the bytes. A put fills the write slot and
 * then commits; a get copies the read slot and then commits. The ring's lock is taken before a
 * slot's own lock, an order that new code has to keep.
 */
#include "ORV_Buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kAlignment = 64;

unsigned char* AllocateAligned(unsigned int size)
{
    // aligned_alloc wants a multiple of the alignment: 100 becomes 128. Widening before the
    // addition keeps sizes near the 32-bit limit from wrapping.
    const std::size_t rounded = (std::size_t(size) + kAlignment - 1) / kAlignment * kAlignment;
    return static_cast<unsigned char*>(std::aligned_alloc(kAlignment, rounded));
}

} // namespace

// -------------------------------------------------------- CORV_DynamicBuffer

CORV_DynamicBuffer::CORV_DynamicBuffer(unsigned int size)
{
    if (size != 0)
        reallocate(size);
}

CORV_DynamicBuffer::CORV_DynamicBuffer(const CORV_DynamicBuffer& other)
{
    // The whole capacity is copied, not just the bytes in use; if the allocation fails, the
    // source's length and stamp are not taken over.
    if (other.m_capacity != 0 && reallocate(other.m_capacity)) {
        std::memcpy(m_data, other.m_data, other.m_capacity);
        m_length = other.m_length;
        m_timestamp = other.m_timestamp;
    }
}

CORV_DynamicBuffer& CORV_DynamicBuffer::operator=(const CORV_DynamicBuffer& other)
{
    if (this == &other)
        return *this;
    // Only the destination is locked, so the caller must keep the source from changing during the
    // copy.
    CORV_AutoLock lock(&m_lock);
    if (m_capacity < other.m_capacity && !reallocate(other.m_capacity))
        return *this;
    if (other.m_capacity != 0)
        std::memcpy(m_data, other.m_data, other.m_capacity);
    // The area never shrinks, but the copy reads as the source does: its
    // capacity may now be below the area allocated.
    m_capacity = other.m_capacity;
    m_length = other.m_length;
    m_timestamp = other.m_timestamp;
    return *this;
}

CORV_DynamicBuffer::~CORV_DynamicBuffer()
{
    std::free(m_data);
}

bool CORV_DynamicBuffer::reallocate(unsigned int size)
{
    // The new area is obtained before the old one is freed, so a failure leaves the buffer as it
    // was. The old bytes are not carried over.
    unsigned char* area = AllocateAligned(size);
    if (!area)
        return false;
    std::free(m_data);
    m_data = area;
    m_capacity = size;
    return true;
}

void CORV_DynamicBuffer::ensureAlloc(unsigned int size)
{
    // Takes no lock itself; ReserveSlots holds the slot's lock around the call.
    if (size > m_capacity)
        reallocate(size);
}

void CORV_DynamicBuffer::ZeroMem()
{
    CORV_AutoLock lock(&m_lock);
    // Only the bytes are cleared; length and time stamp stay as they were.
    if (m_data)
        std::memset(m_data, 0, m_capacity);
}

bool CORV_DynamicBuffer::Write(const unsigned char* data, unsigned int len, long long ts)
{
    CORV_AutoLock lock(&m_lock);
    if (len != 0 && len > m_capacity && !reallocate(len))
        return false;
    if (!m_data || !data)
        return false;
    std::memcpy(m_data, data, len);
    m_length = len;
    m_timestamp = ts;
    return true;
}

bool CORV_DynamicBuffer::Write(const unsigned char* data, unsigned int len, unsigned int offset,
                               long long ts)
{
    CORV_AutoLock lock(&m_lock);
    // Summed in 64 bits to catch overflow: offset 0xFFFFFFF0 plus 0x20 is 0x100000010 and is
    // refused, where 32 bits would wrap to 0x10 and pass.
    const unsigned long long end = static_cast<unsigned long long>(offset) + len;
    if (end > 0xFFFFFFFFull)
        return false;
    if (end > m_capacity && !reallocate(static_cast<unsigned int>(end)))
        return false;
    if (!m_data || !data)
        return false;
    std::memcpy(m_data + offset, data, len);
    m_length = static_cast<unsigned int>(end);
    m_timestamp = ts;
    return true;
}

bool CORV_DynamicBuffer::Read(unsigned char* dst, unsigned int& len, long long& ts)
{
    CORV_AutoLock lock(&m_lock);
    // On entry len is the room in dst, on success the bytes copied. A refused read leaves len and
    // ts untouched.
    if (!dst || len < m_length)
        return false;
    if (m_length != 0)
        std::memcpy(dst, m_data, m_length);
    len = m_length;
    ts = m_timestamp;
    return true;
}

// ------------------------------------------------------- IORV_CircularBuffer

void IORV_CircularBuffer::CommitPut()
{
    const unsigned int capacity = GetCapacity();
    int count = GetCount();
    // When full, the write slot was also the oldest, so the read index steps past it and the count
    // stays. With 3 slots, both indices at 2 wrap to 0.
    if (IsFull())
        m_read = m_read + 1 == capacity ? 0 : m_read + 1;
    else
        m_count.store(++count, std::memory_order_relaxed);
    m_write = m_write + 1 == capacity ? 0 : m_write + 1;
    m_full.store(count == static_cast<int>(capacity), std::memory_order_relaxed);
    m_empty.store(false, std::memory_order_relaxed);
}

void IORV_CircularBuffer::CommitGet()
{
    // The ring must not be empty here, or the count would fall to -1.
    const int count = GetCount();
    m_read = m_read + 1 == GetCapacity() ? 0 : m_read + 1;
    m_empty.store(count == 1, std::memory_order_relaxed);
    m_count.store(count - 1, std::memory_order_relaxed);
    m_full.store(false, std::memory_order_relaxed);
}

void IORV_CircularBuffer::ResetRing(unsigned int capacity)
{
    // Only the bookkeeping is reset; the slots keep their memory for the next packets.
    m_capacity.store(capacity, std::memory_order_relaxed);
    m_read = m_write = 0;
    m_count.store(0, std::memory_order_relaxed);
    m_full.store(false, std::memory_order_relaxed);
    m_empty.store(true, std::memory_order_relaxed);
}

// ------------------------------------------------------- CORV_CircularBuffer

CORV_CircularBuffer::CORV_CircularBuffer(unsigned int n)
    : IORV_CircularBuffer(std::min(n, kMaxSlots))
{
    if (GetCapacity() != 0)
        m_slots = std::make_unique<CORV_DynamicBuffer[]>(GetCapacity());
}

CORV_CircularBuffer::~CORV_CircularBuffer() = default;

bool CORV_CircularBuffer::Resize(unsigned int n)
{
    if (n == 0)
        return false;
    CORV_AutoLock lock(&m_lock);
    const unsigned int slots = std::min(n, kMaxSlots);
    if (slots != GetCapacity()) {
        auto resized = std::make_unique<CORV_DynamicBuffer[]>(slots);
        // The copies carry over the slots' allocated sizes, not queued entries: the reset below
        // empties the ring even when the size is unchanged.
        for (unsigned int i = 0; i < std::min(slots, GetCapacity()); ++i)
            resized[i] = m_slots[i];
        m_slots = std::move(resized);
    }
    ResetRing(slots);
    return true;
}

void CORV_CircularBuffer::ReserveSlots(unsigned int len)
{
    CORV_AutoLock lock(&m_lock);
    for (unsigned int i = 0; i < GetCapacity(); ++i) {
        CORV_AutoLock slotLock(&m_slots[i].Lock());
        m_slots[i].ensureAlloc(len);
    }
}

long long CORV_CircularBuffer::GetFirstTimestamp()
{
    CORV_AutoLock lock(&m_lock);
    // 0 can mean an empty ring or a genuine stamp of 0, so a caller that must tell them apart
    // checks IsEmpty first, as the movie sender does.
    if (IsEmpty() || GetCapacity() == 0)
        return 0;
    return m_slots[ReadIndex()].GetTimestamp();
}

bool CORV_CircularBuffer::PutData(const unsigned char* data, unsigned int len, long long ts)
{
    if (!data)
        return false;
    CORV_AutoLock lock(&m_lock);
    if (GetCapacity() == 0)
        return false;
    // The commit comes only after a successful write, so a failed allocation adds no entry.
    if (!m_slots[WriteIndex()].Write(data, len, ts))
        return false;
    CommitPut();
    return true;
}

bool CORV_CircularBuffer::PutData(const CORV_DynamicBuffer& buffer)
{
    CORV_AutoLock lock(&m_lock);
    if (GetCapacity() == 0)
        return false;
    m_slots[WriteIndex()] = buffer;
    CommitPut();
    return true;
}

void CORV_CircularBuffer::takeOldest()
{
    CommitGet();
    // A drained ring starts again at slot 0, so a lightly filled one keeps reusing the first
    // slots, whose memory is already allocated.
    if (IsEmpty())
        ResetRing(GetCapacity());
}

bool CORV_CircularBuffer::GetData(unsigned char* dst, unsigned int& len, long long& ts)
{
    if (!dst)
        return false;
    CORV_AutoLock lock(&m_lock);
    if (IsEmpty())
        return false;
    // The head is removed even when dst is too small, so one oversized packet cannot block the
    // queue; the caller gets false and that packet is gone.
    const bool copied = m_slots[ReadIndex()].Read(dst, len, ts);
    takeOldest();
    return copied;
}

bool CORV_CircularBuffer::GetData(CORV_DynamicBuffer& out)
{
    CORV_AutoLock lock(&m_lock);
    if (IsEmpty())
        return false;
    // The assignment grows out as needed, so no room has to be given beforehand.
    out = m_slots[ReadIndex()];
    takeOldest();
    return true;
}
