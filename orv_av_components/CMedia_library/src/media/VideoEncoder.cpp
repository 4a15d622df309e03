/*
 * Compresses raw pictures with libvpx, libaom, OpenH264 or FFmpeg, chosen by codec id, behind one
 * interface. SetInputImageFormat fixes the size and layout, then EncoderInit opens the library and
 * the converter, and pictures follow until EncoderEnd. Each picture passes through the key frame
 * decision, is brought to I420 where needed, and goes to the encoding method of its library, which
 * copies the packets to the caller's buffer. In partition mode a picture is encoded first and its
 * pieces are fetched one at a time. The key frame request, the frame counter, the time of the last
 * key frame and the library handles in lib are shared by these steps.
 */
#include "VideoEncoder.h"

#include "ORV_ByteOrder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>
#include <wels/codec_api.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr unsigned kAlign = 64;
// VP8's speed in real time: negative values fix the speed (-6: fast enough
// for 20 frames a second at 640 x 480 on one core, at some quality).
constexpr int kVP8RealTimeSpeed = -6;

// Rounds v up to a multiple of a, which must not be 0: 100 with a = 64 gives 163 / 64 * 64 = 128,
// while 64 stays 64.
unsigned alignUp(unsigned v, unsigned a) { return (v + a - 1) / a * a; }

// The range test takes in each id up to ORV_VC_ORV3, also ids EncoderInit turns down before this
// result matters.
bool isFFmpegCodec(unsigned id) { return id <= ORV_VC_ORV3 || id == ORV_VC_JPEG; }
bool isVpx(unsigned id) { return id == ORV_VC_VP8 || id == ORV_VC_VP9 || id == ORV_VC_VP8_PARTITIONS; }
bool isAom(unsigned id) { return id == ORV_VC_AV1 || id == ORV_VC_AV1_SVC; }

// Wraps the three I420 planes in an image of libvpx or libaom (the two share
// the image form).
template <typename Image, typename Format, typename Wrap>
void wrapPlanes(Image& img, Wrap wrap, Format format, unsigned width, unsigned height, unsigned char** in,
                const int* inStrides) {
    // The wrap call takes one contiguous buffer and works out plane addresses from in[0]. The loop
    // below replaces them, since the caller's planes may lie anywhere and have strides of their
    // own.
    wrap(&img, format, width, height, 1, in[0]);
    for (int p = 0; p < 3; ++p) {
        img.planes[p] = in[p];
        img.stride[p] = inStrides[p];
    }
}

// Appends the frame packets that `next` hands out (libvpx or libaom, which
// share the packet form) at output + written; a frame that does not fit sets
// `overflow` and is dropped.
template <typename Next, typename Kind, typename KeyFlag>
void collectFrames(Next next, Kind frameKind, KeyFlag keyFlag, unsigned char* output, unsigned capacity,
                   unsigned& written, bool& isKey, bool& overflow) {
    // Runs until the library has no packet left, so nothing of this picture remains queued when
    // the next one is encoded.
    while (const auto* pkt = next()) {
        if (pkt->kind != frameKind)
            continue;
        // The sum is at least as wide as the packet's size_t size, so it does not wrap. When
        // written already exceeds capacity, as with a buffer smaller than the marker, each frame
        // packet is refused here.
        if (written + pkt->data.frame.sz > capacity) {
            overflow = true;
            continue;
        }
        std::memcpy(output + written, pkt->data.frame.buf, pkt->data.frame.sz);
        written += static_cast<unsigned>(pkt->data.frame.sz);
        // Reached only for packets that were copied; one key packet is enough to mark the whole
        // output as key.
        isKey |= (pkt->data.frame.flags & keyFlag) != 0;
    }
}

}  // namespace

// State of the encoder libraries, kept out of the header. A null pointer or a false open flag
// means that library holds nothing to free, and EncoderEnd relies on this to clean up after an
// opening that stopped halfway.
struct CORV_VideoEncoder::Libraries {
    ISVCEncoder* h264 = nullptr;
    bool vpxOpen = false;
    vpx_codec_ctx_t vpx{};
    // Kept after opening because updateBitrateControl changes the rate in it and hands the whole
    // configuration back to libvpx.
    vpx_codec_enc_cfg_t vpxCfg{};
    // Position among the packets of the last encoded picture; it has to survive between calls of
    // EncoderGetNextPartition.
    vpx_codec_iter_t vpxIter = nullptr;
    bool aomOpen = false;
    aom_codec_ctx_t aom{};
    aom_codec_enc_cfg_t aomCfg{};
    AVCodecContext* av = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
};

// The FFmpeg log level is global to the process, so creating an encoder silences FFmpeg's messages
// for other users of the library too.
CORV_VideoEncoder::CORV_VideoEncoder() : lib(std::make_unique<Libraries>()) { av_log_set_level(AV_LOG_QUIET); }

CORV_VideoEncoder::~CORV_VideoEncoder() { EncoderEnd(); }

