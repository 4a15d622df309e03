// Channel frames, acknowledgements, compression and the frame splitter.
#include "wsp_chan.h"
#include "wsp_frame.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string Hex(const std::string& bytes)
{
    // Maps a nibble value 0 to 15 onto its hex character by indexing.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Each byte is taken as unsigned char because a signed 0xFB would be negative and its shift
    // would index before the digit table. The two bytes 0x01 0xFB come out as "01 FB".
    for (unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string Frame(std::uint32_t flags, std::int32_t type, const std::string& payload)
{
    return wspFrame::Build(flags, type, payload);
}

}  // namespace

TEST(WspFrame, WorkedExamplesComeOutByteForByte)
{
    asio::io_context io;
    TwspChan chan(&io, false);
    // Compression has to be switched off here for the payload to appear literally; the next test
    // leaves the setting alone and sees compressed frames.
    chan.SetCompress(false);
    int sequence = -1;
    // A frame is four little-endian words and then the payload: check word at 0, flags at 4, type
    // at 8, payload length at 12. Here type 0 and length 3 are followed by "abc" as 61 62 63. The
    // packet's first field, 30000, does not show up in the bytes.
    EXPECT_EQ(Hex(chan.buildMessage({30000, "abc", 0, 0}, sequence)),
              "63 29 00 00 00 00 00 00 00 00 00 00 03 00 00 00 61 62 63");
    // Type -2 is stored in two's complement as FE FF FF FF, and an empty payload leaves just the
    // 16 header bytes.
    EXPECT_EQ(Hex(chan.buildMessage({30000, "", -2, 0}, sequence)),
              "01 FB 00 00 00 00 00 00 FE FF FF FF 00 00 00 00");
    const std::string data = Frame(0, 0, "whatever");
    // The reply has type -1 (FF FF FF FF) and length 7 for "WSP_ACK"; nothing of the "whatever"
    // payload is carried over.
    EXPECT_EQ(Hex(wspTips::wspShakeReply(data, "WSP_ACK")),
              "45 2B 00 00 00 00 00 00 FF FF FF FF 07 00 00 00 57 53 50 5F 41 43 4B");
    EXPECT_EQ(chan.buildMessage({0, "ignored", -6, 0}, sequence), "") << "a -6 packet is never written";
    EXPECT_EQ(sequence, -1) << "no sequence numbers outside token mode";
}

TEST(WspFrame, CompressionMarksEveryDataRestartAndDisconnectFrame)
{
    asio::io_context io;
    TwspChan chan(&io, false);
    struct Case {
        std::int32_t type;
        std::string payload;
        bool compressed;
    };
    // Types 0, -4 and -5 are compressed even when the payload is empty, while -2 and -1 go out as
    // they are.
    const std::vector<Case> cases = {
        {0, "hello hello hello", true}, {0, "", true}, {-4, "x", true}, {-5, "", true},
        {-2, "", false}, {-1, "WSP_ACK", false},
    };
    for (const Case& c : cases) {
        int sequence = -1;
        const std::string frame = chan.buildMessage({0, c.payload, c.type, 5}, sequence);
        const std::uint32_t flags = wspFrame::LoadLE32(frame.data() + 4);
        // Bit 31 of the flags word tells the receiver that the payload is a zlib stream.
        EXPECT_EQ((flags & 0x80000000u) != 0, c.compressed) << "type " << c.type;
        // The mask keeps bits 0 to 26, so the compression mark and bits 27 to 30 cannot disturb
        // the comparison with 5.
        EXPECT_EQ(flags & 0x07FFFFFFu, 5u) << "the packet's flags are ORed in";
        const std::string payload = frame.substr(16);
        EXPECT_EQ(c.compressed ? OrvZLib::Decompress(payload) : payload, c.payload);
    }
    int sequence = -1;
    // An empty payload still becomes eight bytes: the zlib header 78 DA, an empty final block 03
    // 00, and the Adler-32 of no data, which is 1, in big-endian order.
    EXPECT_EQ(Hex(chan.buildMessage({0, "", -5, 0}, sequence).substr(16)), "78 DA 03 00 00 00 00 01");
}

// The channel keeps its deflate stream from frame to frame; every payload
// must still be exactly what a fresh zlib stream at level 9 writes.
TEST(WspFrame, KeptCompressionStreamWritesWhatFreshZlibWrites)
{
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(70000, '\0');  // incompressible: its stream spans several output chunks
    for (char& c : noise)
        c = static_cast<char>(random());
    std::string text;
    while (text.size() < 200000)
        text += "5$9$SetBitRate=" + std::to_string(text.size()) + "?tid=-1?vid=-1|";
    // The order matters: "hello" comes first and again after noise, an empty payload and long
    // text, so any state left in the kept stream would change its second result. The last entry
    // uses the length constructor because the literal "\0" would convert to an empty string.
    const std::vector<std::string> payloads = {"hello", noise, "", text, "hello", std::string(1, '\0')};

    asio::io_context io;
    TwspChan chan(&io, false);
    for (const std::string& payload : payloads) {
        // compressBound gives the worst-case output size, so the one-shot call cannot run out of
        // room. The size variable goes in as capacity and comes back as the length written, which
        // the resize below then applies.
        std::string expected(compressBound(static_cast<uLong>(payload.size())), '\0');
        uLongf size = static_cast<uLongf>(expected.size());
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(expected.data()), &size,
                            reinterpret_cast<const Bytef*>(payload.data()), static_cast<uLong>(payload.size()), 9),
                  Z_OK);
        expected.resize(size);
        int sequence = -1;
        const std::string frame = chan.buildMessage({0, payload, 0, 0}, sequence);
        EXPECT_EQ(frame.substr(16), expected) << payload.size() << " bytes";
        // The length field counts the compressed bytes that follow, not the original payload size.
        EXPECT_EQ(wspFrame::LoadLE32(frame.data() + 12), expected.size());
        EXPECT_EQ(frame, Frame(0x80000000u, 0, expected)) << "header and check word";
    }
}

