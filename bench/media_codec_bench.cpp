// Encode speed of our video encoder against FFmpeg driving the same library
// with the same settings (the wrapper's overhead should stay within 15 %),
// and image scaling with several threads. VP8 runs at 640 x 480 and
// 1280 x 720 against FFmpeg's libvpx with one and with two threads at the
// same real-time speed; the CPU time counter includes the library's threads.
#include "ImageResize.h"
#include "VideoEncoder.h"
#include "libvpx_anchor.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int kW = 640, kH = 480;

std::vector<uint8_t> Picture(int frame, int w = kW, int h = kH) {
    std::vector<uint8_t> img(size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img[size_t(y) * w + x] = static_cast<uint8_t>((x + frame * 4) ^ (y * 3));
    std::memset(img.data() + size_t(w) * h, 128, size_t(w) * h / 2);
    return img;
}

void OurEncoder(benchmark::State& state, unsigned codec, int w = kW, int h = kH, unsigned kbps = 500) {
    CORV_VideoEncoder enc;
    enc.SetInputImageFormat(ORV_BITMAPINFOHEADER{unsigned(w), unsigned(h), 12, 4, unsigned(w * h * 3 / 2)});
    enc.SetBitrate(kbps);
    enc.SetFrameRate(20);
    if (enc.EncoderInit(codec) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    const std::vector<std::vector<uint8_t>> frames = {Picture(0, w, h), Picture(1, w, h), Picture(2, w, h),
                                                      Picture(3, w, h)};
    std::vector<uint8_t> out(1 << 20);
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        unsigned len = static_cast<unsigned>(out.size());
        bool key = false;
        enc.EncoderEncode(const_cast<uint8_t*>(frames[i++ % frames.size()].data()), out.data(), len, key);
        bytes += len;
    }
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

// FFmpeg's own encoder for the same library, configured as ours is (VP8 at
// our real-time speed with `threads` threads).
void FFmpegEncoder(benchmark::State& state, const char* name, bool vpx, int threads = 2, int w = kW, int h = kH,
                   int kbps = 500) {
    av_log_set_level(AV_LOG_QUIET);
    AVCodecContext* ctx = vpx ? orv::bench::LibvpxContext(name, w, h, kbps, threads) : nullptr;
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!vpx && codec) {
        ctx = avcodec_alloc_context3(codec);
        if (ctx) {
            ctx->width = w;
            ctx->height = h;
            ctx->pix_fmt = AV_PIX_FMT_YUV420P;
            ctx->time_base = {1, 20};
            ctx->bit_rate = int64_t(kbps) * 1000;
            ctx->gop_size = 80;
            ctx->thread_count = 0;
            ctx->thread_type = FF_THREAD_SLICE;
            ctx->max_b_frames = 1;
            ctx->qmin = 2;
            ctx->qmax = 31;
        }
    }
    if (!ctx) {
        state.SkipWithError("no encoder");
        return;
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("open failed");
        avcodec_free_context(&ctx);
        return;
    }
    AVFrame* frame = orv::bench::NewFrame(ctx);
    AVPacket* pkt = av_packet_alloc();
    const std::vector<std::vector<uint8_t>> frames = {Picture(0, w, h), Picture(1, w, h), Picture(2, w, h),
                                                      Picture(3, w, h)};
    size_t i = 0;
    int64_t pts = 0;
    for (auto _ : state) {
        orv::bench::FillFrame(frame, frames[i++ % frames.size()].data());
        frame->pts = pts++;
        avcodec_send_frame(ctx, frame);
        while (avcodec_receive_packet(ctx, pkt) == 0)
            av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

void BM_Ours_VP8(benchmark::State& s) { OurEncoder(s, ORV_VC_VP8); }
void BM_FFmpeg_VP8(benchmark::State& s) { FFmpegEncoder(s, "libvpx", true); }
void BM_Ours_VP9(benchmark::State& s) { OurEncoder(s, ORV_VC_VP9); }
void BM_FFmpeg_VP9(benchmark::State& s) { FFmpegEncoder(s, "libvpx-vp9", true); }
void BM_Ours_MPEG4(benchmark::State& s) { OurEncoder(s, ORV_VC_ORV3); }
void BM_FFmpeg_MPEG4(benchmark::State& s) { FFmpegEncoder(s, "mpeg4", false); }
BENCHMARK(BM_Ours_VP8)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_VP8)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The camera sender's case: 600 kbit/s at 640 x 480 and 1280 x 720 (args),
// ours against FFmpeg's libvpx with one thread (the anchor) and with two.
void BM_Ours_VP8_Camera(benchmark::State& s) { OurEncoder(s, ORV_VC_VP8, int(s.range(0)), int(s.range(1)), 600); }
void BM_FFmpeg_VP8_OneThread(benchmark::State& s) {
    FFmpegEncoder(s, "libvpx", true, 1, int(s.range(0)), int(s.range(1)), 600);
}
void BM_FFmpeg_VP8_TwoThreads(benchmark::State& s) {
    FFmpegEncoder(s, "libvpx", true, 2, int(s.range(0)), int(s.range(1)), 600);
}
BENCHMARK(BM_Ours_VP8_Camera)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_VP8_OneThread)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_VP8_TwoThreads)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_VP9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_VP9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_MPEG4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_MPEG4)->Unit(benchmark::kMillisecond);

// One scaler per thread, 720p I420 to 360p BGRA. All scalers of the process
// share one FFmpeg lock, so this shows how far scaling spreads over threads.
void BM_ScaleThreads(benchmark::State& state) {
    CORV_ImageResize resize(ORV_RESIZE_STRETCH);
    resize.Init(1280, 720, 4, 640, 360, 11, 1);
    std::vector<uint8_t> src(1280 * 720 * 3 / 2, 100), dst(640 * 360 * 4);
    const unsigned char* in[3] = {src.data(), src.data() + 1280 * 720, src.data() + 1280 * 720 * 5 / 4};
    int inStrides[3] = {1280, 640, 640};
    unsigned char* out[3] = {dst.data(), nullptr, nullptr};
    int outStrides[3] = {640 * 4, 0, 0};
    for (auto _ : state)
        resize.Resize(in, inStrides, out, outStrides);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScaleThreads)->Threads(1)->Threads(2)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