// Maps 1 to 100 onto a falling scale where a smaller value means better quality. Integer division
// applies: q = 80 gives 31 - 24 = 7, then 7 * 118 + 1 = 827; q = 100 gives 1. Values outside the
// range leave the earlier setting in place.
void CORV_VideoEncoder::SetQuality(unsigned q) {
    if (q >= 1 && q <= 100)
        jpegQuality = static_cast<int>((31 - 31 * q / 100) * 118 + 1);
}

bool CORV_VideoEncoder::isAVCodec() const { return isFFmpegCodec(codec); }

// Returns 0 for a usable format and -2 otherwise, without changing the encoder. The size must be a
// multiple of 8 both ways, which is stricter than SetInputImageFormat, where the size rule depends
// on the codec chosen later.
int CORV_VideoEncoder::IsSupportedInputImageFormat(const ORV_BITMAPINFOHEADER& h) const {
    if (h.width % 8 != 0 || h.height % 8 != 0)
        return -2;
    switch (h.type) {
    case 0: case 1: case 3: case 4: case 5: case 6: case 8: case 10: case 11: case 12: case 13: case 14: case 16:
        return 0;
    default:
        return -2;
    }
}

// Stores the size, layout and strides that EncoderInit and splitBuffer work from, so it has to
// come before EncoderInit. Returns 0, or -2 when swscale lacks a needed conversion or the format
// is refused.
int CORV_VideoEncoder::SetInputImageFormat(const ORV_BITMAPINFOHEADER& h) {
    for (AVPixelFormat f : {AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUYV422, AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA,
                            AV_PIX_FMT_ARGB, AV_PIX_FMT_ABGR, AV_PIX_FMT_BGRA, AV_PIX_FMT_NV12})
        if (!sws_isSupportedInput(f))
            return -2;
    if (!sws_isSupportedOutput(AV_PIX_FMT_YUV420P))
        return -2;

    // Planar input with odd sizes has chroma planes the scaler would read
    // beyond (their rows and columns are rounded up).
    const bool planar = h.type == 4 || h.type == 5 || h.type == 6 || h.type == 16;
    // The OR has its lowest bit set when either side is odd, so one test covers both. Clearing
    // inputFormat makes a later EncoderInit fail instead of running with the previous format.
    if (planar && ((h.width | h.height) & 1)) {
        inputFormat = ORV_IMG_NONE;
        return -2;
    }
    switch (h.type) {
    case 0: case 1: case 3: case 8: case 10: case 11: case 12: case 13: case 14: case 6: case 16:
        inputFormat = h.type;
        break;
    // Both types are stored as 4, so the later tests for directly usable planar input need to look
    // for one value only.
    case 4: case 5:
        inputFormat = 4;
        break;
    default:
        inputFormat = ORV_IMG_NONE;
        return -2;
    }
    width = h.width;
    height = h.height;
    // This is the stride of the first plane. With 12 bits per pixel the count covers all planes
    // together, so the luma row is just the width: 640 pixels give 640 bytes, while 24-bit pixels
    // give 640 * 24 / 8 = 1920.
    inputStrides[0] = static_cast<int>(h.bitCount == 12 ? h.width : h.width * h.bitCount / 8);
    inputStrides[1] = inputStrides[2] = 0;
    if (inputFormat == 4 || inputFormat == 6)
        inputStrides[1] = inputStrides[2] = inputStrides[0] / 2;
    else if (inputFormat == 16)
        inputStrides[1] = inputStrides[0];
    // For 640 x 480 the luma plane has 307200 bytes and each chroma plane 76800, a quarter of it.
    ySize = h.width * h.height;
    chromaSize = ySize / 4;
    imageSize = ORV_GetImageSize(h);
    return 0;
}

// FFmpeg codecs convert straight into their own frame, and layout 4 can be passed on as it is;
// other input needs separate planes to be converted into.
bool CORV_VideoEncoder::usesIntermediatePlanes() const { return !isFFmpegCodec(codec) && inputFormat != 4; }

