// Loads and stores of fixed-width integers in a given byte order. Wire
// formats of the tunnel and the recordings go through these, never through
// pointer casts.
#pragma once

#include <cstdint>

namespace orv::bytes {

inline uint16_t LoadLE16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint16_t LoadBE16(const unsigned char* p) { return uint16_t((p[0] << 8) | p[1]); }

inline uint32_t LoadLE32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint64_t LoadLE64(const unsigned char* p)
{
    return uint64_t(LoadLE32(p)) | (uint64_t(LoadLE32(p + 4)) << 32);
}

inline void StoreLE16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void StoreBE16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline void StoreLE32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

inline void StoreLE64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

inline void StoreBE64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (56 - 8 * i));
}

} // namespace orv::bytes
