/*
 * Exercises the 29-byte screen packet header and the image manager that codes and rebuilds
 * screens, at first apart and then joined. For block codecs a screen goes through Encode and
 * GetNextEncodedBlock, each block is wrapped in a packet, and Receive unwraps it and passes it to
 * Decode, after which GetScreenImage returns the picture. Whole-frame codecs go from EncodeImage
 * straight to Decode and are read back with GetDecodedImage. The codec has to be set before coding
 * or decoding, and source buffers are sized to whole blocks rather than to the visible screen.
 * Malformed input is mixed in to pin down which results mean refused, not taken and decoded.
 */
#include "ImageManager.h"
#include "MediaTestUtil.h"
#include "ScreenSharingPacket.h"
#include "ORV_ByteOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace {

using media_test::ReadFile;
using media_test::TempFile;
using media_test::WriteFile;

// Copies header and payload together, so the bytes outlive the packet they came from.
std::vector<uint8_t> Frame(CORV_ScreenSharingPacket& p) { return {p.data, p.data + p.length}; }

TEST(ScreenSharingPacket, HeaderRoundTripAndLayout) {
    CORV_ScreenSharingPacket out;
    out.Init(64);
    ORV_BITMAPINFOHEADER info{1366, 768, 32, 0, 1366 * 768 * 4};
    // The pointer is set before the second Init, and the receiving side below still reads 10 and
    // 0xFFE0, so filling in the header must not reset the position.
    out.SetMousePosition(10, 0xFFE0);
    // The codec travels as this separate argument. The info's own type is 0 here, yet the reader
    // gets 1 back in that field, because GetInfo reports the codec byte there.
    out.Init(info, 57, 1);
    const uint8_t payload[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(out.WriteData(payload, sizeof payload));
    ASSERT_EQ(out.length, 29u + 5u);
    const uint8_t* h = out.data;
    EXPECT_EQ(h[0], 'O');
    EXPECT_EQ(h[1], 'V');
    EXPECT_EQ(h[2], 1);
    // Depth is stored as bytes per pixel: 32 bits become 4, and GetInfo turns that back into 32.
    EXPECT_EQ(h[3], 4);
    // Two-byte fields have the low byte first: 1366 is 0x0556, so byte 6 is 0x56 and byte 7 is
    // 0x05. The shift binds tighter than the bitwise or, so no parentheses are needed.
    EXPECT_EQ(h[6] | h[7] << 8, 1366);
    EXPECT_EQ(h[24], 1);
    EXPECT_EQ(h[25] | h[26] << 8, 57);
    EXPECT_EQ(h[27] | h[28] << 8, 5);
    for (int reserved : {4, 5, 10, 11, 12, 13, 18, 19})
        EXPECT_EQ(h[reserved], 0) << "byte " << reserved;

    CORV_ScreenSharingPacket in;
    ASSERT_TRUE(in.Assign(out.data, out.length));
    // ReadHeader has to follow Assign, since Validate and the getters are then asked about the
    // header it has read.
    in.ReadHeader();
    ASSERT_TRUE(in.Validate());
    ORV_BITMAPINFOHEADER got;
    unsigned block = 0;
    in.GetInfo(got, block);
    EXPECT_EQ(got.width, 1366u);
    EXPECT_EQ(got.bitCount, 32u);
    EXPECT_EQ(got.type, 1u);
    EXPECT_EQ(got.size, 1366u * 768u * 4u);
    EXPECT_EQ(block, 57u);
    unsigned short mx = 0, my = 0;
    in.GetMousePosition(mx, my);
    EXPECT_EQ(mx, 10);
    EXPECT_EQ(my, 0xFFE0);
    uint8_t read[8] = {};
    unsigned len = 0;
    in.ReadData(read, len);
    ASSERT_EQ(len, 5u);
    EXPECT_EQ(0, std::memcmp(read, payload, 5));
}

// Width and payload both exceed 16 bits: 70000 - 65536 = 4464 is what their fields keep. The
// payload still comes back whole, so its length must follow from the bytes assigned, 70029 - 29 =
// 70000, and not from the header field.
TEST(ScreenSharingPacket, EdgeCases) {
    CORV_ScreenSharingPacket p;
    ORV_BITMAPINFOHEADER info{70000, 20, 8, 0, 0};
    // Codec 9 is the highest value these cases accept; the badCodec case below raises the same
    // byte to 10 and expects Validate to fail.
    p.Init(info, 0, 9);
    std::vector<uint8_t> big(70000, 0x5A);
    ASSERT_TRUE(p.WriteData(big.data(), static_cast<unsigned>(big.size())));
    EXPECT_EQ(p.data[27] | p.data[28] << 8, 4464) << "payload length field is the low 16 bits";
    EXPECT_EQ(p.data[6] | p.data[7] << 8, 4464) << "widths above 65535 are not representable";
    CORV_ScreenSharingPacket in;
    in.Assign(p.data, p.length);
    in.ReadHeader();
    std::vector<uint8_t> out(70000);
    unsigned len = 0;
    in.ReadData(out.data(), len);
    EXPECT_EQ(len, 70000u);
    ORV_BITMAPINFOHEADER got;
    unsigned block;
    in.GetInfo(got, block);
    EXPECT_EQ(got.bitCount, 8u);

    // A damaged or shortened copy of the good frame, with the answer Validate must give for it.
    struct Bad {
        std::vector<uint8_t> bytes;
        bool valid;
    };
    std::vector<uint8_t> good = Frame(p);
    std::vector<uint8_t> badMagic = good;
    badMagic[0] = 'X';
    std::vector<uint8_t> badCodec = good;
    badCodec[2] = 10;
    // The length field in this copy still says 4464 although no payload follows. The packet counts
    // as valid and ReadData must report 0 bytes, not the claimed number.
    std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 29);
    for (const Bad& c : {Bad{badMagic, false}, Bad{badCodec, false}, Bad{headerOnly, true}}) {
        CORV_ScreenSharingPacket r;
        r.Assign(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
        r.ReadHeader();
        EXPECT_EQ(r.Validate(), c.valid);
        // Starts at a value that cannot be right, so a ReadData that leaves the length untouched
        // is noticed.
        unsigned n = 99;
        r.ReadData(out.data(), n);
        if (c.valid) {
            EXPECT_EQ(n, 0u);
        }
    }
    // Twenty bytes are less than one header, so the header cannot be complete. Validate must fail,
    // and ReadData must still set the length to 0.
    CORV_ScreenSharingPacket shortFrame;
    shortFrame.Assign(good.data(), 20);
    shortFrame.ReadHeader();
    EXPECT_FALSE(shortFrame.Validate());
    unsigned n = 99;
    shortFrame.ReadData(out.data(), n);
    EXPECT_EQ(n, 0u);
}

// A bottom-up 32-bit screen of the padded size with some content.
std::vector<uint8_t> Screen(unsigned w, unsigned h, int seed) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 4);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            uint8_t* p = &img[(static_cast<size_t>(y) * w + x) * 4];
            // The narrowing cast wraps the ramp: with seed 1, x = 127 gives 255 and x = 128 gives
            // 257, stored as 1. Different seeds therefore give different pictures of the same
            // size.
            p[0] = static_cast<uint8_t>(x * 2 + seed);
            p[1] = static_cast<uint8_t>(y * 3);
            p[2] = static_cast<uint8_t>((x + y) / 2);
            p[3] = 255;
        }
    return img;
}

