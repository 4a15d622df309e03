// Loads and stores of fixed-width unsigned integers in a given byte order,
// from and to byte pointers of any alignment. Every wire and file format of
// the engine goes through these, never through pointer casts.
#pragma once

#include <cstdint>

namespace orv::bytes {

inline uint16_t LoadBE16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint16_t LoadLE16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

inline uint32_t LoadBE32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint32_t LoadLE32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t LoadBE64(const unsigned char* p) { return uint64_t(LoadBE32(p)) << 32 | LoadBE32(p + 4); }
inline uint64_t LoadLE64(const unsigned char* p) { return LoadLE32(p) | uint64_t(LoadLE32(p + 4)) << 32; }

inline void StoreBE16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void StoreLE16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void StoreBE32(unsigned char* p, uint32_t v)
{
    StoreBE16(p, uint16_t(v >> 16));
    StoreBE16(p + 2, uint16_t(v));
}
inline void StoreLE32(unsigned char* p, uint32_t v)
{
    StoreLE16(p, uint16_t(v));
    StoreLE16(p + 2, uint16_t(v >> 16));
}

inline void StoreBE64(unsigned char* p, uint64_t v)
{
    StoreBE32(p, uint32_t(v >> 32));
    StoreBE32(p + 4, uint32_t(v));
}
inline void StoreLE64(unsigned char* p, uint64_t v)
{
    StoreLE32(p, uint32_t(v));
    StoreLE32(p + 4, uint32_t(v >> 32));
}

} // namespace orv::bytes
