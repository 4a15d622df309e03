// The preview reception of up to 20 channels, both ways: one thread per
// channel and one shared receiver. Each channel shows its sender's newest
// picture; starts and stops leave no thread behind.

#include "JVReceiverLight.h"
#include "JVVideoSender.h"
#include "JVConnectionTestSupport.h"
#include "JVVideoTestSupport.h"
#include "TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kLoopback = "127.0.0.1";
// 4:2:0 layout: 176 x 144 = 25344 luma bytes plus two chroma planes of 6336 each, 38016 in all.
constexpr unsigned kW = 176, kH = 144, kBytes = kW * kH * 3 / 2;

using orv::test::ThreadCount;

bool WaitFor(const std::function<bool()>& done, int ms = 3000) { return orv::test::WaitFor(done, ms); }

uint16_t FreePort() { return orv::test::FreeEvenUdpPort(); }

// Reads until the queue is empty, so the messages are gone afterwards and a later GetErrorMessage
// cannot see them.
std::string Errors(CORV_Message& messages) {
    std::string all, e;
    while (messages.GetErrorMessage(e))
        all += e + "; ";
    return all;
}

// Pictures first, first + 1, ... of the test pattern.
class PatternSource : public IORV_JVVideoSource {
public:
    explicit PatternSource(int first) : next(first) {}
    bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned width, unsigned height, int&,
                          int64_t&) override {
        // The number advances once per picture read, so the first picture read is `first` and the
        // n-th is first + n - 1.
        orv::test::CopyTestPicture(planes, strides, width, height, next++);
        return true;
    }
    bool IsVideoSendEnabled() override { return true; }
    int next;
};

ORV_ConfigValues PreviewConfig(unsigned codec, int channels) {
    ORV_ConfigValues c;
    c.rl_channels = channels;
    c.rl_image_width = kW;
    c.rl_image_height = kH;
    c.rl_image_fourcc = 4;
    c.video_codec_idx = static_cast<int>(codec);
    c.r_image_fps = 0;
    c.r_local_address = kLoopback;
    c.r_reordering_buffer_len = 10;
    // Only the first `channels` entries get a port: with 2 these are channels 0 and 1, with 0 none
    // is set.
    for (int k = 0; k < channels; ++k)
        c.rl_local_port[k] = FreePort();
    return c;
}