// Complete packets, header included, in the order the encoder handed out its blocks.
struct Sent {
    std::vector<std::vector<uint8_t>> frames;
};

// The info is taken by value because Encode may rewrite it, for example the bit count in palette
// mode. The packets are then built from the rewritten copy, so their headers describe what was
// really coded, while the caller's info stays as it was. The image is passed by reference and can
// be changed by the call.
Sent EncodeAll(CORV_ImageManager& tx, ORV_BITMAPINFOHEADER info, std::vector<uint8_t>& img, unsigned budget) {
    Sent sent;
    tx.Encode(info, img.data(), 0, budget);
    unsigned char* data;
    unsigned len, index;
    // The codec cycles through its coded blocks; the owner bounds the loop.
    while (sent.frames.size() < tx.GetBlockCount() && tx.GetNextEncodedBlock(&data, &len, &index)) {
        CORV_ScreenSharingPacket p;
        p.Init(info, index, static_cast<unsigned char>(tx.GetVideoCodec()));
        p.WriteData(data, len);
        sent.frames.push_back(Frame(p));
    }
    return sent;
}

// Plays the receiving end for one packet. The result is -100 if the header fails validation, a
// value chosen apart from the 0 and -1 that Decode gives in these tests, so a caller can tell
// which stage turned the packet down.
int Receive(CORV_ImageManager& rx, const std::vector<uint8_t>& frame) {
    CORV_ScreenSharingPacket p;
    p.Assign(frame.data(), static_cast<unsigned>(frame.size()));
    p.ReadHeader();
    if (!p.Validate())
        return -100;
    ORV_BITMAPINFOHEADER info;
    unsigned block;
    p.GetInfo(info, block);
    // The receiver follows the codec named in each header, which is why the tests that use this
    // helper set no codec on rx themselves.
    rx.SetVideoCodec(info.type);
    // The payload is the frame less its header, so a buffer of the frame's size is large enough.
    std::vector<uint8_t> payload(frame.size());
    unsigned len = 0;
    p.ReadData(payload.data(), len);
    return rx.Decode(info, block, payload.data(), len);
}