// Returns 0 when ready, or a negative value when the codec, the size or the library does not allow
// it. A failure after opening has begun goes through EncoderEnd, so no half-built encoder is left.
// The key request set here makes the first picture ask for a key frame.
int CORV_VideoEncoder::EncoderInit(unsigned codecId) {
    codec = codecId;
    keyFrameRequest = true;
    frameCounter = 0;
    lastKeyFrameTime = 0;

    if (codecId == 3 || codecId == 5)
        return -1;
    if (width == 0 || height == 0 || codecId == 9 || codecId >= ORV_VC_COUNT || inputFormat == ORV_IMG_NONE)
        return -2;
    // JPEG is exempt from the multiple-of-8 rule, so a snapshot may have other sizes.
    if (codecId != ORV_VC_JPEG && (width % 8 != 0 || height % 8 != 0))
        return -1;
    if (open)
        return 0;

    // Turns the interval from pictures into milliseconds: 100 pictures at 20 a second give 5000.
    // The cast comes before the multiplication so that a large interval does not overflow. Zero
    // means decideKeyFrame does not go by the clock.
    keyFramePeriod = (frameRate != 0 && keyFrameInterval >= frameRate)
                         ? static_cast<long long>(keyFrameInterval) * 1000 / frameRate
                         : 0;

    int result = -2;
    if (isFFmpegCodec(codecId))
        result = openFFmpeg();
    else if (isVpx(codecId))
        result = openVpx();
    else if (isAom(codecId))
        result = openAom();
    else if (codecId == ORV_VC_H264)
        result = openH264();
    // The open methods return at the first failing step and leave what they already created in
    // lib; this call frees it.
    if (result != 0) {
        EncoderEnd();
        return result;
    }
    open = true;

    if (usesIntermediatePlanes()) {
        intermediateStrides[0] = static_cast<int>(width);
        intermediateStrides[1] = intermediateStrides[2] = static_cast<int>(width / 2);
        // For 8 x 8 pixels the planes need 64, 16 and 16 bytes, and each is given 64.
        const unsigned sizes[3] = {alignUp(ySize, kAlign), alignUp(chromaSize, kAlign), alignUp(chromaSize, kAlign)};
        for (int p = 0; p < 3; ++p) {
            intermediate[p] = static_cast<unsigned char*>(av_malloc(sizes[p]));
            // Planes allocated before the failing one are released by EncoderEnd, which accepts
            // null entries for the rest.
            if (!intermediate[p]) {
                EncoderEnd();
                return -2;
            }
        }
    }
    // Source and target have the same size, so the converter changes only the pixel format. JPEG
    // gets the full-range variant of 4:2:0, matching the pixel format openFFmpeg sets for it.
    const int target = codecId == ORV_VC_JPEG ? ORV_IMG_YUVJ420 : ORV_IMG_I420;
    if (!converter.Init(static_cast<int>(width), static_cast<int>(height), static_cast<int>(inputFormat),
                        static_cast<int>(width), static_cast<int>(height), target, 1)) {
        EncoderEnd();
        return -2;
    }
    return 0;
}

// Opens MJPEG for ORV_VC_JPEG and MPEG-4 for the other FFmpeg ids, then prepares the frame and
// packet that encodeFFmpeg reuses for each picture. The lock is held until return, on the failure
// paths too.
int CORV_VideoEncoder::openFFmpeg() {
    CORV_AVCodecMutexAutoLock lock(&avMutex);
    const AVCodecID id = codec == ORV_VC_JPEG ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_MPEG4;
    const AVCodec* encoder = avcodec_find_encoder(id);
    if (!encoder)
        return -2;
    AVCodecContext* ctx = avcodec_alloc_context3(encoder);
    if (!ctx)
        return -2;
    // Stored before anything else can fail, so that EncoderEnd frees the context after an early
    // return.
    lib->av = ctx;
    const int64_t bps = static_cast<int64_t>(bitrate) * 1000;
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->width = static_cast<int>(width);
    ctx->height = static_cast<int>(height);
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // Zero lets FFmpeg pick the number of threads.
    ctx->thread_count = 0;
    // Slice threads only: FFmpeg's frame-threaded encoding of intra-only
    // codecs (JPEG) holds every picture back by one frame per thread, so a
    // snapshot or a screen block would come out frames late, or never.
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->bit_rate = bps;
    if (codec == ORV_VC_ORV2 || codec == ORV_VC_ORV3) {
        ctx->rc_buffer_size = 0;
        ctx->rc_max_rate = 0;
    } else {
        // The buffer holds one second at the target rate: 600 kbit/s gives 600000 bits.
        ctx->rc_buffer_size = static_cast<int>(bps);
        ctx->rc_max_rate = bps;
    }
    if (codec == ORV_VC_JPEG) {
        ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
        ctx->time_base = {1, 1};
        ctx->gop_size = 0;
        // Without the fixed-quality flag the encoder's rate control ignores
        // the per-frame quality, and the JPEG quality setting would do nothing.
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = jpegQuality;
    } else {
        // A gop_size of 0 makes every picture an intra picture, unless a non-zero keyFrameInterval
        // replaces it below.
        if (frameRateFlag || frameRate == 0) {
            ctx->time_base = {1, 1};
            ctx->gop_size = 0;
        } else {
            ctx->time_base = {1, static_cast<int>(frameRate)};
        }
        if (keyFrameInterval != 0)
            ctx->gop_size = static_cast<int>(keyFrameInterval);
        // A B-frame holds each picture back until the next one arrives; the
        // screen sender codes a picture only when the screen changed, so a
        // screen's last change would wait for the next one, shown nowhere.
        ctx->max_b_frames = screenContent ? 0 : 1;
    }
    ctx->qmin = 2;
    ctx->qmax = 31;
    if (avcodec_open2(ctx, encoder, nullptr) < 0)
        return -2;

    lib->pixelFormat = ctx->pix_fmt;
    lib->frame = av_frame_alloc();
    lib->packet = av_packet_alloc();
    if (!lib->frame || !lib->packet)
        return -2;
    // av_frame_get_buffer works out the plane sizes from format, width and height, so these have
    // to be set first.
    lib->frame->format = ctx->pix_fmt;
    lib->frame->width = ctx->width;
    lib->frame->height = ctx->height;
    if (av_frame_get_buffer(lib->frame, 32) < 0)
        return -2;
    // encodeFFmpeg raises pts by one per accepted picture, which matches a time base of one tick
    // per picture.
    lib->frame->pts = 0;
    return 0;
}

