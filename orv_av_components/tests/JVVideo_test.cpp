// The session's video path end to end in one process: the sender pipeline
// encodes pictures and sends them over loopback UDP (directly or through a
// relay that drops packets), the receiver thread decodes them into its ring.

#include "AllocationHook.h"
#include "JVVideoReceiverThread.h"
#include "JVVideoSender.h"
#include "JVVideoSenderThread.h"
#include "CodecIds.h"
#include "ORV_ByteOrder.h"
#include "JVConnectionTestSupport.h"
#include "JVVideoTestSupport.h"
#include "TunnelTestSupport.h"
#include "rtp/rtp_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr unsigned kW = 352, kH = 288;
constexpr unsigned kImageBytes = kW * kH * 3 / 2;
constexpr long long kFirstTimestamp = 1000, kTimestampStep = 100;

using orv::test::ThreadCount;
using orv::test::ThreadNames;

bool WaitFor(const std::function<bool()>& done, int ms = 5000) { return orv::test::WaitFor(done, ms); }

// Picture i of a moving test pattern, stamped so the receiver can tell which.
class PatternSource : public IORV_JVVideoSource {
public:
    bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned width, unsigned height, int& keyFrame,
                          int64_t& timestamp) override {
        orv::test::CopyTestPicture(planes, strides, width, height, next);
        keyFrame = -1;
        timestamp = kFirstTimestamp + kTimestampStep * next++;
        return true;
    }
    bool IsVideoSendEnabled() override { return true; }
    int next = 0;
};

ORV_JVVideoSenderSettings Settings(unsigned codec, unsigned destPort) {
    ORV_JVVideoSenderSettings s;
    s.width = kW;
    s.height = kH;
    s.format = 4;
    s.imageFps = 20;
    s.bitrate = 1500;
    s.codec = codec;
    s.localAddress = kLoopback;
    s.destAddress = kLoopback;
    s.destPort = destPort;
    return s;
}

// A receiver of one channel, set up as the session sets up its receivers.
struct Receiver {
    explicit Receiver(unsigned codec) {
        decoder = std::make_shared<CORV_VideoDecoder>();
        const ORV_BITMAPINFOHEADER out{kW, kH, 12, 4, kImageBytes};
        EXPECT_EQ(decoder->SetOutputImageFormat(out), 0);
        decoder->SetFrameRate(20);
        EXPECT_EQ(decoder->DecoderInit(codec), 0);
        thread = std::make_unique<CORV_JVVideoReceiverThread>(decoder, 20);
        thread->codecId = codec;
        thread->SetBufferLen(kW * kH * 3 / 20);
        thread->localAddress = kLoopback;
        thread->receiveMode = true;
        thread->receiveTimeout = 100;
        EXPECT_EQ(thread->Init(), 0);
        EXPECT_TRUE(thread->Run());
    }
    // Every image in the ring by its source picture index.
    void Drain(std::map<int, std::vector<uint8_t>>& images) {
        std::vector<uint8_t> image(kImageBytes);
        int64_t ts = 0;
        while (thread->GetData(image.data(), kImageBytes, ts))
            images[static_cast<int>((ts - kFirstTimestamp + kTimestampStep / 2) / kTimestampStep)] = image;
    }
    std::shared_ptr<CORV_VideoDecoder> decoder;
    std::unique_ptr<CORV_JVVideoReceiverThread> thread;
};

struct CodecCase {
    unsigned codec;
    const char* name;
};

class VideoLoopback : public ::testing::TestWithParam<CodecCase> {};

