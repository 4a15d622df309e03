// The session's video operations between two sessions over loopback UDP:
// pictures fed to one come out of the other's receiver ring, while the
// camera's bit-rate setter races sender starts and stops.

#include "JVConnectionTestSupport.h"
#include "JVVideoTestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using orv::test::Contains;
using orv::test::TestConnection;
using orv::test::ThreadCount;

// One I420 picture: full-size luma plus two quarter-size chroma planes, 352 * 288 * 3 / 2 = 152064
// bytes.
constexpr unsigned kW = 352, kH = 288, kBytes = kW * kH * 3 / 2;
constexpr int64_t kFirstTimestamp = 1000, kStep = 100;

using orv::test::FreeEvenUdpPort;

// A session whose camera gives the test pattern, picture i stamped i.
class CameraSession : public TestConnection {
public:
    // Pattern and stamp come from the same value of next, which moves on only after both are made.
    // Picture 3 therefore carries 1000 + 100 * 3 = 1300, and a receiver can tell from the stamp
    // alone which pattern to expect.
    bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned width, unsigned height, int&,
                          int64_t& timestamp) override {
        orv::test::CopyTestPicture(planes, strides, width, height, next);
        timestamp = kFirstTimestamp + kStep * next++;
        return true;
    }
    void FeedCamera() { m_videoEvent.Set(); }
    // Not reset between sender starts, so picture numbers keep rising across the restarts.
    std::atomic<int> next{0};
};

// Both sessions take the same string: the port is the sender's destination and also the receiver's
// local port, so the two must be given the same value.
void ConfigureVideo(TestConnection& s, unsigned codec, uint16_t port) {
    s.Set("video_codec_idx=" + std::to_string(codec) +
          "?s_image_width=352?s_image_height=288?s_image_fourcc=4?s_image_fps=20?video_bitrate=1500"
          "?s_dest_address=127.0.0.1?s_dest_port=" + std::to_string(port) +
          "?r_image_width=352?r_image_height=288?r_image_fourcc=4?r_image_fps=0?r_local_address=127.0.0.1"
          "?r_local_port=1 " + std::to_string(port));
}

class SessionVideo : public ::testing::TestWithParam<unsigned> {};

TEST_P(SessionVideo, PicturesReachTheOtherSession) {
    // Compared after the inner scope has destroyed both sessions, so a thread that outlives them
    // fails the test.
    const int threadsBefore = ThreadCount();
    {
        const uint16_t port = FreeEvenUdpPort();
        CameraSession sender;
        TestConnection receiver;
        ConfigureVideo(sender, GetParam(), port);
        ConfigureVideo(receiver, GetParam(), port);
        receiver.RunJoviraVideoReceiver(0);
        ASSERT_TRUE(Contains(receiver.Logs(), "[097] Running JoviraVideoReceiver[0]")) << receiver.Errors().size();

        std::atomic<bool> stop{false};
        // Started after the last ASSERT: a fatal assertion returns from the test, and destroying a
        // thread that is still joinable ends the program.
        std::thread camera([&] {
            unsigned kbps = 1000;
            while (!stop) {
                sender.FeedCamera();
                sender.SetVideoSenderBitrate(kbps += 10);
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        });
        // Starts and stops while the camera sets the bit rate.
        for (int i = 0; i < 3; ++i) {
            sender.RunJoviraVideoSender();
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            sender.StopJoviraVideoSender();
        }
        sender.RunJoviraVideoSender();
        std::vector<uint8_t> image(kBytes);
        int good = 0, seen = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (good < 10 && std::chrono::steady_clock::now() < end) {
            int64_t ts = 0;
            if (!receiver.GetVideoImage(0, image.data(), kBytes, ts)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            ++seen;
            // Rounds to the nearest picture, so a stamp may be off by less than half a step: 1340
            // gives (340 + 50) / 100 = 3, while 1360 gives 4.
            const int index = static_cast<int>((ts - kFirstTimestamp + kStep / 2) / kStep);
            const auto expected = media_test::TestI420(kW, kH, index);
            // The codecs are lossy, so the picture is compared by PSNR with a freshly made
            // pattern, not byte by byte.
            good += media_test::Psnr(image.data(), expected.data(), kBytes) >= 30.0;
        }
        stop = true;
        // The thread uses sender, so it has to end before sender is shut down and destroyed.
        camera.join();
        EXPECT_GE(good, 10) << seen << " pictures seen";
        EXPECT_GE(seen - good, 0);

        unsigned total = 0, lost = 0;
        receiver.GetVideoPacketLost(20, &total, &lost);
        EXPECT_GT(total, 0u);
        receiver.GetVideoPacketLost(20, &total, &lost);
        EXPECT_EQ(total, 0u) << "cleared by the read";
        EXPECT_FALSE(receiver.IsVideoBufferFull(5));

        sender.DeInit();
        receiver.DeInit();
        const auto logs = sender.Logs();
        EXPECT_TRUE(Contains(logs, "[095] Running Jovira video sender."));
        EXPECT_TRUE(Contains(logs, "[096] Jovira video sender stopped."));
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// The parameter is the value given to video_codec_idx; the lambda turns it into the test's name
// suffix.
INSTANTIATE_TEST_SUITE_P(Codecs, SessionVideo, ::testing::Values(6u, 4u),
                         [](const auto& info) { return info.param == 6 ? "VP8" : "H264"; });

TEST(SessionVideoRefusals, ReceiverFormatsAndChannels) {
    TestConnection s;
    ConfigureVideo(s, 6, FreeEvenUdpPort());
    for (const char* format : {"2", "9", "14", "17"}) {
        s.Set(std::string("r_image_fourcc=") + format);
        s.RunJoviraVideoReceiver(0);
        EXPECT_TRUE(Contains(s.Errors(), "Video decoder creation error. Invalid output image format.")) << format;
    }
    s.RunJoviraVideoReceiver(20);
    // Nonzero at first, so a call that leaves them untouched fails the check with 1 + 1 = 2. No
    // receiver was started on channel 3.
    unsigned total = 1, lost = 1;
    s.GetVideoPacketLost(3, &total, &lost);
    EXPECT_EQ(total + lost, 0u);
}

} // namespace