// Sets up VP8, VP8 with partitions or VP9 for live use. The configuration must be complete before
// vpx_codec_enc_init, while the control calls need an initialised context and so come after it.
int CORV_VideoEncoder::openVpx() {
    vpx_codec_iface_t* iface = codec == ORV_VC_VP9 ? vpx_codec_vp9_cx() : vpx_codec_vp8_cx();
    vpx_codec_enc_cfg_t& cfg = lib->vpxCfg;
    if (vpx_codec_enc_config_default(iface, &cfg, 0) != VPX_CODEC_OK)
        return -2;
    cfg.g_w = width;
    cfg.g_h = height;
    // One tick lasts one picture. An unset frame rate falls back to 1, as a time base with
    // denominator 0 is invalid.
    cfg.g_timebase = {1, static_cast<int>(frameRate ? frameRate : 1)};
    cfg.g_pass = VPX_RC_ONE_PASS;
    // libvpx counts in kilobits per second, the unit of bitrate; FFmpeg and OpenH264 want bits,
    // hence their factor of 1000.
    cfg.rc_target_bitrate = bitrate;
    // VP8's worker threads wait for each other's rows by spinning: a second
    // thread costs several times the CPU of one and, on a busy machine, more
    // time per picture too. One thread at the fixed real-time speed keeps up
    // with 20 pictures a second: a camera up to 1280 x 720, a shared screen
    // of 1920 x 1080.
    cfg.g_threads = codec == ORV_VC_VP9 ? 2 : 1;
    cfg.rc_end_usage = VPX_CBR;
    // Every picture the sender's pacing lets through is coded: rate control
    // spends the bits rather than skipping pictures.
    cfg.rc_dropframe_thresh = 0;
    cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    if (codec == ORV_VC_VP8_PARTITIONS)
        cfg.g_error_resilient |= VPX_ERROR_RESILIENT_PARTITIONS;
    // Without look-ahead the packet for a picture comes out of the same encode call; encodeVpxAom
    // treats a call without one as no output.
    cfg.g_lag_in_frames = 0;
    // With an interval of 1, decideKeyFrame forces a key frame for each picture, so the library's
    // own placement is switched off.
    if (keyFrameInterval == 1) {
        cfg.kf_mode = VPX_KF_DISABLED;
        cfg.kf_max_dist = 0;
    } else {
        cfg.kf_mode = VPX_KF_AUTO;
        cfg.kf_max_dist = keyFrameInterval;
    }
    vpx_codec_flags_t flags = 0;
    if (codec == ORV_VC_VP8_PARTITIONS) {
        // Partition output is an optional ability of a libvpx build, so it is checked before the
        // flag is used.
        if (!(vpx_codec_get_caps(iface) & VPX_CODEC_CAP_OUTPUT_PARTITION))
            return -2;
        flags |= VPX_CODEC_USE_OUTPUT_PARTITION;
        cfg.rc_undershoot_pct = 95;
    }
    if (vpx_codec_enc_init(&lib->vpx, iface, &cfg, flags) != VPX_CODEC_OK) {
        std::fprintf(stderr, "vpx_codec_enc_init failed: %s\n", vpx_codec_error(&lib->vpx));
        return -2;
    }
    // Set only after a successful init, so EncoderEnd does not destroy a context that was never
    // created.
    lib->vpxOpen = true;
    partitionSupport = codec == ORV_VC_VP8_PARTITIONS;
    vpx_codec_control(&lib->vpx, VP8E_SET_STATIC_THRESHOLD, 0);
    // Limits a key frame to four times the average picture's share: at 400 kbit/s and 20 pictures
    // a second the share is 20 kbit, so the limit is 80 kbit.
    vpx_codec_control(&lib->vpx, VP8E_SET_MAX_INTRA_BITRATE_PCT, 400);
    // Covers both VP8 ids; the controls in this block are meant for the VP8 encoder.
    if (codec != ORV_VC_VP9) {
        vpx_codec_control(&lib->vpx, VP8E_SET_SCREEN_CONTENT_MODE, screenContent ? 2 : 0);
        vpx_codec_control(&lib->vpx, VP8E_SET_GF_CBR_BOOST_PCT, 0);
        // A fixed real-time speed: left to choose, the encoder spends up to a
        // whole frame period on each picture, and the sender then falls
        // behind its frame rate.
        vpx_codec_control(&lib->vpx, VP8E_SET_CPUUSED, kVP8RealTimeSpeed);
    }
    if (codec == ORV_VC_VP8_PARTITIONS) {
        vpx_codec_control(&lib->vpx, VP8E_SET_ENABLEAUTOALTREF, 0);
        vpx_codec_control(&lib->vpx, VP8E_SET_TOKEN_PARTITIONS, static_cast<int>(VP8_FOUR_TOKENPARTITION));
    } else if (codec == ORV_VC_VP8) {
        vpx_codec_control(&lib->vpx, VP8E_SET_TOKEN_PARTITIONS, static_cast<int>(VP8_ONE_TOKENPARTITION));
    }
    return 0;
}

