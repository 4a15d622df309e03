/*
 * Converts the file header, record headers and time index of a recording between structs and
 * little-endian bytes. Serialize() and Parse() share the offsets below, so a change there moves a
 * field for reading and writing alike. The functions keep no state and do no I/O: the caller
 * supplies buffers of kSize bytes, or a payload with its length. Versions, kinds and lengths are
 * passed on as read, for the caller to judge.
 */
#include "IVCFormat.h"

#include "ORV_ByteOrder.h"

#include <algorithm>
#include <cstring>

using namespace orv::bytes;

namespace {

constexpr unsigned char kMagic[4] = {'O', 'R', 'V', 'S'};

// Offsets in the file header.
constexpr unsigned kVersionAt = 4;
constexpr unsigned kDurationAt = 8;
constexpr unsigned kIndexOffsetAt = 16;
constexpr unsigned kEndOffsetAt = 24;

// Offsets in a record header.
constexpr unsigned kKindAt = 0;
constexpr unsigned kTimeAt = 4;
constexpr unsigned kValueAt = 8;
constexpr unsigned kLengthAt = 12;

constexpr unsigned kEntrySize = 8;

} // namespace

void ORV_IVCFileHeader::Serialize(unsigned char out[kSize]) const
{
    // Clears the bytes no field covers, 5 to 7 and 12 to 15, so that leftover buffer contents
    // never reach the file.
    std::memset(out, 0, kSize);
    std::memcpy(out, kMagic, sizeof kMagic);
    out[kVersionAt] = version;
    StoreLE32(out + kDurationAt, duration);
    StoreLE64(out + kIndexOffsetAt, indexOffset);
    StoreLE64(out + kEndOffsetAt, endOffset);
}

bool ORV_IVCFileHeader::Parse(const unsigned char in[kSize], ORV_IVCFileHeader& out)
{
    if (std::memcmp(in, kMagic, sizeof kMagic) != 0)
        return false;
    out.version = in[kVersionAt];
    out.duration = LoadLE32(in + kDurationAt);
    out.indexOffset = LoadLE64(in + kIndexOffsetAt);
    out.endOffset = LoadLE64(in + kEndOffsetAt);
    return true;
}

void ORV_IVCPacket::Serialize(unsigned char out[kSize]) const
{
    StoreLE32(out + kKindAt, kind);
    StoreLE32(out + kTimeAt, time);
    StoreLE32(out + kValueAt, uint32_t(value));
    StoreLE32(out + kLengthAt, length);
}

ORV_IVCPacket ORV_IVCPacket::Parse(const unsigned char in[kSize])
{
    ORV_IVCPacket p;
    p.kind = LoadLE32(in + kKindAt);
    p.time = LoadLE32(in + kTimeAt);
    p.value = int32_t(LoadLE32(in + kValueAt));
    p.length = LoadLE32(in + kLengthAt);
    return p;
}

// One entry per slot begun, capped at kMaxEntries: 12000 ms gives 12000 / 5000 + 1 = 3 entries,
// for 0, 5000 and 10000 ms. Duration 0 still gives entry 0.
uint32_t ORV_IVCIndex::EntriesFor(uint32_t duration)
{
    return std::min(duration / kSlotMs, kMaxEntries - 1) + 1;
}

std::vector<unsigned char> ORV_IVCIndex::Encode(const uint64_t* table, uint32_t duration)
{
    const uint32_t entries = EntriesFor(duration);
    std::vector<unsigned char> payload(size_t(entries) * kEntrySize);
    for (uint32_t k = 0; k < entries; ++k)
        StoreLE64(payload.data() + size_t(k) * kEntrySize, table[k]);
    return payload;
}

std::vector<uint64_t> ORV_IVCIndex::Parse(const unsigned char* payload, uint32_t length)
{
    std::vector<uint64_t> entries(length / kEntrySize);
    for (size_t k = 0; k < entries.size(); ++k)
        entries[k] = LoadLE64(payload + k * kEntrySize);
    return entries;
}
