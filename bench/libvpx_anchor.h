// FFmpeg's libvpx encoders set up as our video encoder sets up libvpx: the
// anchor that the encoder benchmarks measure ours against.
#pragma once

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace orv::bench {

// VP8's fixed real-time speed, as our encoder sets it.
constexpr int kVP8Speed = -6;

// A context of `encoder` ("libvpx" or "libvpx-vp9") for w x h I420 at 20
// pictures a second, constant `kbps`, `threads` threads; null when FFmpeg has
// no such encoder. Not opened yet.
inline AVCodecContext* LibvpxContext(const char* encoder, int w, int h, int kbps, int threads)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx)
        return nullptr;
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 20};
    ctx->bit_rate = int64_t{kbps} * 1000;
    ctx->rc_min_rate = ctx->rc_max_rate = ctx->bit_rate;
    ctx->gop_size = 80;
    ctx->thread_count = threads;
    if (std::strcmp(encoder, "libvpx") == 0)
        av_opt_set_int(ctx->priv_data, "cpu-used", kVP8Speed, 0);
    av_opt_set(ctx->priv_data, "deadline", "realtime", 0);
    av_opt_set_int(ctx->priv_data, "lag-in-frames", 0, 0);
    av_opt_set(ctx->priv_data, "error-resilient", "default", 0);
    av_opt_set_int(ctx->priv_data, "static-thresh", 0, 0);
    av_opt_set_int(ctx->priv_data, "max-intra-rate", 400, 0);
    return ctx;
}

// A writable picture of the context's size and format.
inline AVFrame* NewFrame(const AVCodecContext* ctx)
{
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    frame->format = ctx->pix_fmt;
    frame->width = ctx->width;
    frame->height = ctx->height;
    if (av_frame_get_buffer(frame, 32) < 0)
        av_frame_free(&frame);
    return frame;
}

// Copies a gap-free I420 picture of the frame's size into it.
inline void FillFrame(AVFrame* frame, const uint8_t* i420)
{
    av_frame_make_writable(frame);
    const int w = frame->width, h = frame->height;
    for (int p = 0; p < 3; ++p) {
        const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
        for (int y = 0; y < ph; ++y, i420 += pw)
            std::memcpy(frame->data[p] + y * frame->linesize[p], i420, size_t(pw));
    }
}

} // namespace orv::bench