// Sets up AV1 with libaom's real-time preset. Plain AV1 runs at a constant bit rate with error
// resilience; ORV_VC_AV1_SVC runs in constant-quality mode with tiles and two spatial layers.
int CORV_VideoEncoder::openAom() {
    aom_codec_iface_t* iface = aom_codec_av1_cx();
    aom_codec_enc_cfg_t& cfg = lib->aomCfg;
    if (aom_codec_enc_config_default(iface, &cfg, AOM_USAGE_REALTIME) != AOM_CODEC_OK)
        return -2;
    cfg.g_w = width;
    cfg.g_h = height;
    cfg.g_timebase = {1, static_cast<int>(frameRate ? frameRate : 1)};
    cfg.g_pass = AOM_RC_ONE_PASS;
    cfg.rc_target_bitrate = bitrate;
    cfg.g_threads = 2;
    if (codec == ORV_VC_AV1) {
        cfg.rc_end_usage = AOM_CBR;
        cfg.g_error_resilient = 1;
    } else {
        cfg.g_lag_in_frames = 0;
        cfg.save_as_annexb = 0;
        cfg.rc_end_usage = AOM_Q;
        cfg.g_error_resilient = 0;
    }
    if (keyFrameInterval == 1) {
        cfg.kf_mode = AOM_KF_DISABLED;
        cfg.kf_max_dist = 0;
    } else {
        cfg.kf_mode = AOM_KF_AUTO;
        cfg.kf_max_dist = keyFrameInterval;
    }
    cfg.kf_min_dist = 0;
    if (aom_codec_enc_init(&lib->aom, iface, &cfg, 0) != AOM_CODEC_OK)
        return -2;
    // As with libvpx, the flag follows a successful init and tells EncoderEnd that there is a
    // context to destroy.
    lib->aomOpen = true;
    aom_codec_control(&lib->aom, AOME_SET_CPUUSED, 7);
    aom_codec_control(&lib->aom, AV1E_SET_TUNE_CONTENT, screenContent ? AOM_CONTENT_SCREEN : AOM_CONTENT_DEFAULT);
    aom_codec_control(&lib->aom, AV1E_SET_ROW_MT, 1U);
    aom_codec_control(&lib->aom, AV1E_SET_ENABLE_CDEF, 0U);
    aom_codec_control(&lib->aom, AV1E_SET_ENABLE_RESTORATION, 0U);
    if (codec == ORV_VC_AV1_SVC) {
        // The value is a base-2 logarithm, so 2 asks for four tile columns.
        aom_codec_control(&lib->aom, AV1E_SET_TILE_COLUMNS, 2U);
        // Three tile groups need three tiles: libaom aborts on frames too
        // narrow for them (fewer than three 64-pixel superblock columns).
        const unsigned sbColumns = (width + 63) / 64;
        // Tile columns come in powers of two, so three superblock columns yield two tiles. A width
        // of 160 gives 223 / 64 = 3 columns, 2 tiles and 2 groups; a width of 200 gives 4 columns,
        // 4 tiles and 3 groups.
        const unsigned tiles = sbColumns >= 4 ? 4 : (sbColumns >= 2 ? 2 : 1);
        aom_codec_control(&lib->aom, AV1E_SET_NUM_TG, std::min(3U, tiles));
        aom_codec_control(&lib->aom, AOME_SET_NUMBER_SPATIAL_LAYERS, 2);
    }
    return 0;
}

// Opens OpenH264 with its basic parameters. Initialize has to succeed before the options are set;
// a failure leaves the created object in lib for EncoderEnd.
int CORV_VideoEncoder::openH264() {
    if (WelsCreateSVCEncoder(&lib->h264) != 0 || !lib->h264)
        return -2;
    SEncParamBase param{};
    param.iUsageType = screenContent ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
    param.iPicWidth = static_cast<int>(width);
    param.iPicHeight = static_cast<int>(height);
    param.iTargetBitrate = static_cast<int>(bitrate * 1000);
    param.iRCMode = RC_BITRATE_MODE;
    param.fMaxFrameRate = static_cast<float>(frameRate ? frameRate : 1);
    if (lib->h264->Initialize(&param) != 0)
        return -2;
    // Frame skipping is turned off so that rate control lowers quality rather than leaving
    // pictures out.
    bool skip = false;
    lib->h264->SetOption(ENCODER_OPTION_RC_FRAME_SKIP, &skip);
    int idr = frameRateFlag ? 1 : static_cast<int>(keyFrameInterval);
    lib->h264->SetOption(ENCODER_OPTION_IDR_INTERVAL, &idr);
    int format = videoFormatI420;
    lib->h264->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    return 0;
}

