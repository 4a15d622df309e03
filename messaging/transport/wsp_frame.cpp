#include "wsp_frame.h"

#include <zlib.h>

#include <chrono>
#include <cstring>

namespace wspFrame {

Split TakeFrame(std::string_view buffer, std::size_t& offset, std::string_view& frame)
{
    if (offset > buffer.size() || buffer.size() - offset < kHeaderSize)
        return Split::NeedMore;
    const auto length =
        static_cast<std::int32_t>(LoadLE32(buffer.data() + offset + kLengthOffset));
    if (length < 0 || length > kMaxPayload)
        return Split::Corrupt;
    const std::size_t size = kHeaderSize + static_cast<std::size_t>(length);
    if (buffer.size() - offset < size)
        return Split::NeedMore;
    frame = buffer.substr(offset, size);
    offset += size;
    return Split::Frame;
}

static void Seal(std::string& frame)
{
    const auto check = static_cast<std::uint32_t>(wspTips::wspCRCInt(
        frame.data() + kFlagsOffset, static_cast<int>(frame.size() - kFlagsOffset)));
    StoreLE32(frame.data() + kCheckOffset, check);
}

std::string Build(std::uint32_t flags, std::int32_t type, std::string_view payload)
{
    std::string frame(kHeaderSize, '\0');
    StoreLE32(frame.data() + kFlagsOffset, flags);
    StoreLE32(frame.data() + kTypeOffset, static_cast<std::uint32_t>(type));
    StoreLE32(frame.data() + kLengthOffset, static_cast<std::uint32_t>(payload.size()));
    frame.append(payload);
    Seal(frame);
    return frame;
}

}  // namespace wspFrame

namespace wspTips {

std::int64_t iGetTickCount()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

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
    using namespace wspFrame;
    std::string ack = frame.substr(0, kHeaderSize);
    ack.resize(kHeaderSize, '\0');
    StoreLE32(ack.data() + kTypeOffset, static_cast<std::uint32_t>(kTypeAck));
    StoreLE32(ack.data() + kLengthOffset, static_cast<std::uint32_t>(payload.size()));
    ack += payload;
    Seal(ack);
    return ack;
}

TwspHNDPacket wspShakeXtrack(const std::string& ack)
{
    TwspHNDPacket parsed;
    if (ack.size() < 8)
        return parsed;
    parsed.FlagsByte = static_cast<signed char>(ack[4]);
    parsed.CheckByte = static_cast<signed char>(ack[0]);
    parsed.Time = iGetTickCount();
    parsed.Rest = ack.substr(8);
    return parsed;
}

}  // namespace wspTips

namespace {

constexpr std::size_t kChunk = 32768;

// Runs a deflate or inflate stream over its whole input, appending up to
// kChunk bytes per call while it returns Z_OK; the final return code, or
// Z_DATA_ERROR once the output passes limit.
template <class Step>
int Drain(z_stream& zs, Step step, std::string& out, std::size_t limit)
{
    int rc = Z_OK;
    char chunk[kChunk];
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = kChunk;
        rc = step(&zs);
        out.append(chunk, kChunk - zs.avail_out);
        if (out.size() > limit)
            return Z_DATA_ERROR;
    }
    return rc;
}

}  // namespace

std::string OrvZLib::Compress(const std::string& data, int level)
{
    z_stream zs{};
    if (deflateInit(&zs, level) != Z_OK)
        return {};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    const int rc = Drain(zs, [](z_streamp s) { return deflate(s, Z_FINISH); }, out, std::string::npos);
    deflateEnd(&zs);
    return rc == Z_STREAM_END ? out : std::string();
}

std::string OrvZLib::Decompress(const std::string& data)
{
    if (data.empty())
        return {};
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return {};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    // A truncated stream ends with Z_BUF_ERROR (no progress possible).
    const int rc = Drain(zs, [](z_streamp s) { return inflate(s, Z_NO_FLUSH); }, out, wspFrame::kMaxInflated);
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : std::string();
}
