// The session's VP8 sender as a host drives it: a camera hands over 200
// pictures at 20 per second, the sender thread paces, encodes (600 kbit/s)
// and sends them to a discard port. Counters: the process CPU time per sent
// picture and the share of the fed pictures sent, against FFmpeg's libvpx
// with one thread at the same real-time speed coding the same pictures at
// the same pace (goal: at most 1.2 times its CPU, at least 98 % sent).
#include "JVVideoSender.h"
#include "JVVideoSenderThread.h"
#include "CodecIds.h"
#include "libvpx_anchor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

constexpr int kPictures = 200;
constexpr int kFps = 20;
constexpr unsigned kKbps = 600;
constexpr int kDistinct = 20;

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A camera-like scene: soft shapes drifting over the picture, light noise.
std::vector<std::vector<uint8_t>> Scene(unsigned w, unsigned h)
{
    std::vector<std::vector<uint8_t>> pictures;
    unsigned seed = 1;
    for (int f = 0; f < kDistinct; ++f) {
        std::vector<uint8_t> p(size_t{w} * h * 3 / 2);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                seed = seed * 1103515245u + 12345u;
                const double v = 128 + 70 * std::sin((x + 3.0 * f) / 23.0) * std::cos((y + 2.0 * f) / 17.0);
                p[size_t{y} * w + x] = static_cast<uint8_t>(v + double((seed >> 16) % 4));
            }
        for (size_t i = size_t{w} * h; i < p.size(); ++i)
            p[i] = static_cast<uint8_t>(128 + (i / w + f) % 16);
        pictures.push_back(std::move(p));
    }
    return pictures;
}

// Feeds kPictures at kFps from its own thread; `deliver` takes picture i.
template <typename Deliver>
void Camera(Deliver deliver)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPictures; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 / kFps) * i);
        deliver(i);
    }
}

// The session as the sender thread sees it, with the camera's newest picture.
class Host : public IORV_JVVideoSenderHost, public IORV_JVVideoSource {
public:
    Host(unsigned w, unsigned h) : pictures(Scene(w, h))
    {
        settings.width = w;
        settings.height = h;
        settings.format = 4;
        settings.imageFps = kFps;
        settings.bitrate = kKbps;
        settings.codec = ORV_VC_VP8;
        settings.localAddress = "127.0.0.1";
        settings.destAddress = "127.0.0.1";
        settings.destPort = 9; // discard: nothing listens
    }
    bool InitJoviraVideoSender() override
    {
        std::string error;
        return pipeline.Init(settings, error);
    }
    void DeInitJoviraVideoSender() override { pipeline.DeInit(); }
    void JoviraVideoSenderThread() override { pipeline.Pass(*this, event, inputLock); }
    bool IsMovieSenderEnabled() override { return false; }
    void VideoSenderLog(const char*, int) override {}
    void VideoSenderError(const char*) override {}

    bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned w, unsigned h, int&, int64_t&) override
    {
        if (fresh < 0)
            return false;
        const uint8_t* src = pictures[size_t(fresh) % pictures.size()].data();
        for (unsigned y = 0; y < h; ++y)
            std::memcpy(planes[0] + size_t{y} * strides[0], src + size_t{y} * w, w);
        for (unsigned y = 0; y < h / 2; ++y) {
            std::memcpy(planes[1] + size_t{y} * strides[1], src + size_t{w} * h + size_t{y} * w / 2, w / 2);
            std::memcpy(planes[2] + size_t{y} * strides[2], src + size_t{w} * h * 5 / 4 + size_t{y} * w / 2, w / 2);
        }
        fresh = -1;
        return true;
    }
    bool IsVideoSendEnabled() override { return true; }

    void Feed(int i)
    {
        {
            CORV_AutoLock lock(&inputLock);
            fresh = i;
        }
        event.Set();
    }

    ORV_JVVideoSenderSettings settings;
    CORV_JVVideoSenderPipeline pipeline;
    CORV_Event event;
    CORV_CriticalSection inputLock;
    std::vector<std::vector<uint8_t>> pictures;
    int fresh = -1; // under inputLock
};

void Report(benchmark::State& state, double cpuMs, int sent, int read = kPictures)
{
    state.counters["read_pct"] = 100.0 * read / kPictures;
    state.counters["cpu_ms_per_sent"] = sent ? cpuMs / sent : 0;
    state.counters["sent_pct"] = 100.0 * sent / kPictures;
}

void OurSender(benchmark::State& state)
{
    const auto w = unsigned(state.range(0)), h = unsigned(state.range(1));
    for (auto _ : state) {
        Host host(w, h);
        double cpuMs = 0;
        {
            CORV_JVVideoSenderThread thread(&host, 1000 / kFps);
            if (!host.pipeline.IsInitialised()) {
                state.SkipWithError("set-up failed");
                return;
            }
            const double before = ProcessCpuMs();
            Camera([&](int i) { host.Feed(i); });
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the last picture
            cpuMs = ProcessCpuMs() - before;
        }
        Report(state, cpuMs, int(host.pipeline.PicturesSent()), int(host.pipeline.PicturesRead()));
    }
}
BENCHMARK(OurSender)->Args({640, 480})->Args({1280, 720})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The anchor: FFmpeg's libvpx set up as ours, with one thread.
void FFmpegOneThread(benchmark::State& state)
{
    const auto w = int(state.range(0)), h = int(state.range(1));
    av_log_set_level(AV_LOG_QUIET);
    const auto pictures = Scene(unsigned(w), unsigned(h));
    for (auto _ : state) {
        AVCodecContext* ctx = orv::bench::LibvpxContext("libvpx", w, h, int{kKbps}, 1);
        if (!ctx) {
            state.SkipWithError("no libvpx encoder");
            return;
        }
        if (avcodec_open2(ctx, ctx->codec, nullptr) < 0) {
            avcodec_free_context(&ctx);
            state.SkipWithError("open failed");
            return;
        }
        AVFrame* frame = orv::bench::NewFrame(ctx);
        AVPacket* pkt = av_packet_alloc();
        int sent = 0;
        const double before = ProcessCpuMs();
        Camera([&](int i) {
            orv::bench::FillFrame(frame, pictures[size_t(i) % pictures.size()].data());
            frame->pts = i;
            avcodec_send_frame(ctx, frame);
            while (avcodec_receive_packet(ctx, pkt) == 0) {
                ++sent;
                av_packet_unref(pkt);
            }
        });
        Report(state, ProcessCpuMs() - before, sent);
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
}
BENCHMARK(FFmpegOneThread)->Args({640, 480})->Args({1280, 720})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
