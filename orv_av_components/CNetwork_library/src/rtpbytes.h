#pragma once
// The serial-number order of RTP sequence numbers and the 64-byte aligned
// byte areas shared by the RTP sources.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orv::rtp {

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