// Sends `frames` pictures of channel k's pattern (k x 100 onwards) to its port.
void SendPictures(const ORV_ConfigValues& c, unsigned k, int frames) {
    ORV_JVVideoSenderSettings s;
    s.width = kW;
    s.height = kH;
    s.format = 4;
    s.imageFps = 20;
    s.bitrate = 800;
    s.keyFrameInterval = 1;
    s.codec = static_cast<unsigned>(c.video_codec_idx);
    s.localAddress = kLoopback;
    s.destAddress = kLoopback;
    s.destPort = c.rl_local_port[k];
    CORV_JVVideoSenderPipeline sender;
    std::string error;
    // In this void helper a failed ASSERT ends only the helper. The calling test records the
    // failure but carries on.
    ASSERT_TRUE(sender.Init(s, error)) << error;
    // Channel 2 sends pictures 200, 201 and so on, which ties each picture to its channel.
    PatternSource source(static_cast<int>(k) * 100);
    CORV_Event event;
    CORV_CriticalSection lock;
    for (int i = 0; i < frames; ++i) {
        event.Set();
        sender.Pass(source, event, lock);
        // Passes 15 ms apart outrun the 50 ms interval of 20 fps. The test expects the last
        // picture to be number `frames` - 1 of its channel, which holds only if the limiter admits
        // the whole short burst.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

// One way of running the receiver: `shared` picks a single RunShared over one RunChannel per
// channel, and `name` becomes the test's suffix.
struct Mode {
    const char* name;
    bool shared;
    unsigned codec;
};

class ReceiverLightModes : public ::testing::TestWithParam<Mode> {};

TEST_P(ReceiverLightModes, EachChannelShowsItsNewestPicture) {
    const Mode& mode = GetParam();
    const int threadsBefore = ThreadCount();
    constexpr unsigned kChannels = 3;
    constexpr int kFrames = 6;
    {
        CORV_Message messages;
        CORV_JVReceiverLight light(messages);
        const ORV_ConfigValues config = PreviewConfig(mode.codec, kChannels);
        if (mode.shared) {
            ASSERT_TRUE(light.RunShared(config, nullptr));
        } else {
            for (unsigned k = 0; k < kChannels; ++k)
                ASSERT_TRUE(light.RunChannel(k, config, nullptr)) << k;
        }
        // Sending starts only once every channel is running, because UDP packets to a port nobody
        // has bound are lost.
        for (unsigned k = 0; k < kChannels; ++k)
            SendPictures(config, k, kFrames);
        std::vector<uint8_t> image(kBytes);
        for (unsigned k = 0; k < kChannels; ++k) {
            // The planes lie back to back in one buffer: luma at 0, then chroma at 25344 and
            // 31680.
            uint8_t* planes[3] = {image.data(), image.data() + kW * kH, image.data() + kW * kH * 5 / 4};
            int strides[3] = {kW, kW / 2, kW / 2};
            if (mode.shared) {
                ASSERT_TRUE(WaitFor([&] { return light.QueryOutputImage(k); })) << k;
            }
            ASSERT_TRUE(WaitFor([&] { return light.GetOutputImage(k, planes, strides, kBytes); })) << k;
            // With six frames, channel 2 must show picture 205. The codec is lossy, so the match
            // is judged by PSNR instead of equality.
            const auto newest = media_test::TestI420(kW, kH, static_cast<int>(k) * 100 + kFrames - 1);
            EXPECT_GE(media_test::Psnr(image.data(), newest.data(), kBytes), 30.0) << "channel " << k;
        }
        unsigned total = 0, lost = 0;
        light.GetPacketLost(0, &total, &lost);
        EXPECT_GT(total, 0u);
        EXPECT_EQ(lost, 0u);
        // Channel 0's sender finished long before the first read, so no packet should arrive
        // between the two reads to raise the new total.
        light.GetPacketLost(0, &total, &lost);
        EXPECT_EQ(total, 0u) << "cleared by the read";
        // Stopping inside the scope lets the next thread count test Stop itself, before the
        // destructor could end a thread. The count after the scope covers destruction too.
        light.Stop();
        EXPECT_FALSE(light.QueryOutputImage(0));
        EXPECT_EQ(ThreadCount(), threadsBefore) << "the stop joined every receiver thread";
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// The lambda builds names such as Ways/ReceiverLightModes.EachChannelShowsItsNewestPicture/Shared.
INSTANTIATE_TEST_SUITE_P(Ways, ReceiverLightModes,
                         ::testing::Values(Mode{"ThreadPerChannel", false, 6}, Mode{"Shared", true, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiverLight, RefusalsAndNoChannels) {
    CORV_Message messages;
    CORV_JVReceiverLight light(messages);
    ORV_ConfigValues none = PreviewConfig(6, 0);
    const int threadsBefore = ThreadCount();
    // With no channels configured, having nothing to start counts as success, not as a refusal.
    EXPECT_TRUE(light.RunChannel(0, none, nullptr));
    EXPECT_TRUE(light.RunShared(none, nullptr));
    EXPECT_EQ(ThreadCount(), threadsBefore) << "nothing runs while \"rl_channels\" is 0";
    // The planes are null, so the call has to return false before it writes an image.
    uint8_t* planes[3] = {};
    int strides[3] = {};
    EXPECT_FALSE(light.GetOutputImage(0, planes, strides, kBytes));

    ORV_ConfigValues yvyu = PreviewConfig(6, 2);
    yvyu.rl_image_fourcc = 2;
    EXPECT_FALSE(light.RunChannel(0, yvyu, nullptr));
    EXPECT_FALSE(light.RunShared(yvyu, nullptr));
    std::string error;
    ASSERT_TRUE(messages.GetErrorMessage(error));
    EXPECT_EQ(error, "Video decoder creation error. Invalid output image format.");

    ORV_ConfigValues config = PreviewConfig(6, 2);
    // Index 20 is past the last of 20 channels and also past the two configured here.
    EXPECT_FALSE(light.RunChannel(20, config, nullptr));
    // Errors runs only if the assertion fails, so a passing test leaves the queue alone.
    ASSERT_TRUE(light.RunChannel(1, config, nullptr)) << Errors(messages);
    EXPECT_TRUE(light.RunChannel(1, config, nullptr)) << "a running channel: true without change";
    // The same configuration was accepted for channel 1 just above, so the refusal comes from the
    // running channel, not from the settings.
    EXPECT_FALSE(light.RunShared(config, nullptr)) << "channel 1 is taken by its own thread";
}

// Lowering "rl_channels" does not keep started channels out of the stop.
TEST(ReceiverLight, StopEndsEveryStartedChannel) {
    const int threadsBefore = ThreadCount();
    CORV_Message messages;
    CORV_JVReceiverLight light(messages);
    ORV_ConfigValues config = PreviewConfig(6, 4);
    for (unsigned k = 0; k < 4; ++k)
        ASSERT_TRUE(light.RunChannel(k, config, nullptr));
    EXPECT_EQ(ThreadCount(), threadsBefore + 4);
    // Channels 0 to 3 are running. A stop that counted up to this value would leave the threads of
    // 2 and 3 behind, and the final count would be two too high.
    config.rl_channels = 2;
    light.Stop();
    EXPECT_EQ(ThreadCount(), threadsBefore) << "the stop joined every channel's thread";
}

} // namespace
