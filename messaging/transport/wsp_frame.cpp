/*
 * Cuts a received byte stream into frames, builds outgoing frames and their acknowledgements, and
 * packs or unpacks payloads with zlib. The builders fill header and payload first and compute the
 * check word last, because it covers everything behind itself. The zlib classes set up their
 * stream on first use and reset it for later payloads, while the static helpers run them once on a
 * temporary. Views handed out point into the caller's or the object's buffer and last only while
 * that buffer stays unchanged.
 */
#include "wsp_frame.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

namespace wspFrame {

// Leaves offset and frame untouched unless a whole frame is present, so the caller can append
// bytes and call again with the same offset.
Split TakeFrame(std::string_view buffer, std::size_t& offset, std::string_view& frame)
{
    // Testing offset first keeps the unsigned subtraction from wrapping to a huge size.
    if (offset > buffer.size() || buffer.size() - offset < kHeaderSize)
        return Split::NeedMore;
    const auto length =
        static_cast<std::int32_t>(LoadLE32(buffer.data() + offset + kLengthOffset));
    // The range is checked before the length is used as a size; a negative value would otherwise
    // convert to an enormous one.
    if (length < 0 || length > kMaxPayload)
        return Split::Corrupt;
    // A length word of 5 gives 21 bytes; with 20 in the buffer the answer is NeedMore, with 21
    // offset advances by 21.
    const std::size_t size = kHeaderSize + static_cast<std::size_t>(length);
    if (buffer.size() - offset < size)
        return Split::NeedMore;
    frame = buffer.substr(offset, size);
    offset += size;
    return Split::Frame;
}

// Must run after flags, type, length and payload are final: a later change to any of them makes
// the check word stale.
static void SealCheck(std::string& frame)
{
    const auto check = static_cast<std::uint32_t>(wspTips::wspCRCInt(
        frame.data() + kFlagsOffset, static_cast<int>(frame.size() - kFlagsOffset)));
    StoreLE32(frame.data() + kCheckOffset, check);
}

void Seal(std::string& frame, std::uint32_t flags, std::int32_t type)
{
    StoreLE32(frame.data() + kFlagsOffset, flags);
    StoreLE32(frame.data() + kTypeOffset, static_cast<std::uint32_t>(type));
    StoreLE32(frame.data() + kLengthOffset, static_cast<std::uint32_t>(frame.size() - kHeaderSize));
    SealCheck(frame);
}

// payload must not view out, which is overwritten before the payload is read.
void BuildInto(std::string& out, std::uint32_t flags, std::int32_t type, std::string_view payload)
{
    out.assign(kHeaderSize, '\0');
    out.append(payload);
    Seal(out, flags, type);
}

std::string Build(std::uint32_t flags, std::int32_t type, std::string_view payload)
{
    std::string frame;
    BuildInto(frame, flags, type, payload);
    return frame;
}

void ShakeReplyInto(std::string& out, std::string_view frame, std::string_view payload)
{
    // Copying the received header carries its flags word, sequence bits included, into the
    // acknowledgement; type, length and check are then replaced. The resize pads with zeros when
    // frame is shorter than a header.
    out.assign(frame.substr(0, kHeaderSize));
    out.resize(kHeaderSize, '\0');
    StoreLE32(out.data() + kTypeOffset, static_cast<std::uint32_t>(kTypeAck));
    StoreLE32(out.data() + kLengthOffset, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    SealCheck(out);
}

}  // namespace wspFrame

namespace wspTips {

std::int64_t iGetTickCount()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// For the bytes 1 and 3 the XOR is 2 and the sum 4, giving 0x0402. Both parts wrap within 8 bits,
// so the result stays within 0 to 0xFFFF.
std::int32_t wspCRCInt(const char* bytes, int len)
{
    unsigned char x = 0;
    unsigned char s = 0;
    for (int i = 0; i < len; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        x ^= b;
        s = static_cast<unsigned char>(s + b);
    }
    return (std::int32_t{s} << 8) | x;
}

std::string wspShakeReply(const std::string& frame, const std::string& payload)
{
    std::string ack;
    wspFrame::ShakeReplyInto(ack, frame, payload);
    return ack;
}

TwspHNDPacket wspShakeXtrack(std::string_view ack)
{
    TwspHNDPacket parsed;
    if (ack.size() < 8)
        return parsed;
    // The signed cast makes a byte of 0x80 come out as -128, not 128.
    parsed.FlagsByte = static_cast<signed char>(ack[4]);
    parsed.CheckByte = static_cast<signed char>(ack[0]);
    parsed.Time = iGetTickCount();
    parsed.Rest = ack.substr(8);
    return parsed;
}

namespace {

constexpr int kKeptLogDepth = 4;
thread_local std::array<LogLine::Texts, kKeptLogDepth> keptLogTexts;
thread_local int logDepth = 0;

}  // namespace

// Depths 0 to 3 use the thread's kept pairs; a fifth nested line allocates its own. Lines must be
// destroyed on the thread that made them, innermost first, or two live lines could share a pair.
LogLine::LogLine()
{
    if (logDepth < kKeptLogDepth) {
        texts_ = &keptLogTexts[static_cast<std::size_t>(logDepth)];
    } else {
        own_ = std::make_unique<Texts>();
        texts_ = own_.get();
    }
    ++logDepth;
    texts_->where.clear();
    texts_->text.clear();
}

LogLine::~LogLine() { --logDepth; }

}  // namespace wspTips

namespace {

// Output is produced at most this many bytes per zlib call.
constexpr std::size_t kChunk = 32768;

}  // namespace

// make_unique zeroes the z_stream, and its null allocator fields tell zlib to use its default
// ones.
OrvDeflater::OrvDeflater(int level) : stream_(std::make_unique<z_stream>()), level_(level) {}

OrvDeflater::~OrvDeflater()
{
    if (ready_)
        deflateEnd(stream_.get());
}

bool OrvDeflater::Compress(std::string_view data, std::string& out)
{
    z_stream& zs = *stream_;
    if (ready_) {
        if (deflateReset(&zs) != Z_OK)
            return false;
    } else {
        if (deflateInit(&zs, level_) != Z_OK)
            return false;
        // Set only after a successful init, so the destructor never ends a stream that was not set
        // up, and a failed init is tried again next time.
        ready_ = true;
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    const std::size_t start = out.size();
    // The bound lets the stream finish without growing out again.
    out.resize(start + deflateBound(&zs, static_cast<uLong>(data.size())));
    std::size_t produced = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (start + produced == out.size())
            out.resize(out.size() + kChunk);
        const std::size_t room = std::min(kChunk, out.size() - start - produced);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + start + produced);
        zs.avail_out = static_cast<uInt>(room);
        // Z_FINISH returns Z_OK while output room runs out before the end, so the loop goes on
        // until Z_STREAM_END or an error.
        rc = deflate(&zs, Z_FINISH);
        produced += room - zs.avail_out;
    }
    // Trims the unused part of the bound, or on failure drops partial output while keeping what
    // the caller already had.
    out.resize(rc == Z_STREAM_END ? start + produced : start);
    return rc == Z_STREAM_END;
}