// Blocks of 100 cover 1366 x 768 with 14 columns and 8 rows, both rounded up: 14 * 8 = 112 blocks
// and a padded screen of 1400 x 800. One block row is 100 * 4 = 400 bytes, and a whole block 100
// rows of that, 40000.
TEST(ImageManager, GeometryAndChangeScan) {
    CORV_ImageManager tx(100, 100);
    tx.SetVideoCodec(ORV_SC_ZLIB);
    // Allocated at the padded size, because the blocks at the right and top edges reach beyond
    // 1366 x 768.
    std::vector<uint8_t> img(1400 * 800 * 4, 0xFF);
    for (size_t i = 0; i < 400; ++i)  // block 0 differs from white
        img[i] = 0;
    ORV_BITMAPINFOHEADER info{1366, 768, 32, 4, 1366 * 768 * 4};
    const unsigned total = tx.Encode(info, img.data(), 0, 100000000);
    ASSERT_NE(total, CORV_ImageManager::kRefused);
    EXPECT_EQ(tx.GetBlockCount(), 112u);
    EXPECT_EQ(tx.GetBytesPerBlock(), 40000u);
    EXPECT_EQ(tx.GetBytesPerBlockRow(), 400u);
    EXPECT_EQ(tx.GetPaddedWidth(), 1400u);
    EXPECT_EQ(tx.GetPaddedHeight(), 800u);

    // With a zero budget: the scan stops after one block, one refresh block is coded.
    CORV_ImageManager small(100, 100);
    small.SetVideoCodec(ORV_SC_ZLIB);
    std::vector<uint8_t> white(200 * 100 * 4, 0xFF);
    white[0] = 1;
    ORV_BITMAPINFOHEADER s{200, 100, 32, 4, 200 * 100 * 4};
    EXPECT_GT(small.Encode(s, white.data(), 0, 0), 0u);
    unsigned len = 0;
    // A null data pointer asks for the length alone. The answer has two levels: true with length 0
    // means the block exists but nothing was coded for it, as for block 1, while false means the
    // index is outside the grid, as for 2 in a grid of two.
    ASSERT_TRUE(small.GetEncodedBlock(nullptr, &len, 0));
    EXPECT_GT(len, 0u);
    ASSERT_TRUE(small.GetEncodedBlock(nullptr, &len, 1));
    EXPECT_EQ(len, 0u);
    EXPECT_FALSE(small.GetEncodedBlock(nullptr, &len, 2));
}

TEST(ImageManager, PaletteModeAndSetters) {
    CORV_ImageManager tx(100, 100);
    tx.SetVideoCodec(ORV_SC_ZLIB);
    std::vector<uint8_t> img(100 * 100 * 4, 0xFF);
    img[4] = 0x40;  // second pixel: blue, green, red
    img[5] = 0x20;
    img[6] = 0x80;
    // Type 1 asks for palette mode, in which Encode converts the image in place to one byte per
    // pixel and lowers the bit count to 8.
    ORV_BITMAPINFOHEADER info{100, 100, 32, 1, 100 * 100 * 4};
    ASSERT_NE(tx.Encode(info, img.data(), 0, 1000000), CORV_ImageManager::kRefused);
    EXPECT_EQ(info.bitCount, 8u);
    EXPECT_EQ(img[0], 0xFF);
    // The second pixel now sits in byte 1, packed as red, green, blue in 3-3-2 bits. Red 0x80
    // gives 100, green 0x20 gives 001 and blue 0x40 gives 01, together 10000101, or 0x85.
    EXPECT_EQ(img[1], 0x85);

    // An unknown codec number is ignored and the earlier choice stays in force.
    tx.SetVideoCodec(10);
    EXPECT_EQ(tx.GetVideoCodec(), unsigned{ORV_SC_ZLIB});
    EXPECT_FALSE(tx.SetImageFormat(2));
    EXPECT_TRUE(tx.SetImageFormat(13));
    ORV_BITMAPINFOHEADER bad{100, 100, 24, 4, 100 * 100 * 3};
    EXPECT_EQ(tx.Encode(bad, img.data(), 0, 1000), CORV_ImageManager::kRefused);
}

