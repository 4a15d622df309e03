// Little-endian loads and stores of the library's binary formats (the
// channel's frame header, NTLM messages).  Byte by byte, so any alignment
// and any host order.
#pragma once

#include <cstdint>

namespace orv_bytes {

inline std::uint16_t LoadLE16(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline std::uint32_t LoadLE32(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
           (std::uint32_t{b[3]} << 24);
}

inline void StoreLE32(void* p, std::uint32_t value)
{
    auto* b = static_cast<unsigned char*>(p);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace orv_bytes