// Pictures arrive decoded, close to what was sent, in their own slots.
TEST_P(VideoLoopback, PicturesArriveAtGoodQuality) {
    const int threadsBefore = ThreadCount();
    {
        Receiver rx(GetParam().codec);
        CORV_JVVideoSenderPipeline sender;
        std::string error;
        ASSERT_TRUE(sender.Init(Settings(GetParam().codec, rx.thread->GetLocalPort()), error)) << error;
        PatternSource source;
        CORV_Event videoEvent;
        CORV_CriticalSection inputLock;
        std::map<int, std::vector<uint8_t>> received;
        constexpr int kFrames = 12;
        for (int i = 0; i < kFrames; ++i) {
            videoEvent.Set();
            sender.Pass(source, videoEvent, inputLock);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            rx.Drain(received);
        }
        ASSERT_EQ(source.next, kFrames) << "the limiter passes every frame of the first second";
        WaitFor([&] {
            rx.Drain(received);
            return received.size() >= kFrames - 1u;
        });
        // A frame of partitions is decoded when the next frame begins.
        EXPECT_GE(received.size(), kFrames - 1u);
        for (const auto& [index, image] : received) {
            ASSERT_GE(index, 0);
            ASSERT_LT(index, kFrames);
            const auto expected = media_test::TestI420(kW, kH, index);
            EXPECT_GE(media_test::Psnr(image.data(), expected.data(), kImageBytes), 30.0) << "picture " << index;
        }
    }
    EXPECT_EQ(ThreadCount(), threadsBefore) << "the receiver's thread ended with it; left: " << ThreadNames();
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoLoopback,
                         ::testing::Values(CodecCase{6, "VP8"}, CodecCase{4, "H264"}, CodecCase{12, "VP8Partitions"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The session seen by the sender thread: the pipeline and a camera feeding
// the video event at 20 frames per second.
class Session : public IORV_JVVideoSenderHost {
public:
    explicit Session(ORV_JVVideoSenderSettings s) : settings(std::move(s)) {}
    bool InitJoviraVideoSender() override {
        std::string error;
        const bool ok = pipeline.Init(settings, error);
        if (!ok)
            VideoSenderError(error.c_str());
        return ok;
    }
    void DeInitJoviraVideoSender() override { pipeline.DeInit(); }
    void JoviraVideoSenderThread() override { pipeline.Pass(source, videoEvent, inputLock); }
    bool IsMovieSenderEnabled() override { return false; }
    void VideoSenderLog(const char* text, int) override {
        std::lock_guard<std::mutex> g(logLock);
        log.emplace_back(text);
    }
    void VideoSenderError(const char* text) override { VideoSenderLog(text, -1); }

    ORV_JVVideoSenderSettings settings;
    CORV_JVVideoSenderPipeline pipeline;
    PatternSource source;
    CORV_Event videoEvent;
    CORV_CriticalSection inputLock;
    std::mutex logLock;
    std::vector<std::string> log;
};

// Through a relay that drops packets on purpose: the receiver's lost-packet
// counter counts exactly those, while the sender thread runs and the bit
// rate changes from another thread.
TEST(VideoSenderThread, LostPacketsCountedThroughADroppingRelay) {
    const int threadsBefore = ThreadCount();
    {
        Receiver rx(4);
        orv::rtp::test::PythonRelay relay({rx.thread->GetLocalPort()}, "--seed 7 --drop 0.15 --clean-first 10");
        ORV_JVVideoSenderSettings settings = Settings(4, relay.ListenPorts()[0]);
        settings.bitrate = 3000;
        Session session(settings);
        std::map<int, std::vector<uint8_t>> received;
        {
            CORV_JVVideoSenderThread thread(&session, 50);
            ASSERT_TRUE(thread.IsRunning());
            EXPECT_EQ(ThreadCount(), threadsBefore + 2) << "the receiver's and the sender's: " << ThreadNames();
            for (int i = 0; i < 40; ++i) {
                if (i == 30)
                    relay.Clean();
                session.pipeline.SetBitrate(i % 2 ? 2500u : 3000u);
                session.videoEvent.Set();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                rx.Drain(received);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        EXPECT_EQ(ThreadCount(), threadsBefore + 1) << "the sender's thread ended with it; left: " << ThreadNames();
        rx.Drain(received);
        const auto dropped = relay.Dropped()[0];
        unsigned total = 0, lost = 0;
        rx.thread->GetPacketLost(&total, &lost);
        EXPECT_GT(dropped.size(), 2u) << "the seed must drop something; received " << received.size() << " lost " << lost << " of " << total << " sent " << session.source.next;
        EXPECT_EQ(lost, dropped.size());
        EXPECT_GT(total, lost);
        EXPECT_GT(received.size(), 5u);
        ASSERT_GE(session.log.size(), 2u);
        EXPECT_EQ(session.log.front(), "[095] Running Jovira video sender.");
        EXPECT_EQ(session.log.back(), "[096] Jovira video sender stopped.");
        EXPECT_FALSE(session.pipeline.IsInitialised());
    }
    EXPECT_EQ(ThreadCount(), threadsBefore) << "the receiver's thread ended with it; left: " << ThreadNames();
}

// Records which received VP8 frames carry the key-frame marker, by picture.
class KeyFrameRecorder : public CORV_VideoReceiver {
public:
    ~KeyFrameRecorder() override { Stop(); }
    int VideoThreadProc(CORV_Packet& packet) override {
        const int index = static_cast<int>(((packet.timestamp & 0xFFFFFFFE) - kFirstTimestamp) / kTimestampStep);
        std::lock_guard<std::mutex> g(lock);
        keys[index] = packet.length >= 4 && orv::bytes::LoadLE32(packet.data) == ORV_MARKER_KEY;
        return 0;
    }
    std::mutex lock;
    std::map<int, bool> keys;
};

// A picture whose source asks for a key frame is sent as one.
TEST(VideoSenderPipeline, SourceAsksForAKeyFrame) {
    class AskingSource : public PatternSource {
    public:
        bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned width, unsigned height, int& keyFrame,
                              int64_t& timestamp) override {
            PatternSource::OnReadVideoImage(planes, strides, width, height, keyFrame, timestamp);
            keyFrame = next == 5 ? 1 : -1; // picture 4
            return true;
        }
    } source;
    KeyFrameRecorder rx;
    rx.codecId = 6;
    rx.SetBufferLen(kW * kH * 3 / 20);
    rx.localAddress = kLoopback;
    rx.receiveMode = true;
    rx.receiveTimeout = 100;
    ASSERT_EQ(rx.Init(), 0);
    ASSERT_TRUE(rx.Run());
    CORV_JVVideoSenderPipeline sender;
    std::string error;
    ASSERT_TRUE(sender.Init(Settings(6, rx.GetLocalPort()), error)) << error;
    CORV_Event videoEvent;
    CORV_CriticalSection inputLock;
    for (int i = 0; i < 8; ++i) {
        videoEvent.Set();
        sender.Pass(source, videoEvent, inputLock);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(rx.lock);
        return rx.keys.size() == 8;
    }));
    std::lock_guard<std::mutex> g(rx.lock);
    const std::map<int, bool> expected = {{0, true},  {1, false}, {2, false}, {3, false},
                                          {4, true},  {5, false}, {6, false}, {7, false}};
    EXPECT_EQ(rx.keys, expected);
}

// Every picture the pacing lets through is coded and sent, also when the
// picture is far too costly for the bit rate (noise at 600 kbit/s): rate
// control must never skip one. The passes come no faster than the frame
// rate, so the limiter lets each of them through.
TEST(VideoSenderPipeline, SendsEveryPictureThePacingLetsThrough) {
    class NoiseSource : public IORV_JVVideoSource {
    public:
        bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned width, unsigned height, int&,
                              int64_t&) override {
            for (unsigned r = 0; r < height; ++r)
                for (unsigned c = 0; c < width; ++c)
                    planes[0][r * strides[0] + c] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
            for (int p = 1; p < 3; ++p)
                for (unsigned r = 0; r < height / 2; ++r)
                    std::memset(planes[p] + r * strides[p], 128, width / 2);
            return true;
        }
        bool IsVideoSendEnabled() override { return true; }
        unsigned seed = 7;
    };
    constexpr int kPictures = 30;
    for (const unsigned codec : {unsigned{ORV_VC_VP8}, unsigned{ORV_VC_VP8_PARTITIONS}}) {
        SCOPED_TRACE(codec);
        ORV_JVVideoSenderSettings s = Settings(codec, 9);
        s.width = 640;
        s.height = 480;
        s.bitrate = 600;
        CORV_JVVideoSenderPipeline sender;
        std::string error;
        ASSERT_TRUE(sender.Init(s, error)) << error;
        NoiseSource source;
        CORV_Event videoEvent;
        CORV_CriticalSection inputLock;
        for (int i = 0; i < kPictures; ++i) {
            videoEvent.Set();
            sender.Pass(source, videoEvent, inputLock);
            std::this_thread::sleep_for(std::chrono::milliseconds(sender.FrameInterval()));
        }
        EXPECT_EQ(sender.PicturesRead(), unsigned{kPictures});
        EXPECT_EQ(sender.PicturesSent(), unsigned{kPictures});
    }
}

// Once pictures flow, neither the sender's pass (read, encode, send, or
// queue for the paced sender) nor the receiver's (decode into the ring, take
// the image out) allocates: large blocks freed and allocated again would
// cost fresh pages every picture. A key frame comes among the pictures
// counted. FFmpeg's decoders allocate inside the library for every picture,
// however they are called: the receiver's rows say how many.
struct PathCase {
    const char* name;
    unsigned codec;
    enum Sender { kNone, kPlain, kPaced } sender;
    // Allocations over the 20 pictures counted, made inside the libraries.
    long libraryAllocations;
    // Pictures held back by the encoder and the decoder.
    int delay;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class VideoPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(VideoPaths, AllocateNothingOncePicturesFlow) {
    constexpr int kWarm = 6, kCounted = 20;
    const PathCase& c = GetParam();
    ORV_JVVideoSenderSettings s = Settings(c.codec, 9);
    s.paced = c.sender == PathCase::kPaced;
    CORV_JVVideoSenderPipeline sender;
    std::string error;
    ASSERT_TRUE(sender.Init(s, error)) << error;
    // The camera's pictures, made before they are counted.
    class MovingSource : public IORV_JVVideoSource {
    public:
        MovingSource() {
            for (int i = 0; i < 4; ++i)
                pictures.push_back(media_test::TestI420(int{kW}, int{kH}, i));
        }
        bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned, unsigned, int&, int64_t&) override {
            const uint8_t* src = pictures[next++ % pictures.size()].data();
            uint8_t* dst[3] = {planes[0], planes[1], planes[2]};
            for (int p = 0; p < 3; ++p) {
                const unsigned w = p ? kW / 2 : kW, rows = p ? kH / 2 : kH;
                for (unsigned r = 0; r < rows; ++r, src += w)
                    std::memcpy(dst[p] + r * strides[p], src, w);
            }
            return true;
        }
        bool IsVideoSendEnabled() override { return true; }
        std::vector<std::vector<uint8_t>> pictures;
        size_t next = 0;
    } source;
    CORV_Event videoEvent;
    CORV_CriticalSection inputLock;

    auto decoder = std::make_shared<CORV_VideoDecoder>();
    ASSERT_EQ(decoder->SetOutputImageFormat(ORV_BITMAPINFOHEADER{kW, kH, 12, 4, kImageBytes}), 0);
    ASSERT_EQ(decoder->DecoderInit(c.codec), 0);
    CORV_JVVideoReceiverThread rx(decoder, 15);
    CORV_VideoEncoder enc;
    ASSERT_EQ(enc.SetInputImageFormat(ORV_BITMAPINFOHEADER{kW, kH, 12, 4, kImageBytes}), 0);
    ASSERT_EQ(enc.EncoderInit(c.codec), 0);
    std::vector<uint8_t> picture(kImageBytes), image(kImageBytes);
    CORV_Packet packet(kImageBytes);

    long sendAllocations = 0, receiveAllocations = 0;
    int taken = 0;
    for (int i = 0; i < kWarm + kCounted; ++i) {
        const bool counted = i >= kWarm;
        if (c.sender != PathCase::kNone) {
            videoEvent.Set();
            orv::test::countedAllocations = 0;
            {
                const orv::test::AllocationCount count;
                sender.Pass(source, videoEvent, inputLock);
            }
            sendAllocations += counted ? orv::test::countedAllocations.load() : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(sender.FrameInterval()));
        }

        uint8_t* planes[3] = {picture.data(), picture.data() + kW * kH, picture.data() + kW * kH * 5 / 4};
        int strides[3] = {int{kW}, int{kW / 2}, int{kW / 2}};
        orv::test::CopyTestPicture(planes, strides, kW, kH, i);
        unsigned length = kImageBytes;
        bool key = false;
        if (i == kWarm + kCounted / 2)
            enc.RequestKeyFrame();
        ASSERT_EQ(enc.EncoderEncode(picture.data(), packet.data, length, key), 0);
        packet.length = length;
        packet.timestamp = 1000 + 2 * i;
        orv::test::countedAllocations = 0;
        int64_t ts = 0;
        {
            const orv::test::AllocationCount count;
            rx.VideoThreadProc(packet);
            taken += rx.GetData(image.data(), kImageBytes, ts) ? 1 : 0;
        }
        receiveAllocations += counted ? orv::test::countedAllocations.load() : 0;
    }
    if (c.sender != PathCase::kNone) {
        EXPECT_EQ(sender.PicturesSent(), unsigned{kWarm + kCounted});
    }
    EXPECT_EQ(taken, kWarm + kCounted - c.delay);
    EXPECT_EQ(sendAllocations, 0);
    EXPECT_EQ(receiveAllocations, c.libraryAllocations)
        << "the receiver allocates (ours, or the library's count changed)";
}

