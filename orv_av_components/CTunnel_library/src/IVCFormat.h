// The ".ivc" recording format: encoding and decoding of its file header,
// record headers and time index. The recorder (CORV_IVCSaver) writes it; the
// session tool reads it and writes repaired copies. Only the bytes live
// here: the file I/O stays with each user.
//
// All numbers are little-endian.
//
//   File header, 32 bytes:
//    0      4   5       8          12      16             24            32
//   +------+---+-------+----------+-------+--------------+--------------+
//   |"ORVS"| 3 | 0 0 0 | duration |   0   | index offset |  end offset  |
//   +------+---+-------+----------+-------+--------------+--------------+
//   duration: ms, u32; offsets: u64 file offsets of the index record and
//   of the end of the file. A recording that was never closed keeps the
//   provisional header: duration 0, index offset 0, end offset all ones.
//
//   Then records, each a 16-byte header and `length` payload bytes:
//    0          4          8          12         16
//   +----------+----------+----------+----------+=============+
//   |   kind   |   time   |  value   |  length  |   payload   |
//   +----------+----------+----------+----------+=============+
//   kind: ORV_IVC_PACKET_TYPE, u32 (readers see it as signed);
//   time: ms since the recording started, u32; value: i32, the tunnel port
//   of a tunnel packet, -1 in the external header and index records.
//
//   Order: one external header record (kind 2) first, tunnel packets and
//   external packets (kinds 0 and 1) as they were saved, and after closing
//   one index record (kind 3) whose payload is the time index:
//   N + 1 u64 file offsets, N = min(duration / 5000, 17279). Entry 0 is the
//   first record after the external header, entry k the first record at or
//   after k x 5000 ms.
#pragma once

#include <cstdint>
#include <vector>

enum ORV_IVC_PACKET_TYPE : uint32_t
{
    ORV_IVC_TUNNEL_PACKET = 0,
    ORV_IVC_EXTERNAL_PACKET = 1,
    ORV_IVC_EXTERNAL_HEADER = 2,
    ORV_IVC_INDEX = 3,
    ORV_IVC_FILE = 4, // reserved for embedded files
};

struct ORV_IVCFileHeader
{
    static constexpr unsigned kSize = 32;
    static constexpr uint8_t kVersion = 3;
    static constexpr uint64_t kOpenEndOffset = ~uint64_t(0);

    uint8_t version = kVersion;
    uint32_t duration = 0;
    uint64_t indexOffset = 0;
    uint64_t endOffset = kOpenEndOffset;

    // The provisional header of a recording that was never closed.
    bool IsProvisional() const { return duration == 0 && indexOffset == 0 && endOffset == kOpenEndOffset; }

    void Serialize(unsigned char out[kSize]) const;
    // False, leaving `out` untouched, when the bytes do not start with the
    // magic; the version is read as it is, for the caller to check.
    static bool Parse(const unsigned char in[kSize], ORV_IVCFileHeader& out);
};

struct ORV_IVCPacket
{
    static constexpr unsigned kSize = 16;
    // The largest tunnel or external payload a reader accepts: a conference
    // message frame is at most 4 + 65535 bytes, a tunnel packet less. A
    // longer length can only come from a damaged or crafted file.
    static constexpr uint32_t kMaxPayload = 1u << 20;

    uint32_t kind = 0;
    uint32_t time = 0;
    int32_t value = 0;
    uint32_t length = 0;

    void Serialize(unsigned char out[kSize]) const;
    static ORV_IVCPacket Parse(const unsigned char in[kSize]);
};

// The time index: one file offset per 5-second slot of the recording.
struct ORV_IVCIndex
{
    static constexpr uint32_t kSlotMs = 5000;
    static constexpr uint32_t kMaxEntries = 17280; // 24 hours

    // Entries written for a recording of this duration (ms).
    static uint32_t EntriesFor(uint32_t duration);
    // The index record's payload: entries 0 to EntriesFor(duration) - 1 of
    // `table`, which holds at least that many.
    static std::vector<unsigned char> Encode(const uint64_t* table, uint32_t duration);
    // The entries of an index record's payload; a partial last entry is
    // ignored.
    static std::vector<uint64_t> Parse(const unsigned char* payload, uint32_t length);
};