OrvInflater::OrvInflater() : stream_(std::make_unique<z_stream>()) {}

OrvInflater::~OrvInflater()
{
    if (ready_)
        inflateEnd(stream_.get());
}

bool OrvInflater::Decompress(std::string_view data, std::string_view& out, std::size_t limit)
{
    out = {};
    if (data.empty())
        return false;
    z_stream& zs = *stream_;
    if (ready_) {
        if (inflateReset(&zs) != Z_OK)
            return false;
    } else {
        if (inflateInit(&zs) != Z_OK)
            return false;
        ready_ = true;
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    if (buffer_.empty())
        buffer_.resize(kChunk);
    std::size_t produced = 0;
    int rc = Z_OK;
    // A truncated stream ends with Z_BUF_ERROR (no progress possible).
    while (rc == Z_OK) {
        // The buffer grows only when full and is kept between calls; with the default limit it
        // stops at three chunks, 98304 bytes.
        if (produced == buffer_.size())
            buffer_.resize(buffer_.size() + kChunk);
        const std::size_t room = std::min(kChunk, buffer_.size() - produced);
        zs.next_out = reinterpret_cast<Bytef*>(buffer_.data() + produced);
        zs.avail_out = static_cast<uInt>(room);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;
        // Tested after every chunk, so a small input that expands enormously is stopped at most
        // one chunk past limit.
        if (produced > limit)
            return false;
    }
    if (rc != Z_STREAM_END)
        return false;
    out = std::string_view(buffer_.data(), produced);
    return true;
}

std::string OrvZLib::Compress(const std::string& data, int level)
{
    OrvDeflater deflater(level);
    std::string out;
    // The result can be ignored because out starts empty and a failure restores that length.
    deflater.Compress(data, out);
    return out;
}

std::string OrvZLib::Decompress(const std::string& data)
{
    OrvInflater inflater;
    std::string_view out;
    // The bytes are copied because the view points into inflater, which is destroyed on return.
    return inflater.Decompress(data, out) ? std::string(out) : std::string();
}
