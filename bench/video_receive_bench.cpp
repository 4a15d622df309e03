// A received VP8 picture (640 x 480, 600 kbit/s, camera-like) from the
// frame's arrival to the image that the render side takes: the receiver
// thread decodes it into its ring of 15 images (the default length) and the
// reader takes it out, against FFmpeg decoding the same stream (goal: at
// most 1.3 times its time). Counter: allocations made inside the receiver's
// calls once the stream is under way (goal: none), counted by a malloc hook
// armed around those calls only.
#include "AllocationHook.h"
#include "JVVideoReceiverThread.h"
#include "CVideoSender.h"
#include "CodecIds.h"
#include "VideoEncoder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

using orv::test::AllocationCount;
using orv::test::countedAllocations;

constexpr unsigned kW = 640, kH = 480;
constexpr unsigned kImageBytes = kW * kH * 3 / 2;
constexpr int kPictures = 200;
constexpr unsigned kMarker = 4; // the key/delta word in front of each frame

// 200 coded pictures of a camera-like scene, each with its marker word.
const std::vector<std::vector<uint8_t>>& Stream()
{
    static const std::vector<std::vector<uint8_t>> stream = [] {
        std::vector<std::vector<uint8_t>> frames;
        CORV_VideoEncoder enc;
        enc.SetInputImageFormat(ORV_BITMAPINFOHEADER{kW, kH, 12, 4, kImageBytes});
        enc.SetBitrate(600);
        enc.SetFrameRate(20);
        if (enc.EncoderInit(ORV_VC_VP8) != 0)
            return frames;
        std::vector<uint8_t> picture(kImageBytes), out(kImageBytes);
        unsigned seed = 1;
        for (int f = 0; f < kPictures; ++f) {
            for (unsigned y = 0; y < kH; ++y)
                for (unsigned x = 0; x < kW; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    const double v = 128 + 70 * std::sin((x + 3.0 * f) / 23.0) * std::cos((y + 2.0 * f) / 17.0);
                    picture[y * kW + x] = static_cast<uint8_t>(v + double((seed >> 16) % 4));
                }
            std::memset(picture.data() + kW * kH, 128, kW * kH / 2);
            unsigned length = kImageBytes;
            bool key = false;
            if (enc.EncoderEncode(picture.data(), out.data(), length, key) == 0)
                frames.emplace_back(out.begin(), out.begin() + length);
        }
        return frames;
    }();
    return stream;
}

// The receiver's decoder as the session opens it; null when it cannot be.
std::shared_ptr<CORV_VideoDecoder> OpenDecoder()
{
    auto decoder = std::make_shared<CORV_VideoDecoder>();
    decoder->SetOutputImageFormat(ORV_BITMAPINFOHEADER{kW, kH, 12, 4, kImageBytes});
    decoder->SetFrameRate(20);
    return decoder->DecoderInit(ORV_VC_VP8) == 0 ? decoder : nullptr;
}

void OurReceivedPicture(benchmark::State& state)
{
    const auto& stream = Stream();
    const auto decoder = OpenDecoder();
    if (stream.empty() || !decoder) {
        state.SkipWithError("set-up failed");
        return;
    }
    CORV_JVVideoReceiverThread rx(decoder, 15);
    CORV_Packet packet(kImageBytes);
    std::vector<uint8_t> image(kImageBytes);
    size_t next = 0;
    long taken = 0;
    auto one = [&] {
        const auto& frame = stream[next % stream.size()];
        // The stream starts again with its key frame.
        std::memcpy(packet.data, frame.data(), frame.size());
        packet.length = static_cast<unsigned>(frame.size());
        packet.timestamp = static_cast<long long>(next++ * 2 * 4500);
        rx.VideoThreadProc(packet);
        int64_t ts = 0;
        taken += rx.GetData(image.data(), kImageBytes, ts) ? 1 : 0;
    };
    for (int i = 0; i < 2 * kPictures; ++i) // buffers settle
        one();
    countedAllocations = 0;
    taken = 0;
    for (auto _ : state) {
        const AllocationCount counted;
        one();
    }
    state.counters["allocations"] = static_cast<double>(countedAllocations.load());
    state.counters["taken_pct"] = 100.0 * double(taken) / double(state.iterations());
}
BENCHMARK(OurReceivedPicture)->Unit(benchmark::kMicrosecond);

double ThreadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// The receiver thread as the session runs it, its passes watched: the CPU
// time they take and the allocations inside them once warm.
class WatchedReceiver : public CORV_JVVideoReceiverThread {
public:
    using CORV_JVVideoReceiverThread::CORV_JVVideoReceiverThread;
    int MediaThread() override
    {
        const double start = ThreadCpuUs();
        orv::test::allocationCounter = armed.load() ? &countedAllocations : nullptr;
        const int rc = CORV_JVVideoReceiverThread::MediaThread();
        orv::test::allocationCounter = nullptr;
        cpuUs.store(cpuUs.load() + ThreadCpuUs() - start);
        return rc;
    }
    std::atomic<bool> armed{false};
    std::atomic<double> cpuUs{0};
};

// Over loopback UDP: the stream sent at 20 pictures a second in RTP packets,
// the receiver thread's CPU time per picture taken from its ring.
void OurReceiverThread(benchmark::State& state)
{
    const auto& stream = Stream();
    const auto decoder = OpenDecoder();
    if (stream.empty() || !decoder) {
        state.SkipWithError("set-up failed");
        return;
    }
    WatchedReceiver rx(decoder, 15);
    rx.codecId = ORV_VC_VP8;
    rx.SetBufferLen(kW * kH * 3 / 20);
    rx.localAddress = "127.0.0.1";
    rx.receiveMode = true;
    rx.receiveTimeout = 100;
    CORV_VideoSender tx;
    tx.SetVideoCodec(ORV_VC_VP8);
    tx.SetLocalAddress("127.0.0.1");
    if (rx.Init() != 0 || !rx.Run() || tx.Init() != 0) {
        state.SkipWithError("sockets failed");
        return;
    }
    tx.addDestination("127.0.0.1", rx.GetLocalPort());
    std::vector<uint8_t> image(kImageBytes);
    long taken = 0;
    auto send = [&](int n, bool count) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(50) * i);
            const auto& f = stream[size_t(i) % stream.size()];
            tx.SendPacket(f.data(), unsigned(f.size()), 1000 + i * 4500LL, i % int(stream.size()) == 0);
            int64_t ts = 0;
            while (rx.GetData(image.data(), kImageBytes, ts))
                taken += count ? 1 : 0;
        }
    };
    for (auto _ : state) {
        send(40, false); // buffers settle
        countedAllocations = 0;
        rx.cpuUs.store(0);
        rx.armed = true;
        send(kPictures, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rx.armed = false;
        int64_t ts = 0;
        while (rx.GetData(image.data(), kImageBytes, ts))
            ++taken;
    }
    rx.Stop();
    state.counters["cpu_us_per_picture"] = taken ? rx.cpuUs.load() / double(taken) : 0;
    state.counters["taken_pct"] = 100.0 * double(taken) / kPictures;
    state.counters["allocations"] = static_cast<double>(countedAllocations.load());
}
BENCHMARK(OurReceiverThread)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The anchor: FFmpeg's VP8 decoder, one thread, on the same frames.
void FFmpegDecode(benchmark::State& state)
{
    av_log_set_level(AV_LOG_QUIET);
    const auto& stream = Stream();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_VP8);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx || stream.empty()) {
        state.SkipWithError("no decoder");
        return;
    }
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        state.SkipWithError("open failed");
        return;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t next = 0;
    long decoded = 0;
    for (auto _ : state) {
        const auto& f = stream[next++ % stream.size()];
        pkt->data = const_cast<uint8_t*>(f.data() + kMarker);
        pkt->size = static_cast<int>(f.size() - kMarker);
        avcodec_send_packet(ctx, pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) {
            ++decoded;
            av_frame_unref(frame);
        }
    }
    state.counters["decoded_pct"] = 100.0 * double(decoded) / double(state.iterations());
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}
BENCHMARK(FFmpegDecode)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
