#pragma once
// Byte-order helpers and the 64-byte aligned byte areas shared by the RTP
// sources. Every multi-byte field of RTP travels big-endian; the FEC mask is
// the one little-endian field.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orv::rtp {

inline uint16_t LoadBE16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadBE32(const unsigned char* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint16_t LoadLE16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void StoreBE16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void StoreBE32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
inline void StoreLE16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Serial-number order of 16-bit sequence numbers: true when a comes after b
// within half the number space, so 0 follows 65535.
inline bool SequenceAfter(uint16_t a, uint16_t b) { return a != b && static_cast<uint16_t>(a - b) < 0x8000; }

// A byte area allocated 64-byte aligned with its size rounded up to a
// multiple of 64. It only grows, so reusing one costs no allocation.
class AlignedBytes {
public:
    AlignedBytes() = default;
    AlignedBytes(const AlignedBytes&) = delete;
    AlignedBytes& operator=(const AlignedBytes&) = delete;
    AlignedBytes(AlignedBytes&& o) noexcept : data_(std::exchange(o.data_, nullptr)), capacity_(std::exchange(o.capacity_, 0)) {}
    AlignedBytes& operator=(AlignedBytes&& o) noexcept
    {
        if (this != &o) {
            std::free(data_);
            data_ = std::exchange(o.data_, nullptr);
            capacity_ = std::exchange(o.capacity_, 0);
        }
        return *this;
    }
    ~AlignedBytes() { std::free(data_); }

    // Makes room for at least n bytes (contents are not kept when it grows);
    // false when the allocation fails, leaving the old area in place.
    bool Reserve(size_t n)
    {
        if (n <= capacity_ && data_)
            return true;
        const size_t rounded = (n + 63) & ~size_t{63};
        void* p = std::aligned_alloc(64, rounded ? rounded : 64);
        if (!p)
            return false;
        std::free(data_);
        data_ = static_cast<unsigned char*>(p);
        capacity_ = rounded ? rounded : 64;
        return true;
    }
    unsigned char* data() const { return data_; }
    size_t capacity() const { return capacity_; }

private:
    unsigned char* data_ = nullptr;
    size_t capacity_ = 0;
};

} // namespace orv::rtp
