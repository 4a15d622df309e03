// Screen sharing over loopback UDP: the paced sender's rule, the sender's
// packets read by an independent Python listener and decoded by FFmpeg, and
// the receiver fed by hand-made packets from Python, damaged ones included.
#include "HeapInUse.h"
#include "JVVideoTestSupport.h"
#include "MediaTestUtil.h"
#include "ScreenSharing.h"
#include "ScreenSharingPacket.h"
#include "ScreenTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using media_test::Capture;
using media_test::Python;
using media_test::SourceDir;

std::string Script(const char* name) { return SourceDir() + "/orv_av_components/tests/" + name; }

// The Python listener, started in a folder of its own; reads its port.
class Listener {
public:
    Listener(const std::filesystem::path& folder, int frames)
    {
        std::filesystem::create_directories(folder);
        const std::string command =
            Python() + " " + Script("screen_listener.py") + " " + folder.string() + " " + std::to_string(frames);
        pipe_ = popen(command.c_str(), "r");
        char line[64] = {};
        if (pipe_ && fgets(line, sizeof line, pipe_))
            std::sscanf(line, "port %u", &port_);
    }
    ~Listener() { Wait(); }
    unsigned Port() const { return port_; }
    // Waits until the listener has written its files.
    void Wait()
    {
        if (pipe_) {
            char line[64];
            while (fgets(line, sizeof line, pipe_)) {
            }
            pclose(pipe_);
            pipe_ = nullptr;
        }
    }

private:
    FILE* pipe_ = nullptr;
    unsigned port_ = 0;
};

struct Planes {
    explicit Planes(const std::vector<uint8_t>& i420, unsigned w, unsigned h) : image(i420)
    {
        planes[0] = image.data();
        planes[1] = planes[0] + w * h;
        planes[2] = planes[1] + (w / 2) * (h / 2);
        strides[0] = static_cast<int>(w);
        strides[1] = strides[2] = static_cast<int>(w / 2);
    }
    std::vector<uint8_t> image;
    unsigned char* planes[3];
    int strides[3];
};

TEST(ScreenSenderThreadTest, PauseAfterEachPacketSharesOneFrameInterval)
{
    struct Case {
        unsigned length;
        unsigned long long pause;
        const char* why;
    } cases[] = {
        {900, 1, "shorter than one payload: 1 ms"},
        {1088, 50, "exactly one payload: the whole interval"},
        {2000, 25, "two packets share the interval (not two intervals)"},
        {10880, 5, "ten packets 5 ms apart"},
        {10881, 4, "eleven packets"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CORV_ScreenSenderThread::PacketPause(c.length, 1088, 50), c.pause) << c.why;
}

TEST(ScreenSenderThreadTest, RunNeedsOnePayloadPerSecond)
{
    struct Case {
        unsigned kbps;
        bool runs;
        unsigned long long sendWait;
    } cases[] = {{8, false, 0}, {9, true, 1000}, {10000, true, 1}};
    for (const Case& c : cases) {
        CORV_ScreenSenderThread s(4);
        s.SetBitrate(c.kbps);
        ASSERT_EQ(s.Init(0, nullptr, true), 0);
        EXPECT_EQ(s.Run(), c.runs) << c.kbps;
        EXPECT_EQ(s.GetSendWait(), c.sendWait) << c.kbps;
        s.SetFps(0);
        EXPECT_EQ(s.GetFrameInterval(), 50u);
        s.SetFps(30);
        EXPECT_EQ(s.GetFrameInterval(), 33u);
    }
}

TEST(ScreenSenderThreadTest, StopReleasesAProducerWaitingForRoom)
{
    CORV_ScreenSenderThread s(1);
    ASSERT_EQ(s.Init(0, nullptr, true), 0);
    s.addDestination("127.0.0.1", orv::test::FreeEvenUdpPort());
    ORV_BITMAPINFOHEADER info{16, 16, 32, 4, 1024};
    const std::vector<unsigned char> payload(100, 1);
    EXPECT_GT(s.SendImage(info, payload.data(), 100), 0); // fills the queue: no thread runs
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s.Stop();
    });
    EXPECT_EQ(s.SendImage(info, payload.data(), 100), 0);
    stopper.join();
}

// ------------------------------------------------------------- the wire

struct WireCase {
    unsigned codec;
    bool paced;
    const char* ffmpegInput; // demuxer of the listener's stream file
    const char* file;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << "codec " << c.codec; }

class ScreenWireTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(ScreenWireTest, ListenerReadsPacketsAndFFmpegDecodesTheStream)
{
    const WireCase c = GetParam();
    constexpr unsigned W = 320, H = 240, kFrames = 12;
    const auto folder = media_test::TempDir() / ("wire_" + std::to_string(c.codec));
    Listener listener(folder, c.codec == 9 ? 1000 : kFrames);
    ASSERT_NE(listener.Port(), 0u);

    CORV_ScreenSharing sharing(true);
    sharing.SetVideoCodec(c.codec);
    sharing.SetDestinationAddress("127.0.0.1");
    sharing.destinationPort = listener.Port();
    sharing.SetBitrate(1500);
    sharing.paced = c.paced;
    ASSERT_EQ(sharing.Init(), 0);
    sharing.SetMousePosition(17, 33);
    std::vector<uint8_t> last;
    for (unsigned i = 0; i < kFrames; ++i) {
        Planes img(media_test::TestI420(W, H, static_cast<int>(i)), W, H);
        const unsigned n = sharing.ScreenEncodeImage(img.planes, img.strides, W, H, ORV_IMG_I420, 0);
        ASSERT_NE(n, CORV_ImageManager::kRefused);
        ASSERT_GT(n, 0u);
        EXPECT_TRUE(sharing.SendScreenImage(W, H, n));
        last = img.image;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sharing.Stop();
    listener.Wait();

    std::ifstream lines(folder / "packets.txt");
    unsigned count = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        unsigned codec, bpp, w, h, size, mx, my, marker, block, paylen, bytes, reservedZero, rtpPackets;
        ASSERT_TRUE(f >> codec >> bpp >> w >> h >> size >> mx >> my >> marker >> block >> paylen >> bytes >>
                    reservedZero >> rtpPackets)
            << line;
        EXPECT_EQ(codec, c.codec);
        EXPECT_EQ(bpp, 4u);
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        EXPECT_EQ(size, W * H * 4);
        EXPECT_EQ(mx, 17u);
        EXPECT_EQ(my, 33u);
        EXPECT_EQ(marker, 1u);
        EXPECT_EQ(block, 0u);
        EXPECT_EQ(paylen, bytes % 65536);
        EXPECT_EQ(reservedZero, 1u);
        EXPECT_EQ(rtpPackets, (bytes + 29 + 1087) / 1088);
        ++count;
    }
    if (c.codec == 9)
        EXPECT_GE(count, kFrames); // several partitions per frame
    else
        EXPECT_EQ(count, kFrames);