TEST(WspFrame, AcknowledgementEchoesFlagsAndParses)
{
    // 3 << 27 sets bits 27 and 28, so with bit 31 the whole flags word is 0x98000000.
    const std::string data = Frame(0x80000000u | (3u << 27), 0, "payload");
    const std::string ack = wspTips::wspShakeReply(data, "WSP_ACK");
    EXPECT_EQ(wspFrame::LoadLE32(ack.data() + 4), 0x80000000u | (3u << 27)) << "flags echoed, bit 31 kept";
    // Bit 31 is echoed from the data frame, so on an acknowledgement it does not mean that the
    // payload is compressed.
    EXPECT_EQ(ack.substr(16), "WSP_ACK") << "the acknowledgement payload is never compressed";
    // The check word covers everything after itself: an acknowledgement of 16 + 7 = 23 bytes is
    // checked over its last 19.
    EXPECT_EQ(static_cast<std::uint32_t>(wspTips::wspCRCInt(ack.data() + 4, static_cast<int>(ack.size() - 4))),
              wspFrame::LoadLE32(ack.data()));

    const TwspHNDPacket parsed = wspTips::wspShakeXtrack(ack);
    EXPECT_EQ(parsed.FlagsByte, 0);
    EXPECT_EQ(parsed.CheckByte, static_cast<signed char>(ack[0]));
    EXPECT_NE(parsed.Time, 0);
    EXPECT_EQ(parsed.Rest, ack.substr(8));
    // Eight bytes is the shortest input that parses. Seven leave Time at 0, and exactly eight
    // leave nothing for Rest, which starts at byte 8.
    EXPECT_EQ(wspTips::wspShakeXtrack(std::string(7, 'x')).Time, 0);
    const TwspHNDPacket eight = wspTips::wspShakeXtrack(std::string(8, '\xF0'));
    EXPECT_EQ(eight.Rest, "");
    // 0xF0 is 240 unsigned and 240 - 256 = -16 as a signed byte.
    EXPECT_EQ(eight.FlagsByte, -16) << "sign-extended";
    EXPECT_EQ(wspTips::wspCRCInt("", 0), 0);
    EXPECT_TRUE(wspTips::GetOptions(6, 2));
    EXPECT_FALSE(wspTips::GetOptions(4, 3));
}