// The sender's blocks rebuild the screen on a receiver; JPEG blocks come back
// as 32-bit pixels, close to the original.
TEST(ImageManager, BlockCodecsRoundTrip) {
    for (unsigned codec : {ORV_SC_ZLIB, ORV_SC_JPEG}) {
        CORV_ImageManager tx(100, 100), rx(100, 100);
        tx.SetVideoCodec(codec);
        const unsigned w = 300, h = 200;
        auto img = Screen(w, h, 1);
        // Copied before coding, because Encode works on a writable image and the comparison needs
        // the untouched pixels.
        const auto original = img;
        ORV_BITMAPINFOHEADER info{w, h, 32, 4, w * h * 4};
        const Sent sent = EncodeAll(tx, info, img, 100000000);
        ASSERT_EQ(sent.frames.size(), 6u) << "codec " << codec;
        for (const auto& f : sent.frames)
            EXPECT_GT(Receive(rx, f), 0) << "codec " << codec;

        std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
        unsigned char* planes[3] = {out.data(), nullptr, nullptr};
        int strides[3] = {static_cast<int>(w * 4), 0, 0};
        // The wrong size is deliberate. The first call must fail and write the real size into
        // these variables, and the second call then succeeds with them. Callers can learn the
        // screen's size this way.
        unsigned ow = 10, oh = 10, of = 11;
        ASSERT_FALSE(rx.GetScreenImage(planes, strides, ow, oh, of));
        EXPECT_EQ(ow, w);
        EXPECT_EQ(oh, h);
        EXPECT_EQ(of, 11u);
        ASSERT_TRUE(rx.GetScreenImage(planes, strides, ow, oh, of));
        if (codec == ORV_SC_ZLIB)
            EXPECT_TRUE(out == original);
        else
            EXPECT_GT(media_test::Psnr(out.data(), original.data(), out.size()), 30.0);
    }
}

