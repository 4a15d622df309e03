// The two datagrams of a DataCast transfer, the data packet's 32-byte header
// and the receiver's 32-byte answer, with the block numbering both ends rely
// on and the path helpers of the file name a transfer carries.
#pragma once

#include <cstdint>
#include <string>

// Data packet header, then the payload (one datagram per packet).
// Integers little-endian; the sender address keeps the network order.
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  0|                    block index (signed)                       |
//  4|                    block count (signed)                       |
//  8|                    block size (signed)                        |
// 12|                    reserved (0)                               |
// 16|                    transfer id (signed 64-bit)                |
// 20|                                                               |
// 24|                    sender IPv4 address, a.b.c.d as a,b,c,d    |
// 28|                    reserved (0)                               |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// 32  payload: data block, or the file name for block count - 1
struct ORV_DataCastHeader {
    static constexpr unsigned kSize = 32;

    int32_t blockIndex = 0;
    int32_t blockCount = 0;
    int32_t blockSize = 0;
    int64_t transferId = 0;
    // The four address bytes as they travel (a.b.c.d is a, b, c, d).
    uint8_t senderAddress[4] = {};

    void Write(unsigned char* out) const;
    // False (and the header untouched) for fewer than kSize bytes.
    bool Read(const unsigned char* data, size_t length);
    // The address as dotted text.
    std::string SenderAddressText() const;
};

// Receiver answer, one 32-byte datagram.
//
//  0  kind (1 byte: 1 missing blocks, 2 transfer complete), 7 reserved bytes
//  8  transfer id (64-bit)
// 16  receiver id (64-bit; kind 2: the receiver's 32-bit user id, else 0)
// 24  first missing block (kind 1)
// 28  last missing block, inclusive, may wrap past count - 1 to 0 (kind 1)
struct ORV_DataCastAnswer {
    static constexpr unsigned kSize = 32;
    static constexpr uint8_t kMissing = 1;
    static constexpr uint8_t kComplete = 2;

    uint8_t kind = 0;
    int64_t transferId = 0;
    int64_t receiverId = 0;
    int32_t firstBlock = 0;
    int32_t lastBlock = 0;

    void Write(unsigned char* out) const;
    bool Read(const unsigned char* data, size_t length);
};

namespace orv::datacast {

// Payload bytes of a full data block.
constexpr int32_t kDefaultBlockSize = 950;
// Largest payload a datagram can carry behind the header.
constexpr int32_t kMaxBlockSize = 65504;
// The most blocks a receiver accepts in one transfer (name block included).
constexpr int32_t kMaxBlockCount = 1 << 26;
// What the name block carries for a path without any "/".
inline constexpr const char* kNoFileName = "NoFileName";

// Blocks of a file: its data blocks plus the name block; 0 when the count
// does not fit a header.
int64_t BlockCount(int64_t fileSize, int32_t blockSize);
// Bytes of data block `index` (0 for the name block or outside the file).
int64_t BlockBytes(int64_t fileSize, int32_t blockSize, int64_t blockCount, int64_t index);
// Where data block `index` starts in the file, in 64 bits.
inline int64_t BlockOffset(int64_t index, int32_t blockSize) { return index * int64_t{blockSize}; }
// The transfer id: the user id in the upper half, the low 32 bits of the
// engine clock (ms) in the lower.
int64_t MakeTransferId(int32_t userId, long long clockMs);

// The text after the last "/" (empty when the path ends with "/");
// "NoFileName" without any "/".
std::string ExtractFilename(const std::string& path);
// The text up to and including the last "/"; "NoFilePath" without any "/".
std::string ExtractDirectory(const std::string& path);
// The carried name as a host may see it: its last "/" component, "" "." and
// ".." becoming "NoFileName". Never used as a path by the engine.
std::string ReportedName(const std::string& carried);

} // namespace orv::datacast