    const auto decoded = folder / "decoded.yuv";
    ASSERT_EQ(media_test::Run("ffmpeg -y -v error -f " + std::string(c.ffmpegInput) + " -i " +
                              (folder / c.file).string() + " -f rawvideo -pix_fmt yuv420p " + decoded.string()),
              0);
    const auto yuv = media_test::ReadFile(decoded);
    const size_t frame = W * H * 3 / 2;
    ASSERT_EQ(yuv.size(), frame * kFrames);
    EXPECT_GT(media_test::Psnr(yuv.data() + frame * (kFrames - 1), last.data(), W * H), 28.0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ScreenWireTest,
                         ::testing::Values(WireCase{3, false, "m4v", "stream.raw"},
                                           WireCase{4, false, "h264", "stream.raw"},
                                           WireCase{5, true, "ivf", "stream.ivf"},
                                           WireCase{6, false, "ivf", "stream.ivf"},
                                           WireCase{7, false, "ivf", "stream.ivf"},
                                           WireCase{8, false, "ivf", "stream.ivf"},
                                           WireCase{9, true, "ivf", "stream.ivf"}),
                         [](const auto& info) { return "Codec" + std::to_string(info.param.codec); });

// ------------------------------------------------------------ receiving

class ScreenReceiverTest : public ::testing::Test {
protected:
    void Start()
    {
        port = orv::test::FreeEvenUdpPort();
        receiver.localPort = port;
        receiver.SetLocalAddress("127.0.0.1");
        ASSERT_EQ(receiver.Init(), 0);
        ASSERT_TRUE(receiver.Run());
    }
    void Send(const char* which)
    {
        ASSERT_EQ(media_test::Run(Python() + " " + Script("screen_sender.py") + " " + std::to_string(port) + " " +
                                  which),
                  0);
    }
    // The 200 x 100 screen of the "blocks" case, within a few seconds.
    bool WaitForBlocks(std::vector<uint8_t>& image)
    {
        image.assign(200 * 100 * 4, 0);
        for (int i = 0; i < 100; ++i) {
            unsigned char* planes[3] = {image.data(), nullptr, nullptr};
            int strides[3] = {800, 0, 0};
            unsigned w = 200, h = 100, f = ORV_IMG_BGRA;
            if (receiver.GetScreenImage(planes, strides, w, h, f) && image[4 * 150] == 200)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return false;
    }

    CORV_ScreenSharing receiver{false};
    unsigned port = 0;
};

TEST_F(ScreenReceiverTest, RebuildsZlibBlocksAndThePointer)
{
    Start();
    Send("blocks");
    std::vector<uint8_t> image;
    ASSERT_TRUE(WaitForBlocks(image));
    for (unsigned row : {0u, 50u, 99u}) {
        const uint8_t* left = image.data() + row * 800 + 4 * 10;
        const uint8_t* right = image.data() + row * 800 + 4 * 150;
        EXPECT_EQ(std::vector<uint8_t>(left, left + 3), (std::vector<uint8_t>{10, 20, 30})) << row;
        EXPECT_EQ(std::vector<uint8_t>(right, right + 3), (std::vector<uint8_t>{200, 100, 50})) << row;
    }
    unsigned short x = 0, y = 0;
    receiver.GetMousePosition(x, y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 9);
    EXPECT_EQ(receiver.GetVideoCodec(), 1u);
}

TEST_F(ScreenReceiverTest, SurvivesDamagedPacketsAndDecodesTheNextGoodOnes)
{
    Start();
    Send("hostile");
    std::vector<uint8_t> image;
    ASSERT_TRUE(WaitForBlocks(image));
    EXPECT_EQ(image[4 * 10], 10);
    EXPECT_EQ(image[4 * 150 + 2], 50);
}

TEST_F(ScreenReceiverTest, RefusesAnOutputFormatItCannotMake)
{
    receiver.outputImageFormat = 2;
    EXPECT_EQ(receiver.Init(), -2);
    unsigned char* planes[3] = {};
    int strides[3] = {};
    unsigned w = 0, h = 0, f = 0;
    EXPECT_FALSE(receiver.GetScreenImage(planes, strides, w, h, f));
}

// A receiver fed, as its thread feeds it, with the screen packets of a
// sending codec; the picture read back as the render path reads it.
class ScreenStreamTest : public ::testing::Test {
protected:
    void Start(unsigned codec)
    {
        m_codec = codec;
        tx.SetVideoCodec(codec);
        tx.bitrate = 2000;
        receiver.SetLocalAddress("127.0.0.1");
        receiver.localPort = 0;
        receiver.outputImageFormat = ORV_IMG_I420;
        ASSERT_EQ(receiver.Init(), 0);
    }
    // Codes picture `index` at w x h and feeds it, partition by partition
    // for codec 9 (continuations stamped t + 1), under headers that give
    // the size saidW x saidH; the source picture and the packets fed.
    std::vector<uint8_t> Send(unsigned w, unsigned h, int index, unsigned saidW, unsigned saidH, unsigned& packets)
    {
        Planes img(media_test::TestI420(static_cast<int>(w), static_cast<int>(h), index), w, h);
        const unsigned bytes = w * h * 4;
        ORV_BITMAPINFOHEADER info{w, h, 32, ORV_IMG_I420, bytes};
        std::vector<uint8_t> coded(bytes);
        const unsigned n = tx.EncodeImage(info, img.planes, img.strides, coded.data(), bytes);
        EXPECT_NE(n, CORV_ImageManager::kRefused);
        packets = 0;
        auto feed = [&](unsigned length) {
            CORV_ScreenSharingPacket packet;
            packet.Init(ORV_BITMAPINFOHEADER{saidW, saidH, 32, 4, saidW * saidH * 4}, 0,
                        static_cast<unsigned char>(m_codec));
            EXPECT_TRUE(packet.WriteData(coded.data(), length));
            receiver.FeedFrame(packet.data, packet.length, 1000 + 100 * index + (packets++ ? 1 : 0));
        };
        if (m_codec != ORV_SC_VP8_PARTITIONS)
            feed(n);
        else
            for (int part = static_cast<int>(bytes); tx.EncoderGetNextPartition(coded.data(), &part);
                 part = static_cast<int>(bytes))
                feed(static_cast<unsigned>(part));
        return img.image;
    }
    // The picture at the size the receiver reports, and that size.
    bool Fetch(unsigned& w, unsigned& h, std::vector<uint8_t>& seen)
    {
        unsigned char* none[3] = {};
        int noStrides[3] = {};
        unsigned f = ORV_IMG_I420;
        w = h = 0;
        receiver.GetScreenImage(none, noStrides, w, h, f);
        seen.assign(w * h * 3 / 2, 0);
        unsigned char* planes[3] = {seen.data(), seen.data() + w * h, seen.data() + w * h * 5 / 4};
        int strides[3] = {static_cast<int>(w), static_cast<int>(w / 2), static_cast<int>(w / 2)};
        return receiver.GetScreenImage(planes, strides, w, h, f);
    }

