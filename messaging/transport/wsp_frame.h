// The channel's frame: a 16-byte header of four little-endian 32-bit words
// and a payload, the acknowledgement that answers every frame, zlib
// compression of payloads and the transport's millisecond clock.
//
//   bytes  0-3   check   bits 0-7 XOR, bits 8-15 sum mod 256 of bytes 4..end
//   bytes  4-7   flags   bit 31 compressed, bits 27-30 sequence (token mode),
//                        bits 0-26 the packet's own flags
//   bytes  8-11  type    signed (0 data, -1 ack, -2 ping, -4 restart, -5 disconnect)
//   bytes 12-15  length  signed payload length after compression
//   bytes 16..   payload
#pragma once

#include "byte_order.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace wspFrame {

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kCheckOffset = 0;
inline constexpr std::size_t kFlagsOffset = 4;
inline constexpr std::size_t kTypeOffset = 8;
inline constexpr std::size_t kLengthOffset = 12;

inline constexpr std::int32_t kTypeData = 0;
inline constexpr std::int32_t kTypeAck = -1;
inline constexpr std::int32_t kTypePing = -2;
inline constexpr std::int32_t kTypeRestart = -4;
inline constexpr std::int32_t kTypeDisconnect = -5;
inline constexpr std::int32_t kTypeNone = -6;  // never written

inline constexpr std::uint32_t kCompressedBit = 0x80000000u;
inline constexpr std::uint32_t kSequenceMask = 0x78000000u;
inline constexpr int kSequenceShift = 27;
inline constexpr std::uint32_t kPacketFlagsMask = 0x07FFFFFFu;

inline constexpr std::size_t kTokenSize = 32;
inline constexpr char kAckPayload[] = "WSP_ACK";

// A length word above this is treated like a negative one: the stream is
// corrupt, and no peer of ours sends frames this large.
inline constexpr std::int64_t kMaxPayload = 1 << 20;
// Inflating a payload stops here; a conference message frame is at most
// 65,539 bytes (four-byte header and 65,535 body bytes).
inline constexpr std::size_t kMaxInflated = 65539;

using orv_bytes::LoadLE32;
using orv_bytes::StoreLE32;

// Result of taking one frame off the front of a byte stream.
enum class Split {
    Frame,     // a complete frame was taken
    NeedMore,  // not enough bytes yet
    Corrupt,   // negative or oversized length word
};

// Takes the frame that begins at offset of buffer; on Frame, frame views it
// and offset moves past it.
Split TakeFrame(std::string_view buffer, std::size_t& offset, std::string_view& frame);

// Builds a complete frame with its check word.
std::string Build(std::uint32_t flags, std::int32_t type, std::string_view payload);

// The same frame written over out, whose storage is kept for the next one.
void BuildInto(std::string& out, std::uint32_t flags, std::int32_t type, std::string_view payload);

// Completes a frame whose payload already follows a header-sized gap at the
// start of frame: fills the header and the check word.
void Seal(std::string& frame, std::uint32_t flags, std::int32_t type);

// The acknowledgement of frame carrying payload, written over out.
void ShakeReplyInto(std::string& out, std::string_view frame, std::string_view payload);

}  // namespace wspFrame

// The parsed acknowledgement, passed with every acknowledgement outcome.
struct TwspHNDPacket {
    std::int32_t FlagsByte = 0;  // byte 4, sign-extended
    std::int32_t CheckByte = 0;  // byte 0, sign-extended
    std::int64_t Time = 0;       // iGetTickCount when it was parsed
    std::string Rest;            // bytes 8 to the end
};

namespace wspTips {

// Milliseconds of a monotonic clock: every transport time-out is a
// difference of two of these values, and no peer ever sees one, so a clock
// set back or forward moves no deadline.
std::int64_t iGetTickCount();

// The check word of len bytes: (sum mod 256) << 8 | XOR.
std::int32_t wspCRCInt(const char* bytes, int len);

// The acknowledgement of frame (a received frame, normally at least 16
// bytes) carrying payload.
std::string wspShakeReply(const std::string& frame, const std::string& payload);

// The parsed acknowledgement; empty for fewer than 8 bytes.
TwspHNDPacket wspShakeXtrack(std::string_view ack);

inline bool GetOptions(int options, int mask) { return (options & mask) != 0; }

// The two texts of one log line (where, and what), kept per thread and per
// nesting depth: lines written for every message cost no allocation once
// the texts have grown. A log handler that logs again gets the next pair.
class LogLine {
public:
    struct Texts {
        std::string where;
        std::string text;
    };

    LogLine();
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    std::string& where() { return texts_->where; }
    std::string& text() { return texts_->text; }

private:
    Texts* texts_;
    std::unique_ptr<Texts> own_;  // nested deeper than the kept pairs
};

}  // namespace wspTips

struct z_stream_s;

// A deflate stream kept for many payloads: each payload still becomes one
// complete zlib stream of its own, but between payloads the stream is reset
// rather than freed, so its memory is not handed back and faulted in again.
class OrvDeflater {
public:
    explicit OrvDeflater(int level);
    ~OrvDeflater();
    OrvDeflater(const OrvDeflater&) = delete;
    OrvDeflater& operator=(const OrvDeflater&) = delete;

    // Appends the zlib stream of data to out; on failure out keeps its
    // length and the result is false. Never throws for a zlib failure.
    bool Compress(std::string_view data, std::string& out);

private:
    std::unique_ptr<z_stream_s> stream_;
    int level_;
    bool ready_ = false;
};

// The inflating side, kept the same way, with its output buffer.
class OrvInflater {
public:
    OrvInflater();
    ~OrvInflater();
    OrvInflater(const OrvInflater&) = delete;
    OrvInflater& operator=(const OrvInflater&) = delete;

    // The inflated bytes of one complete zlib stream, valid until the next
    // call; false when data is empty, corrupt, truncated or inflates past
    // limit.
    bool Decompress(std::string_view data, std::string_view& out, std::size_t limit = wspFrame::kMaxInflated);

private:
    std::unique_ptr<z_stream_s> stream_;
    std::string buffer_;
    bool ready_ = false;
};

// zlib-format compression of channel payloads; an empty result on any
// failure, never an exception.
class OrvZLib {
public:
    static std::string Compress(const std::string& data, int level);
    // The inflated bytes, or empty when the stream is corrupt, truncated or
    // would inflate past wspFrame::kMaxInflated.
    static std::string Decompress(const std::string& data);
};