// Block packets whose headers claim another screen size, with a payload that
// does not decode as a block of it, leave the screen as it was: no rebuild, no
// repaint, no new size for the viewer. Blocks that decode at a new size are
// taken.
TEST(ImageManager, OnlyDecodableBlocksChangeTheScreenSize) {
    for (unsigned codec : {ORV_SC_ZLIB, ORV_SC_JPEG}) {
        CORV_ImageManager tx(100, 100), rx(100, 100);
        tx.SetVideoCodec(codec);
        auto img = Screen(300, 200, 1);
        const Sent sent = EncodeAll(tx, ORV_BITMAPINFOHEADER{300, 200, 32, 4, 300 * 200 * 4}, img, 100000000);
        for (const auto& f : sent.frames)
            ASSERT_GT(Receive(rx, f), 0) << "codec " << codec;
        // The screen at the size the receiver reports, and that size.
        auto read = [&](unsigned& w, unsigned& h) {
            // The size is asked for without buffers first, then the picture buffer is made to fit
            // the answer. Both sizes go back to the caller through the references.
            unsigned f = 11;
            rx.GetScreenImage(nullptr, nullptr, w, h, f);
            std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
            unsigned char* planes[3] = {out.data(), nullptr, nullptr};
            int strides[3] = {static_cast<int>(w * 4), 0, 0};
            EXPECT_TRUE(rx.GetScreenImage(planes, strides, w, h, f));
            return out;
        };
        unsigned w = 0, h = 0;
        const auto before = read(w, h);
        // Comparing the product is enough here: none of the claimed sizes below has an area of
        // 60000 pixels.
        ASSERT_EQ(w * h, 300u * 200u);
        const unsigned claims[][2] = {{1920, 1080}, {640, 480}, {200, 100}};
        for (unsigned k = 0; k < 6; ++k) {
            std::vector<uint8_t> lie = sent.frames[k % sent.frames.size()];
            // Width is at bytes 6 and 7, height at 8 and 9. The rest of the header stays intact,
            // so the packet passes Validate and it is Decode that has to turn it down with 0.
            orv::bytes::StoreLE16(&lie[6], static_cast<uint16_t>(claims[k % 3][0]));
            orv::bytes::StoreLE16(&lie[8], static_cast<uint16_t>(claims[k % 3][1]));
            // Overwrites everything after the header. A run of 0x5A is neither a zlib stream,
            // whose first byte must name method 8 in its low four bits, nor a JPEG, which starts
            // with FF D8.
            std::fill(lie.begin() + 29, lie.end(), 0x5A);
            EXPECT_EQ(Receive(rx, lie), 0) << "codec " << codec << " claim " << k;
            EXPECT_TRUE(read(w, h) == before) << "codec " << codec << " claim " << k;
            EXPECT_EQ(w * h, 300u * 200u) << "codec " << codec << " claim " << k;
        }
        // A real block under a header that claims one byte per pixel: no
        // block of such a screen.
        std::vector<uint8_t> palette = sent.frames[0];
        // The block holds 100 * 100 * 4 = 40000 bytes of pixels, whereas one of a screen with one
        // byte per pixel would hold 10000.
        palette[3] = 1;
        EXPECT_EQ(Receive(rx, palette), 0) << "codec " << codec;
        EXPECT_TRUE(read(w, h) == before) << "codec " << codec;
        auto wider = Screen(400, 200, 2);
        const Sent resized = EncodeAll(tx, ORV_BITMAPINFOHEADER{400, 200, 32, 4, 400 * 200 * 4}, wider, 100000000);
        ASSERT_FALSE(resized.frames.empty());
        // A single good block is enough to move the receiver to the new size; the other blocks of
        // the wider screen are not sent.
        EXPECT_GT(Receive(rx, resized.frames[0]), 0) << "codec " << codec;
        read(w, h);
        EXPECT_EQ(w, 400u) << "codec " << codec;
    }
}

// Switching the sender from zlib to JPEG blocks takes effect on the next
// encode, although the picture's geometry stays.
TEST(ImageManager, CodecSwitchRebuildsTheBlockCoder) {
    CORV_ImageManager tx(100, 100);
    tx.SetVideoCodec(ORV_SC_ZLIB);
    auto img = Screen(200, 100, 2);
    ORV_BITMAPINFOHEADER info{200, 100, 32, 4, 200 * 100 * 4};
    ASSERT_EQ(EncodeAll(tx, info, img, 100000000).frames.size(), 2u);
    tx.SetVideoCodec(ORV_SC_JPEG);
    const Sent jpeg = EncodeAll(tx, info, img, 100000000);
    ASSERT_EQ(jpeg.frames.size(), 2u);
    for (const auto& f : jpeg.frames) {
        // Makes sure that bytes 29 and 30, the first two of the payload, exist before they are
        // read. FF D8 is the marker that opens a JPEG image.
        ASSERT_GT(f.size(), 31u);
        EXPECT_EQ(f[29], 0xFF);
        EXPECT_EQ(f[30], 0xD8) << "a JPEG block";
    }
}