    CORV_ImageManager tx{16, 16};
    CORV_ScreenSharing receiver{false};
    unsigned m_codec = ORV_SC_VP8;
};

// Codec 9: each picture shows once its last partition is in, without waiting
// for the next picture's first packet (the last picture of a stream has
// none).
TEST_F(ScreenStreamTest, EachPartitionedPictureShowsAtItsLastPartition)
{
    constexpr unsigned W = 320, H = 240;
    Start(ORV_SC_VP8_PARTITIONS);
    std::vector<uint8_t> seen;
    for (int picture = 0; picture < 4; ++picture) {
        unsigned parts = 0;
        const auto source = Send(W, H, 20 * picture, W, H, parts);
        ASSERT_GE(parts, 2u);
        unsigned w = 0, h = 0;
        ASSERT_TRUE(Fetch(w, h, seen)) << "picture " << picture;
        ASSERT_EQ(w * h, W * H) << "picture " << picture;
        EXPECT_GT(media_test::Psnr(seen.data(), source.data(), W * H), 30.0) << "picture " << picture;
    }
}

// Packets of one stream that claim other sizes in their headers change
// nothing: the pictures keep their size and keep decoding (no rebuild, no new
// size for the viewer), while a picture of a new size is taken at once.
class ScreenSizeTest : public ScreenStreamTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ScreenSizeTest, OnlyPicturesChangeTheScreenSize)
{
    Start(GetParam());
    const unsigned claims[][2] = {{640, 480}, {1280, 720}, {64, 48}, {320, 240}};
    std::vector<uint8_t> seen;
    unsigned w = 0, h = 0, packets = 0;
    for (int index = 0; index < 12; ++index) {
        const unsigned* said = claims[index % 4];
        const auto source = Send(320, 240, index, index == 0 ? 320 : said[0], index == 0 ? 240 : said[1], packets);
        ASSERT_TRUE(Fetch(w, h, seen)) << "picture " << index;
        ASSERT_EQ(w, 320u) << "picture " << index << " claimed " << said[0];
        ASSERT_EQ(h, 240u) << "picture " << index;
        EXPECT_GT(media_test::Psnr(seen.data(), source.data(), 320 * 240), 30.0) << "picture " << index;
    }
    // A new size from the sender (a key frame of it) shows at once, even
    // under a header that still claims the old one.
    const auto source = Send(480, 272, 12, 320, 240, packets);
    ASSERT_TRUE(Fetch(w, h, seen));
    EXPECT_EQ(w, 480u);
    EXPECT_EQ(h, 272u);
    EXPECT_GT(media_test::Psnr(seen.data(), source.data(), 480 * 272), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ScreenSizeTest,
                         ::testing::Values(ORV_SC_ORV3, ORV_SC_H264, ORV_SC_VP8, ORV_SC_VP9, ORV_SC_AV1,
                                           ORV_SC_VP8_PARTITIONS),
                         [](const auto& info) { return "Codec" + std::to_string(info.param); });

// ------------------------------------------- the first packet of a stream

// The payloads a sender codes for a picture of w x h: one 100 x 100 block of
// one colour (blue 10, green 20, red 30) for the block codecs, one frame (its
// partitions for codec 9) of the test picture for the others.
std::vector<std::vector<uint8_t>> CodedPayloads(unsigned codec, unsigned w, unsigned h)
{
    std::vector<std::vector<uint8_t>> payloads;
    if (codec <= ORV_SC_JPEG) {
        CORV_ImageManager tx(100, 100);
        tx.SetVideoCodec(codec);
        std::vector<uint8_t> block(100 * 100 * 4);
        for (size_t i = 0; i < block.size(); i += 4) {
            block[i] = 10;
            block[i + 1] = 20;
            block[i + 2] = 30;
            block[i + 3] = 255;
        }
        ORV_BITMAPINFOHEADER info{100, 100, 32, 4, 100 * 100 * 4};
        if (tx.Encode(info, block.data(), 0, 100000000) == CORV_ImageManager::kRefused)
            return payloads;
        unsigned char* data = nullptr;
        unsigned length = 0, index = 0;
        if (tx.GetNextEncodedBlock(&data, &length, &index))
            payloads.emplace_back(data, data + length);
        return payloads;
    }
    CORV_ImageManager tx(16, 16);
    tx.SetVideoCodec(codec);
    tx.bitrate = 2000;
    Planes img(media_test::TestI420(static_cast<int>(w), static_cast<int>(h), 0), w, h);
    const unsigned bytes = w * h * 4;
    ORV_BITMAPINFOHEADER info{w, h, 32, ORV_IMG_I420, bytes};
    std::vector<uint8_t> coded(bytes);
    const unsigned n = tx.EncodeImage(info, img.planes, img.strides, coded.data(), bytes);
    if (n == CORV_ImageManager::kRefused || n == 0)
        return payloads;
    if (codec != ORV_SC_VP8_PARTITIONS) {
        payloads.emplace_back(coded.begin(), coded.begin() + n);
        return payloads;
    }
    for (int part = static_cast<int>(bytes); tx.EncoderGetNextPartition(coded.data(), &part);
         part = static_cast<int>(bytes))
        payloads.emplace_back(coded.begin(), coded.begin() + part);
    return payloads;
}

// A fresh receiver takes the screen's size from the header of its first
// packet. A screen wider or taller than any (7680 x 4320) is refused there,
// before anything is allocated or painted for it, whatever the codec: a
// 96-byte zlib block packet claiming 6939 x 6939 once cost a receiver over
// a second of CPU and 390 MB. The largest screen itself is taken: a block
// screen of it shows (held as 7700 x 4400 for the blocks of 100), and so
// does a frame under a header claiming it.
TEST(ScreenFirstPacketTest, NoScreenIsLargerThanAnyScreen)
{
    struct Case {
        unsigned codec;
        unsigned saidW, saidH; // in the header
        unsigned w, h;         // of the picture coded (block codecs: one block)
        bool shown;            // block screens at the size said, frames at their own
    } cases[] = {
        {ORV_SC_ZLIB, 6939, 6939, 100, 100, false},
        {ORV_SC_ZLIB, 7681, 100, 100, 100, false},
        {ORV_SC_ZLIB, 100, 4321, 100, 100, false},
        {ORV_SC_JPEG, 6939, 6939, 100, 100, false},
        {ORV_SC_JPEG, 7681, 4320, 100, 100, false},
        {ORV_SC_ZLIB, 7680, 4320, 100, 100, true},
        {ORV_SC_JPEG, 7680, 4320, 100, 100, true},
        {ORV_SC_ORV3, 6939, 6939, 320, 240, false},
        {ORV_SC_H264, 6939, 6939, 320, 240, false},
        {ORV_SC_VP8, 6939, 6939, 320, 240, false},
        {ORV_SC_VP9, 6939, 6939, 320, 240, false},
        {ORV_SC_AV1, 6939, 6939, 320, 240, false},
        {ORV_SC_VP8_PARTITIONS, 6939, 6939, 320, 240, false},
        {ORV_SC_VP8, 7681, 240, 320, 240, false},
        {ORV_SC_VP8, 7680, 4320, 320, 240, true},
        {ORV_SC_VP8_PARTITIONS, 7680, 4320, 320, 240, true},
    };
    for (const Case& c : cases) {
        const std::string row = "codec " + std::to_string(c.codec) + " claiming " + std::to_string(c.saidW) + "x" +
                                std::to_string(c.saidH);
        const bool blocks = c.codec <= ORV_SC_JPEG;
        std::vector<std::vector<uint8_t>> packets;
        for (const auto& payload : CodedPayloads(c.codec, c.w, c.h)) {
            CORV_ScreenSharingPacket packet;
            packet.Init(ORV_BITMAPINFOHEADER{c.saidW, c.saidH, 32, 4, c.saidW * c.saidH * 4}, 0,
                        static_cast<unsigned char>(c.codec));
            ASSERT_TRUE(packet.WriteData(payload.data(), static_cast<unsigned>(payload.size()))) << row;
            packets.emplace_back(packet.data, packet.data + packet.length);
        }
        ASSERT_FALSE(packets.empty()) << row << ": the sending codec coded nothing";

        CORV_ScreenSharing receiver(false);
        receiver.SetLocalAddress("127.0.0.1");
        receiver.localPort = 0;
        receiver.outputImageFormat = blocks ? ORV_IMG_BGRA : ORV_IMG_I420;
        ASSERT_EQ(receiver.Init(), 0) << row;
        const size_t heapBefore = media_test::HeapInUse();
        const double cpuBefore = media_test::ThreadCpuSeconds();
        // Codec 9: continuations carry the frame's timestamp + 1.
        for (size_t i = 0; i < packets.size(); ++i)
            receiver.FeedFrame(packets[i].data(), static_cast<unsigned>(packets[i].size()), 1000 + (i ? 1 : 0));
        const double cpu = media_test::ThreadCpuSeconds() - cpuBefore;
        const size_t heapAfter = media_test::HeapInUse();
        const size_t grown = heapAfter > heapBefore ? heapAfter - heapBefore : 0;

        unsigned char* none[3] = {};
        int noStrides[3] = {};
        unsigned w = 0, h = 0, f = receiver.outputImageFormat;
        receiver.GetScreenImage(none, noStrides, w, h, f);
        if (!c.shown) {
            EXPECT_EQ(w * h, 0u) << row << ": the receiver took a screen of " << w << "x" << h;
            // The receiver's own work on this thread: a refusal reads a header.
            EXPECT_LT(grown, size_t{16} << 20) << row << ": the receiver's heap grew by " << grown << " bytes";
            EXPECT_LT(cpu, 0.1) << row << ": the receiver spent " << cpu << " s of CPU on one packet";
            continue;
        }
        // A frame shows at its own size; a block screen at the size said.
        ASSERT_EQ(w, blocks ? c.saidW : c.w) << row;
        ASSERT_EQ(h, blocks ? c.saidH : c.h) << row;
        const size_t pixels = size_t{w} * h;
        std::vector<uint8_t> seen(blocks ? pixels * 4 : pixels * 3 / 2);
        unsigned char* planes[3] = {seen.data(), nullptr, nullptr};
        int strides[3] = {static_cast<int>(blocks ? w * 4 : w), 0, 0};
        if (!blocks) {
            planes[1] = seen.data() + pixels;
            planes[2] = planes[1] + pixels / 4;
            strides[1] = strides[2] = static_cast<int>(w / 2);
        }
        ASSERT_TRUE(receiver.GetScreenImage(planes, strides, w, h, f)) << row;
        if (blocks) {
            // Block 0 holds the screen's first rows: its bottom 20 rows show,
            // the top 80 are the padding of 4400.
            const int tolerance = c.codec == ORV_SC_JPEG ? 6 : 0;
            for (size_t at : {size_t{0}, size_t{19} * w * 4 + 99 * 4})
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(seen[at + k], 10 * (k + 1), tolerance) << row << " byte " << at + k;
        } else {
            const auto source = media_test::TestI420(static_cast<int>(w), static_cast<int>(h), 0);
            EXPECT_GT(media_test::Psnr(seen.data(), source.data(), pixels), 30.0) << row;
        }
    }
}

TEST(ScreenSharingTest, CodecPathsAnswerZeroForTheOtherKind)
{
    CORV_ScreenSharing sharing(true);
    sharing.SetDestinationAddress("127.0.0.1");
    sharing.destinationPort = orv::test::FreeEvenUdpPort();
    sharing.SetVideoCodec(5);
    ASSERT_EQ(sharing.Init(), 0);
    std::vector<uint8_t> bgra(64 * 64 * 4, 0x80);
    EXPECT_EQ(sharing.ScreenEncode(bgra.data(), 0, 64, 64, ORV_IMG_BGRA, 4), 0u);
    EXPECT_FALSE(sharing.SendScreenImage(64, 64, 0));
    sharing.SetVideoCodec(1);
    ASSERT_EQ(sharing.Init(), 0);
    unsigned char* planes[3] = {bgra.data(), nullptr, nullptr};
    int strides[3] = {256, 0, 0};
    EXPECT_EQ(sharing.ScreenEncodeImage(planes, strides, 64, 64, ORV_IMG_BGRA, 0), 0u);
    EXPECT_EQ(sharing.ClientToSharedWidth(1366), 1400u);
    sharing.SetVideoCodec(5);
    EXPECT_EQ(sharing.ClientToSharedHeight(1080), 1088u);
}

} // namespace