// Frees the library state and the intermediate planes. Each handle is nulled or its flag cleared,
// so it may run twice or on a partly opened encoder, as EncoderInit and the destructor need. The
// input format stays set, so EncoderInit can follow directly.
void CORV_VideoEncoder::EncoderEnd() {
    if (lib->h264) {
        lib->h264->Uninitialize();
        WelsDestroySVCEncoder(lib->h264);
        lib->h264 = nullptr;
    }
    if (lib->vpxOpen) {
        vpx_codec_destroy(&lib->vpx);
        lib->vpxOpen = false;
    }
    lib->vpxIter = nullptr;
    if (lib->aomOpen) {
        aom_codec_destroy(&lib->aom);
        lib->aomOpen = false;
    }
    if (lib->av) {
        // Closing a codec context takes the same lock as opening one.
        CORV_AVCodecMutexAutoLock lock(&avMutex);
        avcodec_free_context(&lib->av);
    }
    av_frame_free(&lib->frame);
    av_packet_free(&lib->packet);
    for (auto& plane : intermediate)
        av_freep(&plane);
    partitionSupport = false;
    open = false;
}

// Raises keyFrameRequest when a key frame is due and never clears it, so a request already pending
// is kept until an encode method takes it. An interval of 1 asks every time; otherwise the clock
// decides if a period was set, and the picture count if not.
void CORV_VideoEncoder::decideKeyFrame() {
    if (keyFrameInterval == 1) {
        keyFrameRequest = true;
    } else if (keyFramePeriod != 0) {
        // The time is 0 until a first key frame has been marked; that one comes from the request
        // made in EncoderInit. With a period of 5000 and a key frame at 12000, the first picture
        // after 17000 asks for the next.
        if (lastKeyFrameTime != 0 && clock.GetTimestamp() - lastKeyFrameTime > keyFramePeriod)
            keyFrameRequest = true;
    } else if (keyFrameInterval != 0 && keyFrameInterval >= frameRate && frameCounter % keyFrameInterval == 0) {
        // An interval of 50 with no frame rate set asks at pictures 0, 50, 100 and so on.
        keyFrameRequest = true;
    }
}

// Called for each key frame that comes out, requested or chosen by the library itself, so the
// period restarts from the latest one.
void CORV_VideoEncoder::markKeyFrame() { lastKeyFrameTime = clock.GetTimestamp(); }

// Finds the planes inside one contiguous picture of the set input format, without copying. Packed
// formats use the first plane only. A null buffer gives a null first plane, which the encode
// methods turn down.
void CORV_VideoEncoder::splitBuffer(unsigned char* buffer, unsigned char** planes, int* strides) const {
    planes[0] = buffer;
    planes[1] = planes[2] = nullptr;
    strides[0] = inputStrides[0];
    strides[1] = inputStrides[1];
    strides[2] = inputStrides[2];
    if (!buffer)
        return;
    if (inputFormat == 4) {
        // At 640 x 480 the second plane starts at byte 307200 and the third at 384000.
        planes[1] = buffer + ySize;
        planes[2] = buffer + ySize + chromaSize;
    } else if (inputFormat == 6) {
        // Layout 6 stores the two chroma planes in the opposite order to layout 4, so the pointers
        // are swapped here.
        planes[2] = buffer + ySize;
        planes[1] = buffer + ySize + chromaSize;
    } else if (inputFormat == 16) {
        // Layout 16 has a single chroma plane, with a stride as long as the luma row's.
        planes[1] = buffer + ySize;
    }
}

// Supplies the I420 planes for libvpx, libaom and OpenH264. Converted input lands in the
// intermediate planes, which the next picture overwrites. Layout 4 is passed through as the
// caller's own pointers, so that memory must stay valid during the encode call; a missing plane
// yields false.
bool CORV_VideoEncoder::prepareInput(unsigned char** planes, int* strides, unsigned char** out, int* outStrides) {
    if (usesIntermediatePlanes()) {
        converter.Resize(planes, strides, intermediate, intermediateStrides);
        for (int p = 0; p < 3; ++p) {
            out[p] = intermediate[p];
            outStrides[p] = intermediateStrides[p];
        }
        return true;
    }
    for (int p = 0; p < 3; ++p) {
        out[p] = planes[p];
        outStrides[p] = strides[p];
    }
    return out[0] && out[1] && out[2];
}

// On entry length is the capacity of output, on success the number of bytes written. Returns 0 on
// success, 1 when this picture gave no usable output, and -2 when the encoder is not open or
// libvpx or libaom reports an error.
int CORV_VideoEncoder::EncoderEncode(unsigned char** planes, int* strides, unsigned char* output, unsigned& length,
                                     bool& key) {
    if (!open)
        return -2;
    if (!planes || !strides || !planes[0] || !output)
        return 1;
    decideKeyFrame();
    int result;
    if (isVpx(codec) || isAom(codec))
        result = encodeVpxAom(planes, strides, output, length, key);
    else if (codec == ORV_VC_H264)
        result = encodeH264(planes, strides, output, length, key);
    else
        result = encodeFFmpeg(planes, strides, output, length, key);
    // A changed bitrate is applied after the picture, so it takes effect from the next one.
    if (result == 0)
        updateBitrateControl();
    return result;
}

int CORV_VideoEncoder::EncoderEncode(unsigned char* buffer, unsigned char* output, unsigned& length, bool& key) {
    unsigned char* planes[3];
    int strides[3];
    splitBuffer(buffer, planes, strides);
    return EncoderEncode(planes, strides, output, length, key);
}