TEST(WspFrame, SplitterHandlesPiecesRunsAndBadLengths)
{
    const std::string a = Frame(0, 0, "first"), b = Frame(0, -2, ""), c = Frame(0, 0, "third");
    // Two whole frames are followed by 7 bytes of a third, too few even for its 16-byte header.
    std::string stream = a + b + c.substr(0, 7);
    std::size_t offset = 0;
    std::string_view frame;
    ASSERT_EQ(wspFrame::TakeFrame(stream, offset, frame), wspFrame::Split::Frame);
    EXPECT_EQ(frame, a);
    ASSERT_EQ(wspFrame::TakeFrame(stream, offset, frame), wspFrame::Split::Frame);
    EXPECT_EQ(frame, b) << "a header-only frame is 16 bytes";
    EXPECT_EQ(wspFrame::TakeFrame(stream, offset, frame), wspFrame::Split::NeedMore);
    // NeedMore leaves the offset at the start of the partial frame, here 21 + 16 = 37, so the call
    // can be repeated once more bytes arrive.
    EXPECT_EQ(offset, a.size() + b.size());

    // The first two lengths would be negative as signed 32-bit values, and the third is one byte
    // over the 1 MiB limit.
    for (const std::uint32_t length : {0x80000000u, 0xFFFFFFFFu, (1u << 20) + 1}) {
        std::string bad = Frame(0, 0, "");
        // Only the length is patched, so the check word no longer matches. The NeedMore result for
        // the 1 MiB header below shows that the length is judged before the check word could
        // matter.
        wspFrame::StoreLE32(bad.data() + 12, length);
        std::size_t at = 0;
        EXPECT_EQ(wspFrame::TakeFrame(bad, at, frame), wspFrame::Split::Corrupt) << std::hex << length;
    }
    std::string big = Frame(0, 0, "");
    wspFrame::StoreLE32(big.data() + 12, 1u << 20);
    std::size_t at = 0;
    EXPECT_EQ(wspFrame::TakeFrame(big, at, frame), wspFrame::Split::NeedMore) << "exactly 1 MiB is allowed";
}

TEST(WspFrame, ZlibRoundTripsAndRefusesDamageAndBombs)
{
    EXPECT_EQ(Hex(OrvZLib::Compress("", 9)), "78 DA 03 00 00 00 00 01");
    EXPECT_EQ(OrvZLib::Decompress(""), "");
    const std::string text(70000, 'q');
    // 65,539 bytes is the exact limit, so this input must inflate while the 70,000-byte text must
    // not.
    const std::string packed = OrvZLib::Compress(std::string(65539, 'q'), 9);
    EXPECT_EQ(OrvZLib::Decompress(packed), std::string(65539, 'q')) << "the largest message inflates";
    EXPECT_EQ(OrvZLib::Decompress(OrvZLib::Compress(text, 9)), "") << "past 65,539 bytes is a failure";
    // 50 << 20 is 52,428,800 zero bytes, which pack into a small stream but inflate far past the
    // limit.
    EXPECT_EQ(OrvZLib::Decompress(OrvZLib::Compress(std::string(50 << 20, '\0'), 9)), "") << "bomb";
    // Cutting three bytes removes part of the four-byte Adler-32 trailer. The deflate data is
    // whole, yet the result is still refused, and a refusal is an empty string just as an empty
    // message is.
    EXPECT_EQ(OrvZLib::Decompress(packed.substr(0, packed.size() - 3)), "") << "truncated";
    EXPECT_EQ(OrvZLib::Decompress("not zlib at all"), "");
}