INSTANTIATE_TEST_SUITE_P(
    Senders, VideoPaths,
    ::testing::Values(PathCase{"Plain", ORV_VC_VP8, PathCase::kPlain, 0, 0},
                      PathCase{"Paced", ORV_VC_VP8, PathCase::kPaced, 0, 0},
                      // OpenH264 sets up its slice groups anew for the key
                      // frame's parameter sets (our encoder numbers them anew
                      // at each key frame).
                      PathCase{"H264", ORV_VC_H264, PathCase::kPlain, 1, 0},
                      // Per picture, 30 and 44 by turns: references to the
                      // decoded picture and its tables (kept as the next
                      // picture's reference), the pool's buffer references,
                      // the frame's decoding data, the one to our input.
                      PathCase{"MPEG4", ORV_VC_ORV1, PathCase::kNone, 20 / 2 * (30 + 44), 2},
                      // Per picture 23: the Huffman tables each picture
                      // carries (11), the pool's buffer references (3), the
                      // frame's decoding data (3), the picture handed out
                      // (4), its comment (1), the reference to our input (1).
                      PathCase{"MotionJPEG", ORV_VC_JPEG, PathCase::kNone, 20 * 23, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoSenderPipeline, RefusesASecondInitAndUnknownFormats) {
    CORV_JVVideoSenderPipeline sender;
    std::string error;
    ASSERT_TRUE(sender.Init(Settings(6, 9), error)) << error;
    EXPECT_FALSE(sender.Init(Settings(6, 9), error));
    EXPECT_EQ(error, "Video sender creation error: DeInit must be called first");
    sender.DeInit();
    EXPECT_FALSE(sender.Init(Settings(3, 9), error));
    EXPECT_EQ(error, "Video encoder creation error. Unsupported encoder.");
    EXPECT_FALSE(sender.Init(Settings(13, 9), error));
    EXPECT_EQ(error, "Video encoder creation error");
    EXPECT_FALSE(sender.IsInitialised());
}

// Partitions too short for their marker or larger than the gathering buffer
// are dropped; the frames around them still decode, each as soon as its last
// partition is in: the last frame of a stream waits for nothing.
TEST(VideoReceiverThread, DropsPartitionsThatCannotBeGathered) {
    auto decoder = std::make_shared<CORV_VideoDecoder>();
    const ORV_BITMAPINFOHEADER out{kW, kH, 12, 4, kImageBytes};
    ASSERT_EQ(decoder->SetOutputImageFormat(out), 0);
    ASSERT_EQ(decoder->DecoderInit(12), 0);
    CORV_JVVideoReceiverThread rx(decoder, 4);
    ASSERT_EQ(rx.ImageSize(), kImageBytes);

    CORV_VideoEncoder enc;
    ASSERT_EQ(enc.SetInputImageFormat(out), 0);
    ASSERT_EQ(enc.EncoderInit(12), 0);
    std::vector<uint8_t> part(kImageBytes);
    CORV_Packet packet(kImageBytes * 2);
    auto feed = [&](const uint8_t* data, unsigned length, long long ts) {
        std::memcpy(packet.data, data, length);
        packet.length = length;
        packet.timestamp = ts;
        rx.VideoThreadProc(packet);
    };
    const std::vector<uint8_t> huge(kImageBytes, 0xAB);
    for (int frame = 0; frame < 3; ++frame) {
        auto img = media_test::TestI420(kW, kH, frame);
        ASSERT_EQ(enc.EncoderEncodePartitions(img.data()), 0);
        const long long ts = 2000 + 100 * frame;
        feed(huge.data(), 2, ts);
        for (;;) {
            unsigned len = static_cast<unsigned>(part.size());
            bool key = false;
            if (enc.EncoderGetNextPartition(part.data(), len, key) != 0)
                break;
            feed(part.data(), len, ts);
        }
        feed(huge.data(), static_cast<unsigned>(huge.size()), ts);
    }
    std::vector<uint8_t> image(kImageBytes);
    int64_t ts = 0;
    std::vector<int64_t> stamps;
    while (rx.GetData(image.data(), kImageBytes, ts)) {
        const auto expected = media_test::TestI420(kW, kH, static_cast<int>((ts - 2000) / 100));
        EXPECT_GE(media_test::Psnr(image.data(), expected.data(), kImageBytes), 30.0);
        stamps.push_back(ts);
    }
    EXPECT_EQ(stamps, (std::vector<int64_t>{2000, 2100, 2200}));
    EXPECT_EQ(ts, 0);
}

} // namespace