// Writes a marker of ORV_MARKER_SIZE bytes followed by the frame data. length and key are changed
// only on success.
int CORV_VideoEncoder::encodeVpxAom(unsigned char** planes, int* strides, unsigned char* output, unsigned& length,
                                    bool& key) {
    unsigned char* in[3];
    int inStrides[3];
    const unsigned capacity = length;
    const bool force = keyFrameRequest;
    keyFrameRequest = false;
    // The counter moves on even if this picture fails, so the time stamps passed to the library
    // keep rising.
    const unsigned pts = frameCounter++;
    if (!prepareInput(planes, strides, in, inStrides))
        return 1;

    // Room for the marker is left at the front, because its value depends on isKey, known only
    // once the packets are collected.
    unsigned written = ORV_MARKER_SIZE;
    bool isKey = false;
    bool overflow = false;
    if (isVpx(codec)) {
        vpx_image_t img;
        wrapPlanes(img, vpx_img_wrap, VPX_IMG_FMT_I420, width, height, in, inStrides);
        if (vpx_codec_encode(&lib->vpx, &img, pts, 1, force ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME) !=
            VPX_CODEC_OK)
            return -2;
        vpx_codec_iter_t iter = nullptr;
        collectFrames([&] { return vpx_codec_get_cx_data(&lib->vpx, &iter); }, VPX_CODEC_CX_FRAME_PKT,
                      VPX_FRAME_IS_KEY, output, capacity, written, isKey, overflow);
    } else {
        aom_image_t img;
        wrapPlanes(img, aom_img_wrap, AOM_IMG_FMT_I420, width, height, in, inStrides);
        if (aom_codec_encode(&lib->aom, &img, pts, 1, force ? AOM_EFLAG_FORCE_KF : 0) != AOM_CODEC_OK)
            return -2;
        aom_codec_iter_t iter = nullptr;
        collectFrames([&] { return aom_codec_get_cx_data(&lib->aom, &iter); }, AOM_CODEC_CX_FRAME_PKT,
                      AOM_FRAME_IS_KEY, output, capacity, written, isKey, overflow);
    }
    // If written has not moved past the marker size, no frame packet came. The capacity is checked
    // before the marker is stored, so a tiny buffer is not written to.
    if (overflow || written == ORV_MARKER_SIZE || capacity < ORV_MARKER_SIZE)
        return 1;
    orv::bytes::StoreLE32(output, isKey ? ORV_MARKER_KEY : ORV_MARKER_DELTA);
    length = written;
    key = isKey;
    if (isKey)
        markKeyFrame();
    return 0;
}

// Encodes one picture with OpenH264 and copies its layers one after another. Unlike the VPx and
// AV1 output, the stream gets no marker in front.
int CORV_VideoEncoder::encodeH264(unsigned char** planes, int* strides, unsigned char* output, unsigned& length,
                                  bool& key) {
    unsigned char* in[3];
    int inStrides[3];
    if (!prepareInput(planes, strides, in, inStrides))
        return 1;
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = static_cast<int>(width);
    pic.iPicHeight = static_cast<int>(height);
    for (int p = 0; p < 3; ++p) {
        pic.pData[p] = in[p];
        pic.iStride[p] = inStrides[p];
    }
    pic.uiTimeStamp = 0;
    // Passing false leaves the choice of picture type to the library.
    lib->h264->ForceIntraFrame(keyFrameRequest);
    keyFrameRequest = false;
    SFrameBSInfo info{};
    if (lib->h264->EncodeFrame(&pic, &info) != cmResultSuccess || info.eFrameType == videoFrameTypeInvalid ||
        info.eFrameType == videoFrameTypeSkip)
        return 1;
    const unsigned capacity = length;
    unsigned written = 0;
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        // A layer's NAL units lie back to back in pBsBuf, so the sum of their lengths is the size
        // to copy: 12, 8 and 900 bytes make 920.
        unsigned layerBytes = 0;
        for (int n = 0; n < layer.iNalCount; ++n)
            layerBytes += static_cast<unsigned>(layer.pNalLengthInByte[n]);
        if (written + layerBytes > capacity)
            return 1;
        std::memcpy(output + written, layer.pBsBuf, layerBytes);
        written += layerBytes;
    }
    length = written;
    // OpenH264 marks its key frames IDR; plain I frames count as key too.
    key = info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI;
    if (key)
        markKeyFrame();
    ++frameCounter;
    return 0;
}

