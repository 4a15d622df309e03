// The engine object's screen side: the image the sender is given for each
// screen size, the receiver's and remote control's starts and failures, and
// one endpoint sharing its screen with another, with remote control back,
// over loopback UDP and through the tunnel relay.
#include "JVConnectionTestSupport.h"
#include "JVVideoTestSupport.h"
#include "JVEndPoint.h"
#include "MediaTestUtil.h"
#include "ScreenTestSupport.h"
#include "ORV_Api.h"
#include "TunnelPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace orv::test;

namespace {

class TestEndPoint : public CORV_JVEndPoint {
public:
    // Both calls are needed: DeInit leaves the screen sender running, as StartsAndTheirFailures
    // checks, so the destructor stops it first.
    ~TestEndPoint() override
    {
        StopJoviraScreenSender();
        DeInit();
    }
    // Takes name=value pairs joined by "?". A refused string fails the test but does not end it.
    void Set(const std::string& properties) { EXPECT_EQ(SetProperties(properties.c_str()), 0) << properties; }
    std::vector<std::string> Errors() { return orv::test::QueuedErrors(Messages()); }
};

using TestSink = orv::test::TestScreenSink;

// A loopback UDP port that was free a moment ago (even, for RTP).
unsigned short FreePort() { return FreeEvenUdpPort(); }

// An I420 picture given to the host-fed screen input.
struct Picture {
    // The planes point into `data`, so a copy of a Picture would still point at the first one's
    // buffer. Halving rounds down, so only even sizes lay out correctly: at 2560 x 1440 the second
    // plane starts at byte 3686400 and the third at 4608000.
    Picture(unsigned w, unsigned h, int index = 0) : width(w), height(h), data(media_test::TestI420(w, h, index))
    {
        planes[0] = data.data();
        planes[1] = planes[0] + size_t{w} * h;
        planes[2] = planes[1] + size_t{w / 2} * (h / 2);
        strides[0] = static_cast<int>(w);
        strides[1] = strides[2] = static_cast<int>(w / 2);
    }
    void PutInto(CORV_JVEndPoint& e) { e.PutInputScreenImage(planes, strides, width, height, ORV_IMG_I420, false); }
    unsigned width, height;
    std::vector<uint8_t> data;
    unsigned char* planes[3];
    int strides[3];
};

// Owns the image that the endpoint hands out through the reference arguments. One free of
// planes[0] releases it all, so the other two planes have to lie in the same malloc block; before
// a first successful read the pointer is null and free does nothing.
struct Prepared {
    uint8_t* planes[3] = {};
    int strides[3] = {};
    unsigned codedWidth = 0, codedHeight = 0, width = 0, height = 0, format = 0;
    ~Prepared() { std::free(planes[0]); }
    bool ReadFrom(CORV_JVEndPoint& e)
    {
        return e.OnReadScreenImage(planes, strides, codedWidth, codedHeight, width, height, format);
    }
};

// Checks the two steps from screen to coded size. The picture is first fitted into full HD,
// keeping its shape: 1080 x 2400 shrinks by 1920 / 2400 = 0.8 to 864 x 1920. Then each side is
// rounded up to the codec's grid: 1080 becomes 1088 = 68 x 16 with codec 5 and 1100 with codec 0,
// while 864 = 54 x 16 stays.
TEST(JVEndPointScreen, SenderImageSizes)
{
    struct Case {
        unsigned width, height, codec, codedWidth, codedHeight, targetWidth, targetHeight;
        const char* why;
    } cases[] = {
        {2560, 1440, 5, 1920, 1088, 1920, 1080, "scaled to full HD, coded on the 16 grid"},
        {2560, 1440, 0, 2000, 1100, 1920, 1080, "block codecs code on the 100 grid"},
        {1280, 720, 0, 1300, 800, 1280, 720, "small screens are not scaled"},
        {1080, 2400, 5, 864, 1920, 864, 1920, "upright screens fit 1080 x 1920"},
    };
    // A new endpoint for each case, so that no codec setting or image size carries over from the
    // case before.
    for (const Case& c : cases) {
        TestEndPoint e;
        e.Set("ss_codec=" + std::to_string(c.codec));
        Picture(c.width, c.height).PutInto(e);
        Prepared out;
        ASSERT_TRUE(out.ReadFrom(e)) << c.why;
        EXPECT_EQ(out.codedWidth, c.codedWidth) << c.why;
        EXPECT_EQ(out.codedHeight, c.codedHeight) << c.why;
        EXPECT_EQ(out.width, c.targetWidth) << c.why;
        EXPECT_EQ(out.height, c.targetHeight) << c.why;
        EXPECT_EQ(out.format, unsigned{ORV_IMG_I420});
        // Rows are padded to 64 bytes. 1920 is 30 x 64 already, but an 864-pixel row needs at
        // least 896 bytes, so code reading these planes must step by the stride and not by the
        // width.
        EXPECT_EQ(out.strides[0] % 64, 0);
        // The padding below the picture stays black.
        if (out.codedHeight > out.height) {
            // Looks at the first pixel of the last coded row; 16 is black in video-range luma. The
            // upright case has no such row, its coded height being the picture's.
            EXPECT_EQ(out.planes[0][static_cast<size_t>(out.strides[0]) * (out.codedHeight - 1)], 16) << c.why;
        }
        EXPECT_FALSE(out.ReadFrom(e)) << "nothing new since the last read";
    }
}

// Each refused put is followed by a read that must find nothing, as the put functions are not
// checked for a result here. The last put differs from the one before it by a single byte of
// length, which ties that refusal to the length.
TEST(JVEndPointScreen, InputsIgnoreOtherFormatsAndShortCaptures)
{
    TestEndPoint e;
    Prepared out;
    std::vector<unsigned char> bgra(64 * 32 * 4, 0x40);
    // The length, 64 x 32 x 4 = 8192 bytes, is right for a 32-bit picture, so only the format id
    // can be the reason for the refusal.
    e.PutInputScreenImage(bgra.data(), static_cast<int>(bgra.size()), 64, 32, ORV_IMG_I420);
    EXPECT_FALSE(out.ReadFrom(e)) << "a packed put takes 32-bit formats only";
    Picture p(64, 32);
    e.PutInputScreenImage(p.planes, p.strides, 64, 32, ORV_IMG_YVYU, false);
    EXPECT_FALSE(out.ReadFrom(e)) << "a planar put in format 2 is ignored";
    e.PutInputScreenImage(bgra.data(), static_cast<int>(bgra.size()) - 1, 64, 32, ORV_IMG_BGRA);
    EXPECT_FALSE(out.ReadFrom(e)) << "a capture shorter than its size is not read";
    e.PutInputScreenImage(bgra.data(), static_cast<int>(bgra.size()), 64, 32, ORV_IMG_BGRA);
    EXPECT_TRUE(out.ReadFrom(e));
    EXPECT_EQ(out.width, 64u);
}

TEST(JVEndPointScreen, StartsAndTheirFailures)
{
    // The interval is 1000 / fps in whole milliseconds, so 30 gives 33. Zero and negative rates
    // fall back to 50 ms, which also keeps them out of the division.
    struct Rate {
        int fps;
        unsigned interval;
    } rates[] = {{5, 200}, {30, 33}, {0, 50}, {-3, 50}};
    for (const Rate& r : rates)
        EXPECT_EQ(CORV_JVConnection::ScreenFrameInterval(r.fps), r.interval) << r.fps;

    TestEndPoint e;
    unsigned char* planes[3] = {};
    int strides[3] = {};
    unsigned w = 0, h = 0, f = 0;
    EXPECT_FALSE(e.GetScreenImage(planes, strides, w, h, f));
    // Values no call has set: without a receiver the position arguments must come back untouched.
    unsigned short x = 11, y = 12;
    e.GetScreenMousePosition(x, y);
    EXPECT_EQ(x, 11);
    EXPECT_EQ(y, 12);

    // Image format 2 is the planar-put id refused above. The receiver has to refuse it both by its
    // result and by a queued error.
    e.Set("r_local_address=127.0.0.1?ss_local_port=" + std::to_string(FreePort()) + "?sr_image_fourcc=2");
    EXPECT_FALSE(e.RunScreenReceiver());
    EXPECT_TRUE(Contains(e.Errors(), "Screen receiver creation error."));
    EXPECT_FALSE(e.GetScreenImage(planes, strides, w, h, f)) << "a receiver that failed does not run";

    EXPECT_FALSE(e.RunRemoteControlSender()) << "no destination by default";
    // A zeroed record is enough, since without a running sender the call must fail whatever the
    // record holds.
    ORV_RemoteControlStatus record{};
    EXPECT_FALSE(e.SendRemoteControlEvent(&record));

    {
        // Keeps the port occupied until the end of the block, so it has to be alive while the
        // receiver tries to bind. The failure is read from the error queue, the call's own result
        // not being looked at.
        const TakenUdpPort taken;
        ASSERT_NE(taken.Port(), 0);
        e.Set("ss_rc_local_addr=127.0.0.1?ss_rc_base_port=" + std::to_string(taken.Port()));
        e.RunRemoteControlReceiver();
        EXPECT_TRUE(Contains(e.Errors(), "Remote control receiver creation error."));
    }

    // A rate of 0 must not prevent the start; ScreenFrameInterval gives 50 ms for it.
    e.Set("ss_fps=0?s_dest_address=127.0.0.1?ss_dest_port=" + std::to_string(FreePort()));
    EXPECT_TRUE(e.RunJoviraScreenSender());
    EXPECT_TRUE(e.RunJoviraScreenSender()) << "the running sender answers again";
    e.DeInit();
    EXPECT_TRUE(e.RunJoviraScreenSender()) << "DeInit leaves the screen sender running";
    // The destructor stops the sender once more, so stopping has to be harmless when nothing runs.
    e.StopJoviraScreenSender();
}

// One endpoint shares a still 2560 x 1440 screen with another, which steers
// the sharer's pointer and keys back: over loopback UDP, and through the
// test relay, where the screen and the records go through the sender's
// tunnel, the relay and the receiver's tunnel; VP8 as whole frames and as
// partitions.
struct Route {
    // Used as the test's name suffix and in the temporary file names, so it must be unique and
    // hold only characters that gtest accepts in a name.
    const char* name;
    bool tunnel;
    unsigned codec;
};

// gtest finds this by argument lookup and prints the route's name on a failure instead of the
// struct's raw bytes.
void PrintTo(const Route& r, std::ostream* os) { *os << r.name; }

class ScreenRouteTest : public ::testing::TestWithParam<Route> {};

TEST_P(ScreenRouteTest, ViewerSeesTheSharedScreenAndSteersItsPointer)
{
    const bool tunnel = GetParam().tunnel;
    // Declared before the endpoints and therefore destroyed after them, so the relay is still
    // there while they shut down.
    std::unique_ptr<TunnelRelay> relay;
    std::string viewerSettings, sharerSettings;
    if (tunnel) {
        relay = std::make_unique<TunnelRelay>(std::vector<std::string>{"--udp"});
        ASSERT_TRUE(relay->ready());
        const std::string client = RelayTunnelProperties(relay->udpPort());
        // The viewer's screen port must equal the sharer's destination port, and both sides must
        // name the same control port; the loopback branch pairs them in the same way.
        viewerSettings = "ss_local_port=6100?ss_rc_dest_addr=127.0.0.1?ss_rc_base_port=6200" + client;
        sharerSettings = "ss_dest_port=6100?ss_rc_base_port=6200" + client;
    } else {
        // The helper does not keep a port reserved, so a second call can return the same number.
        const unsigned short screen = FreePort();
        unsigned short control = FreePort();
        while (control == screen) // both even: distinct ports keep their RTCP neighbours apart too
            control = FreePort();
        const std::string screenPort = std::to_string(screen);
        const std::string controlPort = std::to_string(control);
        viewerSettings = "r_local_address=127.0.0.1?r_source_address=127.0.0.1?ss_local_port=" + screenPort +
                         "?ss_rc_dest_addr=127.0.0.1?ss_rc_base_port=" + controlPort;
        sharerSettings = "s_dest_address=127.0.0.1?ss_dest_port=" + screenPort +
                         "?ss_rc_local_addr=127.0.0.1?ss_rc_base_port=" + controlPort;
    }
    TestEndPoint sharer, viewer;
    viewer.Set("sr_image_fourcc=4?" + viewerSettings);
    if (tunnel) {
        ASSERT_TRUE(viewer.Init());
    }
    // The viewer listens before the sharer starts, so that the first screen packets find a
    // receiver.
    ASSERT_TRUE(viewer.RunScreenReceiver());
    if (tunnel) {
        // The relay learns the viewer from what it sends.
        const unsigned char hello[8] = {'h', 'e', 'l', 'l', 'o'};
        // Goes out before the sharer starts, for the same reason. All eight bytes are sent, the
        // three after the text being zero.
        ASSERT_EQ(viewer.SendExternalPacket(hello, sizeof hello, 7000), 1);
    }
    sharer.Set("ss_codec=" + std::to_string(GetParam().codec) + "?ss_bitrate=2000?ss_fps=20?" + sharerSettings);
    if (tunnel) {
        ASSERT_TRUE(sharer.Init());
    }
    ASSERT_TRUE(sharer.RunJoviraScreenSender());
    // Shared with the sharer, and set before its control receiver starts, so that no record can
    // arrive without a sink.
    auto sink = std::make_shared<TestSink>();
    sharer.SetRemoteControlSink(sink);
    sharer.RunRemoteControlReceiver();
    EXPECT_TRUE(sharer.Errors().empty());

    // A still screen, measured after two key frames (4 s apart), or later
    // where coding is slow (sanitizers).
    Picture screen(2560, 1440, 3);
    // With null planes the call reports the size and format without copying a picture, which makes
    // it usable as a poll.
    unsigned char* none[3] = {};
    int noStrides[3] = {};
    unsigned w = 0, h = 0, f = ORV_IMG_I420;
    const auto start = std::chrono::steady_clock::now();
    // Puts a picture every 50 ms, matching ss_fps=20. The loop ends once 4.6 s have passed and a
    // size is known, or after 60 s at the latest; in that case w may still be 0 and the assertion
    // below reports it.
    for (;;) {
        screen.PutInto(sharer);
        sharer.SetScreenMousePosition(100, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Cleared on each round, so that a size left from an earlier round cannot end the loop.
        w = h = 0;
        f = ORV_IMG_I420;
        viewer.GetScreenImage(none, noStrides, w, h, f);
        if ((elapsed > std::chrono::milliseconds(4600) && w != 0) || elapsed > std::chrono::seconds(60))
            break;
    }
    ASSERT_EQ(w, 1920u);
    ASSERT_EQ(h, 1080u);
    ASSERT_EQ(f, unsigned{ORV_IMG_I420});
    // Tightly packed I420: 2073600 bytes of luma, then two planes of 518400 bytes, starting at
    // 2073600 and 2592000. The packing matches FFmpeg's raw output, so the two can be compared
    // byte by byte.
    std::vector<uint8_t> seen(1920 * 1080 * 3 / 2);
    unsigned char* planes[3] = {seen.data(), seen.data() + 1920 * 1080, seen.data() + 1920 * 1080 * 5 / 4};
    int strides[3] = {1920, 960, 960};
    ASSERT_TRUE(viewer.GetScreenImage(planes, strides, w, h, f));
    unsigned short x = 0, y = 0;
    viewer.GetScreenMousePosition(x, y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 200);

    // The source scaled by FFmpeg is the reference.
    const std::string tag = GetParam().name;
    // The route's name keeps the routes from overwriting each other's files when they run in
    // parallel.
    const auto source = media_test::TempFile("screen_source_" + tag + ".yuv");
    const auto scaled = media_test::TempFile("screen_scaled_" + tag + ".yuv");
    media_test::WriteFile(source, screen.data);
    ASSERT_EQ(media_test::Run("ffmpeg -y -v error -f rawvideo -pix_fmt yuv420p -s 2560x1440 -i " + source.string() +
                              " -vf scale=1920:1080 -f rawvideo -pix_fmt yuv420p " + scaled.string()),
              0);
    const auto reference = media_test::ReadFile(scaled);
    ASSERT_EQ(reference.size(), seen.size());
    // Compares luma only. Scaling and lossy coding rule out equal bytes, hence a limit in
    // decibels.
    EXPECT_GE(media_test::Psnr(reference.data(), seen.data(), 1920 * 1080), 30.0);

    // Remote control back from the viewer to the sharer's sink.
    ASSERT_TRUE(viewer.RunRemoteControlSender());
    ORV_RemoteControlStatus mouse{}, key{}, arrow{};
    // The last number packs two 16-bit halves: 50 in the low one and 100 in the high one, 6553650
    // together.
    ASSERT_TRUE(ORV_BuildRemoteControlRecord(0, 16, 0, 50 | (100 << 16), mouse));
    ASSERT_TRUE(ORV_BuildRemoteControlRecord(1, 256, 112, 8, key));
    ASSERT_TRUE(ORV_BuildRemoteControlRecord(1, 37, 0, 4, arrow));
    for (const ORV_RemoteControlStatus* record : {&mouse, &key, &arrow})
        EXPECT_TRUE(viewer.SendRemoteControlEvent(record));
    // Waits for all three, as they arrive on the sharer's side asynchronously. The size is
    // asserted before indexing, and the comparisons by index also require the order of sending to
    // be kept.
    const auto got = sink->Wait(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::memcmp(&got[0], &mouse, sizeof mouse), 0);
    EXPECT_EQ(std::memcmp(&got[1], &key, sizeof key), 0);
    EXPECT_EQ(std::memcmp(&got[2], &arrow, sizeof arrow), 0);
    // The byte comparisons show only that the records travelled unchanged; these values also pin
    // what the builder wrote into keyFlags.
    EXPECT_EQ(got[1].keyFlags, 3538945u);
    EXPECT_EQ(got[2].keyFlags, 1966081u);

    viewer.DeInit();
    EXPECT_FALSE(viewer.SendRemoteControlEvent(&mouse)) << "DeInit removed the sender";
}

// The lambda replaces gtest's numeric suffixes with the route names, so a single route can be
// selected by a filter.
INSTANTIATE_TEST_SUITE_P(Routes, ScreenRouteTest, ::testing::Values(Route{"Udp", false, 5}, Route{"Tunnel", true, 5},
                                                           Route{"UdpPartitions", false, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