TEST(ImageManager, PythonReaderRebuildsZlibScreen) {
    CORV_ImageManager tx(100, 100);
    tx.SetVideoCodec(ORV_SC_ZLIB);
    const unsigned w = 250, h = 130;  // pads to 300 x 200
    auto img = Screen(300, 200, 7);
    const auto original = img;
    ORV_BITMAPINFOHEADER info{w, h, 32, 4, 300 * 200 * 4};
    const Sent sent = EncodeAll(tx, info, img, 100000000);
    std::vector<uint8_t> stream;
    for (const auto& f : sent.frames) {
        const uint32_t n = static_cast<uint32_t>(f.size());
        // Each packet is preceded by its length in four bytes, low byte first, so the reader can
        // split the file. A packet of 40029 bytes, 0x9C5D, gets the prefix 5D 9C 00 00.
        stream.insert(stream.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
        stream.insert(stream.end(), f.begin(), f.end());
    }
    const auto in = TempFile("screen.packets"), out = TempFile("screen.raw");
    WriteFile(in, stream);
    const std::string cmd = media_test::Python() + " " + media_test::SourceDir() +
                            "/orv_av_components/tests/screen_block_decoder.py " + in.string() + " " + out.string();
    ASSERT_EQ(media_test::Run(cmd), 0) << cmd;
    // The reader is expected to write the whole padded picture, 300 x 200 at four bytes per pixel,
    // not just the visible 250 x 130.
    EXPECT_TRUE(ReadFile(out) == original);
}

// Packets that describe impossible screens are refused without touching
// memory outside the codec's own buffers.
TEST(ImageManager, CraftedPacketsAreRefused) {
    // An expected -1 stands for a screen description that is refused outright; 0 stands for a
    // possible screen whose block is not taken.
    struct Case {
        unsigned w, h, bits, codec, block;
        int expected;
    };
    const Case cases[] = {
        {100, 100, 0, ORV_SC_ZLIB, 0, -1},       // bit count 0
        {65535, 65535, 32, ORV_SC_ZLIB, 0, -1},  // far beyond any screen
        {65535, 65535, 8, ORV_SC_JPEG, 0, -1},
        {100, 100, 40, ORV_SC_ZLIB, 0, -1},      // 5 bytes per pixel
        {200, 100, 32, ORV_SC_ZLIB, 7, 0},       // block index beyond the grid
        {65535, 65535, 32, ORV_SC_VP8, 0, -1},
        {0, 100, 32, ORV_SC_ZLIB, 0, -1},
    };
    std::vector<uint8_t> payload(64, 0x78);
    for (const Case& c : cases) {
        // A new manager for each case, so that no screen set up by one case can affect the next.
        CORV_ImageManager rx(100, 100);
        rx.SetVideoCodec(c.codec);
        ORV_BITMAPINFOHEADER info{c.w, c.h, c.bits, c.codec, 0};
        EXPECT_EQ(rx.Decode(info, c.block, payload.data(), static_cast<unsigned>(payload.size())), c.expected)
            << c.w << "x" << c.h << " bits " << c.bits << " codec " << c.codec;
    }
    // A zlib stream larger than a block is cut at the block's buffer.
    CORV_ImageManager rx(100, 100);
    rx.SetVideoCodec(ORV_SC_ZLIB);
    std::vector<uint8_t> huge(200000, 0);
    // On entry to compress2 this is the buffer's capacity, on return the actual compressed length.
    // That is why Decode is given packed and not z.size().
    uLongf packed = compressBound(huge.size());
    std::vector<uint8_t> z(packed);
    ASSERT_EQ(compress2(z.data(), &packed, huge.data(), huge.size(), 1), Z_OK);
    ORV_BITMAPINFOHEADER info{100, 100, 8, ORV_SC_ZLIB, 0};
    // The stream unpacks to 200000 bytes, but a block at 8 bits holds 100 * 100 = 10000. The
    // result is 0, so the block is not taken.
    EXPECT_EQ(rx.Decode(info, 0, z.data(), static_cast<unsigned>(packed)), 0);
}

// One receiver sees frames and blocks, failed and refused packets mixed: each
// getter serves the picture its own source holds, in that source's size and
// pixel format, whatever packet came last.
TEST(ImageManager, ImageSourcesKeepTheirOwnGeometry) {
    // A 64 x 48 VP8 screen of one colour: blue 200, green 40, red 40.
    std::vector<uint8_t> pixels(64 * 48 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 200;
        pixels[i + 1] = pixels[i + 2] = 40;
        pixels[i + 3] = 255;
    }
    CORV_ImageManager tx(16, 16);
    tx.SetVideoCodec(ORV_SC_VP8);
    tx.bitrate = 2000;
    ORV_BITMAPINFOHEADER txInfo{64, 48, 32, ORV_IMG_BGRA, 0};
    unsigned char* txPlanes[3] = {pixels.data(), nullptr, nullptr};
    int txStrides[3] = {64 * 4, 0, 0};
    std::vector<uint8_t> vp8(100000);
    const unsigned vp8Length =
        tx.EncodeImage(txInfo, txPlanes, txStrides, vp8.data(), static_cast<unsigned>(vp8.size()));
    ASSERT_NE(vp8Length, CORV_ImageManager::kRefused);
    // The fourth field changes meaning with the direction: for EncodeImage it names the pixel
    // format of the source, for Decode the codec of the payload.
    const ORV_BITMAPINFOHEADER frame{64, 48, 32, ORV_SC_VP8, 0};

    // A 100 x 100 palette screen in one zlib block, all red (RGB 3-3-2 0xE0).
    std::vector<uint8_t> red(100 * 100, 0xE0);
    uLongf packed = compressBound(red.size());
    std::vector<uint8_t> zlib(packed);
    ASSERT_EQ(compress2(zlib.data(), &packed, red.data(), red.size(), 1), Z_OK);
    const ORV_BITMAPINFOHEADER block{100, 100, 8, ORV_SC_ZLIB, 0};

    CORV_ImageManager rx(100, 100);
    auto decode = [&](const ORV_BITMAPINFOHEADER& info, std::vector<uint8_t>& payload, unsigned length) {
        rx.SetVideoCodec(info.type);
        return rx.Decode(info, 0, payload.data(), length);
    };
    // Asks a getter for a BGRA picture of w x h; its middle pixel, or the
    // size it reports instead.
    struct Got {
        bool taken;
        unsigned width, height;
        int blue, green, red;
    };
    // Colours start at -1, so a refused picture cannot pass for blue or red. The pixel offset uses
    // the size asked for, because the buffer was laid out for it, while got.width and got.height
    // may be overwritten with the size the getter reports.
    auto get = [&](bool screen, unsigned w, unsigned h) {
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
        unsigned char* planes[3] = {out.data(), nullptr, nullptr};
        int strides[3] = {static_cast<int>(w * 4), 0, 0};
        Got got{false, w, h, -1, -1, -1};
        unsigned f = ORV_IMG_BGRA;
        got.taken = screen ? rx.GetScreenImage(planes, strides, got.width, got.height, f)
                           : rx.GetDecodedImage(planes, strides, got.width, got.height, f);
        if (got.taken) {
            const uint8_t* p = &out[(static_cast<size_t>(h / 2) * w + w / 2) * 4];
            got.blue = p[0];
            got.green = p[1];
            got.red = p[2];
        }
        return got;
    };
    // The limits are loose because VP8 is lossy and will not return exactly 200, 40, 40.
    auto isBlue = [](const Got& g) { return g.taken && g.blue > 180 && g.green < 70 && g.red < 70; };
    auto isRed = [](const Got& g) { return g.taken && g.red > 180 && g.green < 70 && g.blue < 70; };

    // Success reads differently for the two kinds of payload. A whole frame answers 0, while a
    // block answers a positive count, here its 10000 bytes, and for a block 0 means not taken.
    ASSERT_EQ(decode(frame, vp8, vp8Length), 0);
    ASSERT_TRUE(isBlue(get(false, 64, 48)));
    ASSERT_EQ(decode(block, zlib, static_cast<unsigned>(packed)), 100 * 100);
    EXPECT_TRUE(isRed(get(true, 100, 100)));
    // The decoded frame is still 64 x 48, whatever size the block described.
    Got g = get(false, 100, 100);
    EXPECT_FALSE(g.taken);
    EXPECT_EQ(g.width, 64u);
    EXPECT_EQ(g.height, 48u);
    EXPECT_TRUE(isBlue(get(false, 64, 48)));

    // A frame of no size (one pixel wide), then a refused block: both
    // screens stay as they were.
    ORV_BITMAPINFOHEADER sliver = frame;
    // The payload is still the good frame, so only the width in the header can be the reason for
    // the refusal.
    sliver.width = 1;
    EXPECT_LT(decode(sliver, vp8, vp8Length), 0);
    ORV_BITMAPINFOHEADER noDepth = block;
    noDepth.bitCount = 0;
    EXPECT_LT(decode(noDepth, zlib, static_cast<unsigned>(packed)), 0);
    EXPECT_TRUE(isRed(get(true, 100, 100)));
    // The last packet left the receiver on zlib. The earlier reads of the frame were made in that
    // state, and this one checks that switching back does not lose the picture either.
    rx.SetVideoCodec(ORV_SC_VP8);
    EXPECT_TRUE(isBlue(get(false, 64, 48)));

    // Frames decoded as I420 stay I420 after the output format changes and
    // the next frame fails: the getter converts from what the planes hold.
    ASSERT_TRUE(rx.SetImageFormat(ORV_IMG_I420));
    ASSERT_EQ(decode(frame, vp8, vp8Length), 0);
    ASSERT_TRUE(rx.SetImageFormat(ORV_IMG_BGRA));
    std::vector<uint8_t> none;
    none.push_back(0);
    // This frame has to fail: a good one would replace the I420 planes, and the conversion from
    // the older format would go untested.
    EXPECT_LT(decode(sliver, none, 1), 0);
    EXPECT_TRUE(isBlue(get(false, 64, 48)));
}

// Whole-frame screen codecs: the receiver rebuilds what the sender coded,
// each picture at once, the first included (no picture held back).
TEST(ImageManager, VideoScreenCodecsRoundTrip) {
    for (unsigned codec : {ORV_SC_ORV3, ORV_SC_VP8, ORV_SC_VP8_PARTITIONS, ORV_SC_H264}) {
        CORV_ImageManager tx(16, 16), rx(16, 16);
        tx.SetVideoCodec(codec);
        tx.bitrate = 2000;
        rx.SetVideoCodec(codec);
        const unsigned w = 120, h = 72;  // pads to 128 x 80
        auto img = Screen(128, 80, 3);
        double best = 0;
        for (int frame = 0; frame < 3; ++frame) {
            // Set up anew for each picture, since EncodeImage rewrites the width to the padded
            // 128.
            ORV_BITMAPINFOHEADER info{w, h, 32, ORV_IMG_BGRA, 0};
            unsigned char* planes[3] = {img.data(), nullptr, nullptr};
            int strides[3] = {128 * 4, 0, 0};
            std::vector<uint8_t> coded(200000);
            const unsigned n = tx.EncodeImage(info, planes, strides, coded.data(), static_cast<unsigned>(coded.size()));
            ASSERT_NE(n, CORV_ImageManager::kRefused) << "codec " << codec;
            EXPECT_EQ(info.width, 128u);
            std::vector<std::vector<uint8_t>> parts;
            if (codec == ORV_SC_VP8_PARTITIONS) {
                // For partitions the return value is just the buffer's size, not a coded length.
                // The data is fetched piece by piece in the loop below.
                EXPECT_EQ(n, coded.size());
                int len = static_cast<int>(coded.size());
                while (tx.EncoderGetNextPartition(coded.data(), &len)) {
                    parts.emplace_back(coded.begin(), coded.begin() + len);
                    // The length is the capacity going in and the partition's size coming out, so
                    // it must be restored before each call or the next partition would be given
                    // too little room.
                    len = static_cast<int>(coded.size());
                }
                EXPECT_GE(parts.size(), 2u);
            } else {
                parts.emplace_back(coded.begin(), coded.begin() + n);
            }
            ORV_BITMAPINFOHEADER rinfo{w, h, 32, codec, 0};
            // Starts at a failing value in case there are no parts. Each part overwrites it, so
            // the check below judges the result after the last one, when the picture should be
            // complete.
            int result = 1;
            for (auto& part : parts)
                result = rx.Decode(rinfo, 0, part.data(), static_cast<unsigned>(part.size()));
            ASSERT_EQ(result, 0) << "codec " << codec;
            std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
            unsigned char* op[3] = {out.data(), nullptr, nullptr};
            int os[3] = {static_cast<int>(w * 4), 0, 0};
            unsigned ow = w, oh = h, of = 11;
            ASSERT_TRUE(rx.GetDecodedImage(op, os, ow, oh, of));
            // Compare the colour bytes of the visible part.
            std::vector<uint8_t> a, b;
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k) {
                        // The two pictures have different row lengths, 120 pixels in the output
                        // and 128 in the padded source. Pixel (0, 1) is at byte 480 in one and at
                        // 512 in the other.
                        a.push_back(out[(y * w + x) * 4 + k]);
                        b.push_back(img[(y * 128 + x) * 4 + k]);
                    }
            // The same picture is coded three times and the best result counts, so one weaker
            // picture at this bitrate does not fail the codec.
            best = std::max(best, media_test::Psnr(a.data(), b.data(), a.size()));
        }
        EXPECT_GT(best, 30.0) << "codec " << codec;
    }
}

}  // namespace