// Converts the picture into the reusable frame, sends it and collects the packets that are ready.
// A return of 0 with length 0 is possible: with B-frames on, the encoder may hold a picture until
// a later one arrives.
int CORV_VideoEncoder::encodeFFmpeg(unsigned char** planes, int* strides, unsigned char* output, unsigned& length,
                                    bool& key) {
    AVFrame* frame = lib->frame;
    // The encoder may still refer to the buffer of an earlier picture. This call gives the frame a
    // fresh buffer in that case, so the conversion below does not overwrite a picture waiting to
    // be coded.
    if (av_frame_make_writable(frame) < 0)
        return 1;
    converter.Resize(planes, strides, frame->data, frame->linesize);
    if (codec == ORV_VC_JPEG && jpegQuality != 0)
        frame->quality = jpegQuality;
    const unsigned capacity = length;
    length = 0;
    key = false;
    if (avcodec_send_frame(lib->av, frame) < 0)
        return 1;
    frame->pts++;
    unsigned written = 0;
    bool anyKey = false;
    bool overflow = false;
    for (;;) {
        const int r = avcodec_receive_packet(lib->av, lib->packet);
        // EAGAIN means that the encoder wants another picture before it gives more output, which
        // is the normal end of this loop.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            break;
        if (r < 0)
            return 1;
        const unsigned size = static_cast<unsigned>(lib->packet->size);
        if (written + size > capacity) {
            // The loop goes on after an overflow, so the remaining packets are taken out and do
            // not turn up with the next picture.
            overflow = true;
        } else {
            std::memcpy(output + written, lib->packet->data, size);
            written += size;
            anyKey |= (lib->packet->flags & AV_PKT_FLAG_KEY) != 0;
        }
        av_packet_unref(lib->packet);
    }
    ++frameCounter;
    if (overflow)
        return 1;
    length = written;
    key = anyKey;
    if (anyKey)
        markKeyFrame();
    return 0;
}

// Brings the running FFmpeg or libvpx encoder to the current bitrate. The rate last applied is
// read from the library's own settings, so nothing is done while it is unchanged.
void CORV_VideoEncoder::updateBitrateControl() {
    const int64_t bps = static_cast<int64_t>(bitrate) * 1000;
    if (lib->av && lib->av->bit_rate != bps) {
        lib->av->bit_rate = bps;
        if (codec == ORV_VC_ORV2 || codec == ORV_VC_ORV3) {
            // Half the target rate: 300 kbit/s gives a tolerance of 150000 bits.
            lib->av->bit_rate_tolerance = static_cast<int>(bitrate * 500);
            lib->av->max_qdiff = 5;
            lib->av->rc_buffer_size = static_cast<int>(bps);
            lib->av->rc_max_rate = bps;
        }
    }
    if (lib->vpxOpen && lib->vpxCfg.rc_target_bitrate != bitrate) {
        lib->vpxCfg.rc_target_bitrate = bitrate;
        vpx_codec_enc_config_set(&lib->vpx, &lib->vpxCfg);
    }
}

// Encodes one picture but returns no data. After a 0 the caller fetches the pieces with
// EncoderGetNextPartition until that returns 1, and does so before encoding the next picture,
// whose packets replace these.
int CORV_VideoEncoder::EncoderEncodePartitions(unsigned char** planes, int* strides) {
    if (!open || codec != ORV_VC_VP8_PARTITIONS || !lib->vpxOpen)
        return -2;
    if (!planes || !strides || !planes[0])
        return -2;
    decideKeyFrame();
    unsigned char* in[3];
    int inStrides[3];
    if (!prepareInput(planes, strides, in, inStrides))
        return -2;
    const bool force = keyFrameRequest;
    keyFrameRequest = false;
    vpx_image_t img;
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, width, height, 1, in[0]);
    for (int p = 0; p < 3; ++p) {
        img.planes[p] = in[p];
        img.stride[p] = inStrides[p];
    }
    const vpx_codec_err_t err =
        vpx_codec_encode(&lib->vpx, &img, frameCounter, 1, force ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
    // The old position belongs to the previous picture's packets; null makes the next fetch start
    // at the first packet of this one.
    lib->vpxIter = nullptr;
    ++frameCounter;
    if (err != VPX_CODEC_OK)
        return -2;
    updateBitrateControl();
    return 0;
}

int CORV_VideoEncoder::EncoderEncodePartitions(unsigned char* buffer) {
    unsigned char* planes[3];
    int strides[3];
    splitBuffer(buffer, planes, strides);
    return EncoderEncodePartitions(planes, strides);
}

// Hands out one partition per call, with a marker in front. Returns 0 for a partition, 1 when
// there is none left, -1 when output is null or too small, and -2 when the encoder is not open for
// partitions.
int CORV_VideoEncoder::EncoderGetNextPartition(unsigned char* output, unsigned& length, bool& key) {
    if (!open || codec != ORV_VC_VP8_PARTITIONS || !lib->vpxOpen)
        return -2;
    const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&lib->vpx, &lib->vpxIter);
    if (!pkt || pkt->kind != VPX_CODEC_CX_FRAME_PKT || pkt->data.frame.sz == 0)
        return 1;
    if (!output || pkt->data.frame.sz + ORV_MARKER_SIZE > length)
        return -1;
    // libvpx sets the fragment flag on each partition except the last of a picture. The marker
    // therefore says whether more partitions follow, not what type the picture is; the type is
    // reported through key.
    const bool more = (pkt->data.frame.flags & VPX_FRAME_IS_FRAGMENT) != 0;
    orv::bytes::StoreLE32(output, more ? ORV_MARKER_MORE_PARTITIONS : ORV_MARKER_KEY);
    std::memcpy(output + ORV_MARKER_SIZE, pkt->data.frame.buf, pkt->data.frame.sz);
    length = static_cast<unsigned>(pkt->data.frame.sz) + ORV_MARKER_SIZE;
    key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    if (key)
        markKeyFrame();
    return 0;
}
