/*
 * Scales and converts images between engine formats through libswscale, and paints backgrounds, a
 * fading logo and mirrored rows straight into pixel memory. A numeric format id selects both the
 * FFmpeg format and the plane layout used for pointer arithmetic. Init has to succeed before
 * Resize does anything: it works out the crop or placement rectangle, builds the scaler and, for
 * 24-bit sources, a staging buffer, which Resize then reuses from frame to frame. The
 * contiguous-buffer Resize splits its buffers into planes and hands over to the plane version,
 * which holds avMutex while it works.
 */
#include "ImageResize.h"

#include <algorithm>
#include <array>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

struct FormatRow {
    AVPixelFormat av;
    int bitCount;
};

// Indexed by image-format id; 7 and 15 have no FFmpeg format.
constexpr std::array<FormatRow, 20> kFormats = {{
    {AV_PIX_FMT_YUYV422, 16},   // 0
    {AV_PIX_FMT_YUYV422, 16},   // 1
    {AV_PIX_FMT_YVYU422, 16},   // 2
    {AV_PIX_FMT_UYVY422, 0},    // 3
    {AV_PIX_FMT_YUV420P, 0},    // 4
    {AV_PIX_FMT_YUV420P, 0},    // 5
    {AV_PIX_FMT_YUV420P, 12},   // 6
    {AV_PIX_FMT_NONE, 0},       // 7
    {AV_PIX_FMT_RGB24, 24},     // 8
    {AV_PIX_FMT_RGB555LE, 16},  // 9
    {AV_PIX_FMT_ABGR, 32},      // 10
    {AV_PIX_FMT_BGRA, 32},      // 11
    {AV_PIX_FMT_ARGB, 32},      // 12
    {AV_PIX_FMT_RGBA, 32},      // 13
    {AV_PIX_FMT_BGR24, 24},     // 14
    {AV_PIX_FMT_NONE, 0},       // 15
    {AV_PIX_FMT_NV12, 12},      // 16
    {AV_PIX_FMT_RGB8, 8},       // 17
    {AV_PIX_FMT_YUVJ420P, 0},   // 18
    {AV_PIX_FMT_YUVJ422P, 0},   // 19
}};

enum class Layout { Planar420, Planar422, SemiPlanar, Packed422, Packed };

// Picks the pointer arithmetic for an id. The default also catches YVYU (2), stepped at two bytes
// per pixel, and ids without an FFmpeg format, which Init has already refused.
Layout layoutOf(unsigned id) {
    switch (id) {
    case 4: case 5: case 6: case 18: return Layout::Planar420;
    case 19: return Layout::Planar422;
    case 16: return Layout::SemiPlanar;
    case 0: case 1: case 3: return Layout::Packed422;
    default: return Layout::Packed;
    }
}

// Bytes per pixel of the one-plane ids.
int packedBytesPerPixel(unsigned id) {
    switch (id) {
    case 2: case 9: return 2;
    case 8: case 14: return 3;
    case 10: case 11: case 12: case 13: return 4;
    case 17: return 1;
    default: return ORV_GetBitCount(id) / 8;
    }
}

// Truncates toward zero, then clears the lowest bit: 13.7 gives 13, then 12. Even edges keep the
// halved chroma offsets of 4:2:0 images in step with the luma.
int evenTrunc(float v) { return static_cast<int>(v) & ~1; }

// Largest rectangle of aspect ratio `ratio` inside maxW x maxH, searched one
// pixel at a time from the full width (landscape) or height (portrait).
// False when the search ran below zero.
bool fitAspect(float ratio, float maxW, float maxH, float& w, float& h) {
    // Fitting 4:3 into 1920 x 1080 starts at w = 1920, where 1920 / 1.333 = 1440 is too tall, and
    // steps down to w = 1440, where h = 1080. The test is strict, so an exact fit is accepted. The
    // stepped side shrinks by whole pixels while the other one may be fractional.
    if (ratio >= 1.0f) {
        for (w = maxW; w >= 0.0f && w / ratio > maxH; w -= 1.0f) {}
        h = w / ratio;
        return w >= 0.0f;
    }
    for (h = maxH; h >= 0.0f && h * ratio > maxW; h -= 1.0f) {}
    w = h * ratio;
    return h >= 0.0f;
}

// Moves plane pointers to pixel (left, top) following the layout of `id`.
template <typename Ptr>
void offsetPlanes(unsigned id, Ptr* planes, const int* strides, int left, int top) {
    // Strides may be negative: after a vertical flip the pointers stand on the last row, and `top`
    // then counts upward through memory, which is downward in the flipped picture.
    switch (layoutOf(id)) {
    case Layout::Planar420:
        planes[0] += static_cast<ptrdiff_t>(top) * strides[0] + left;
        planes[1] += static_cast<ptrdiff_t>(top / 2) * strides[1] + left / 2;
        planes[2] += static_cast<ptrdiff_t>(top / 2) * strides[2] + left / 2;
        break;
    case Layout::Planar422:
        planes[0] += static_cast<ptrdiff_t>(top) * strides[0] + left;
        planes[1] += static_cast<ptrdiff_t>(top) * strides[1] + left / 2;
        planes[2] += static_cast<ptrdiff_t>(top) * strides[2] + left / 2;
        break;
    case Layout::SemiPlanar:
        planes[0] += static_cast<ptrdiff_t>(top) * strides[0] + left;
        planes[1] += static_cast<ptrdiff_t>(top / 2) * strides[1] + (left & ~1);
        break;
    case Layout::Packed422:
        // A four-byte group carries two pixels, so the offset is rounded up to a group boundary to
        // keep luma and chroma bytes in their places: left = 4 gives 8, and left = 5 gives 12
        // instead of 10.
        planes[0] += static_cast<ptrdiff_t>(top) * strides[0] + ((2 * left + 3) & ~3);
        break;
    case Layout::Packed:
        planes[0] += static_cast<ptrdiff_t>(top) * strides[0] + left * packedBytesPerPixel(id);
        break;
    }
}

// Row counts of each plane of an image of `height` rows.
std::array<int, 3> planeRows(unsigned id, int height) {
    // A count of 0 means the layout has no such plane; Resize relies on that to leave the pointer
    // null and to skip the plane when flipping. Odd 4:2:0 heights round up, so 5 luma rows have 3
    // chroma rows.
    switch (layoutOf(id)) {
    case Layout::Planar420: return {height, ORV_ChromaRows420(height), ORV_ChromaRows420(height)};
    case Layout::Planar422: return {height, height, height};
    case Layout::SemiPlanar: return {height, ORV_ChromaRows420(height), 0};
    default: return {height, 0, 0};
    }
}

// Writes whole groups, leaving up to three trailing bytes as they were: 10 bytes get 8 written.
void fillGroups(unsigned char* dst, size_t bytes, const unsigned char (&group)[4]) {
    if (bytes < 4)
        return;
    for (size_t i = 0; i + 4 <= bytes; i += 4)
        std::memcpy(dst + i, group, 4);
}

// The logo: the word "ORVANTA" in a 5 x 7 dot font, each dot 2 x 2 pixels,
// placed on a 120 x 20 mask.
struct LogoMask {
    static constexpr int kWidth = 120;
    static constexpr int kHeight = 20;
    unsigned char bits[kHeight][kWidth] = {};

    constexpr LogoMask() {
        constexpr const char* kGlyphs[7][7] = {
            {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},  // O
            {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"},  // R
            {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."},  // V
            {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"},  // A
            {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"},  // N
            {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."},  // T
            {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"},  // A
        };
        // Letter g starts at column 4 + 16 * g and is 10 pixels wide, which leaves a gap of 6. The
        // last dot ends at column 4 + 96 + 8 + 1 = 109 and row 3 + 12 + 1 = 16, inside the mask; a
        // longer word or larger dots would need new bounds.
        for (int g = 0; g < 7; ++g)
            for (int r = 0; r < 7; ++r)
                for (int c = 0; c < 5; ++c)
                    if (kGlyphs[g][r][c] == '#')
                        for (int dy = 0; dy < 2; ++dy)
                            for (int dx = 0; dx < 2; ++dx)
                                bits[3 + 2 * r + dy][4 + g * 16 + 2 * c + dx] = 1;
    }
};
constexpr LogoMask kLogo;

}  // namespace

int ORV_GetBitCount(unsigned id) { return id <= 17 ? kFormats[id].bitCount : 0; }

uint32_t ORV_GetImageSize(const ORV_BITMAPINFOHEADER& h) {
    // Tested first because 12 is not a multiple of 8 and the last formula rounds per row: 3 x 3
    // pixels give 27 / 2 = 13 here but 4 * 3 = 12 there. The integer products are 32-bit and wrap
    // for huge sizes.
    if (h.bitCount == 12)
        return h.width * h.height * 3 / 2;
    if (h.bitCount % 8 == 0)
        return h.width * (h.bitCount / 8) * h.height;
    return static_cast<uint32_t>(static_cast<float>(h.width) * static_cast<float>(h.bitCount) * 0.125f) * h.height;
}

struct CORV_ImageResize::LogoTarget {
    unsigned char* plane0;
    int stride0;
    unsigned char* u;
    unsigned char* v;
    // Bytes of each chroma plane when known (contiguous buffers), else 0.
    size_t chromaBytes;
    int chromaStride;
};

CORV_ImageResize::CORV_ImageResize(ORV_ImageResizeMode m) : mode(m) {}

CORV_ImageResize::~CORV_ImageResize() { deInit(); }

int CORV_ImageResize::ORVToAVfourcc(int id) {
    if (id < 0 || id >= static_cast<int>(kFormats.size()))
        return AV_PIX_FMT_NONE;
    return kFormats[id].av;
}

int CORV_ImageResize::AVToORVfourcc(int format) {
    // Several ids share one FFmpeg format, so the shared ones get a fixed answer and a round trip
    // may change the id: 0 comes back as 1, and 6 as 4. AV_PIX_FMT_NONE must be caught here, since
    // the scan below would match row 7 and return 7.
    switch (format) {
    case AV_PIX_FMT_YUYV422: return 1;
    case AV_PIX_FMT_YUV420P: return 4;
    case AV_PIX_FMT_NONE: return ORV_IMG_NONE;
    default: break;
    }
    for (size_t id = 0; id < kFormats.size(); ++id)
        if (kFormats[id].av == format)
            return static_cast<int>(id);
    return ORV_IMG_NONE;
}

// Can be repeated without harm, as the pointers are null afterwards. It takes no lock itself; Init
// calls it with avMutex already held. The null staging pointer also tells Resize that no copy is
// needed.
void CORV_ImageResize::deInit() {
    if (context)
        sws_freeContext(context);
    context = nullptr;
    av_freep(&staging);
    stagingSize = 0;
    stagingStride = 0;
    srcWidth = srcHeight = dstWidth = dstHeight = 0;
    srcPixels = dstPixels = 0;
}

bool CORV_ImageResize::Init(int sw, int sh, int sf, int dw, int dh, int df, ORV_SWSFlags flags) {
    const int srcAv = ORVToAVfourcc(sf);
    const int dstAv = ORVToAVfourcc(df);
    if (srcAv == AV_PIX_FMT_NONE || dstAv == AV_PIX_FMT_NONE)
        return false;
    // Same sizes and formats keep the existing scaler, its rectangle and the current verticalFlip.
    // The flags are not compared, so new ones take effect at the next rebuild.
    if (context && sw == srcWidth && sh == srcHeight && static_cast<unsigned>(sf) == srcFormat && dw == dstWidth &&
        dh == dstHeight && static_cast<unsigned>(df) == dstFormat)
        return true;

    CORV_AVCodecMutexAutoLock lock(&avMutex);
    // From here on a failure leaves no scaler at all, and Resize then returns without touching the
    // destination.
    deInit();
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return false;

    int scaleSrcW = sw, scaleSrcH = sh, scaleDstW = dw, scaleDstH = dh;
    rect = {0, 0, sw, sh};
    if (mode == ORV_RESIZE_CROP || mode == ORV_RESIZE_CROP_NOFLIP) {
        const float ratio = static_cast<float>(dw) / static_cast<float>(dh);
        float w = 0, h = 0;
        if (ratio != static_cast<float>(sw) / static_cast<float>(sh) &&
            fitAspect(ratio, static_cast<float>(sw), static_cast<float>(sh), w, h)) {
            const float left = (static_cast<float>(sw) - w) / 2, top = (static_cast<float>(sh) - h) / 2;
            // For 1920 x 1080 scaled to 640 x 480, w = 1440 and h = 1080, so left = 240 and the
            // crop is {240, 0, 1680, 1080}. The scaler is set up for the 1440 x 1080 cut, and
            // Resize moves the source pointers to its corner.
            rect = {evenTrunc(left), evenTrunc(top), evenTrunc(left + w), evenTrunc(top + h)};
        }
        scaleSrcW = rect.right - rect.left;
        scaleSrcH = rect.bottom - rect.top;
    } else if (mode == ORV_RESIZE_LETTERBOX) {
        GetAspectRatioRect(static_cast<float>(sw), static_cast<float>(sh), static_cast<float>(dw),
                           static_cast<float>(dh), rect);
        scaleDstW = rect.right - rect.left;
        scaleDstH = rect.bottom - rect.top;
    }
    // Rounding to even edges can empty a tiny rectangle: cropping 100 x 1 for a square destination
    // gives a height of 1, whose bottom edge truncates to 0.
    if (scaleSrcW <= 0 || scaleSrcH <= 0 || scaleDstW <= 0 || scaleDstH <= 0)
        return false;

    SwsContext* ctx = sws_alloc_context();
    if (!ctx)
        return false;
    // Options have to be in place before sws_init_context. This route is used because
    // sws_getContext has no parameters for the source and destination range.
    av_opt_set_int(ctx, "srcw", scaleSrcW, 0);
    av_opt_set_int(ctx, "srch", scaleSrcH, 0);
    av_opt_set_int(ctx, "src_format", srcAv, 0);
    av_opt_set_int(ctx, "dstw", scaleDstW, 0);
    av_opt_set_int(ctx, "dsth", scaleDstH, 0);
    av_opt_set_int(ctx, "dst_format", dstAv, 0);
    av_opt_set_int(ctx, "sws_flags", flags, 0);
    av_opt_set_int(ctx, "src_range", srcFullRange ? 1 : 0, 0);
    av_opt_set_int(ctx, "dst_range", dstFullRange ? 1 : 0, 0);
    if (sws_init_context(ctx, nullptr, nullptr) < 0) {
        sws_freeContext(ctx);
        return false;
    }

    // Four bytes per pixel of row space always hold the three that a pixel uses, and one row is
    // added after the image: 640 x 480 takes 481 rows of 2560 bytes.
    if (sf == ORV_IMG_RGB24 || sf == ORV_IMG_BGR24) {
        stagingStride = sw * 4;
        stagingSize = static_cast<size_t>(sh + 1) * stagingStride;
        staging = static_cast<unsigned char*>(av_malloc(stagingSize));
        if (!staging) {
            sws_freeContext(ctx);
            stagingSize = 0;
            return false;
        }
    }
    // The members are set once nothing can fail any more, so a context in place always comes with
    // matching sizes, formats and staging buffer.
    context = ctx;
    srcWidth = sw;
    srcHeight = sh;
    srcFormat = static_cast<unsigned>(sf);
    dstWidth = dw;
    dstHeight = dh;
    dstFormat = static_cast<unsigned>(df);
    srcPixels = sw * sh;
    dstPixels = dw * dh;
    scaleX = static_cast<float>(dw) / static_cast<float>(sw);
    scaleY = static_cast<float>(dh) / static_cast<float>(sh);
    verticalFlip = false;
    return true;
}

void CORV_ImageResize::GetAspectRatioRect(float sw, float sh, float dw, float dh, ORV_RECT& out) {
    const float a = sw / sh;
    float w = dw, h = dh;
    // 1920 x 1080 in a 640 x 480 box gives w = 640, h = 360 and a top margin of 60: {0, 60, 640,
    // 420}. Equal ratios, or a failed search, use the whole box. Margins are truncated to even
    // numbers, so 185 becomes 184.
    if (a != dw / dh && !fitAspect(a, dw, dh, w, h)) {
        w = dw;
        h = dh;
    }
    const int mx = evenTrunc((dw - w) / 2), my = evenTrunc((dh - h) / 2);
    out = {mx, my, evenTrunc(w + static_cast<float>(mx)), evenTrunc(h + static_cast<float>(my))};
}

void CORV_ImageResize::Resize(const unsigned char* const* srcPlanes, int* srcStrides, unsigned char** dstPlanes,
                              int* dstStrides) {
    if (!srcPlanes || !srcStrides || !dstPlanes || !dstStrides)
        return;
    CORV_AVCodecMutexAutoLock lock(&avMutex);
    if (!context)
        return;

    // Local copies, because the pointers and strides are changed below and the caller's arrays
    // must stay as they are. Entries beyond the first are read just for planes the format has, so
    // packed images may pass one-element arrays.
    const unsigned char* src[4] = {srcPlanes[0], nullptr, nullptr, nullptr};
    int srcStride[4] = {srcStrides[0], 0, 0, 0};
    const auto srcRows = planeRows(srcFormat, srcHeight);
    for (int p = 1; p < 3; ++p)
        if (srcRows[p] > 0) {
            src[p] = srcPlanes[p];
            srcStride[p] = srcStrides[p];
        }

    if (staging) {
        // The smaller of the two strides, so that a row copy neither runs past the source row nor
        // spills into the next staging row. Equal strides allow one block copy.
        const int rowBytes = std::min(srcStride[0], stagingStride);
        if (srcStride[0] == stagingStride) {
            std::memcpy(staging, src[0], static_cast<size_t>(srcHeight) * stagingStride);
        } else {
            for (int r = 0; r < srcHeight; ++r)
                std::memcpy(staging + static_cast<size_t>(r) * stagingStride,
                            src[0] + static_cast<ptrdiff_t>(r) * srcStride[0], rowBytes);
        }
        src[0] = staging;
        srcStride[0] = stagingStride;
    }

    // Starts each plane at its last row and walks backwards; at 480 rows, 4:2:0 chroma starts at
    // row 239. This comes after the staging copy, which walks forwards, and before the crop
    // offset, so that `top` counts from the top of the flipped picture.
    if (verticalFlip && mode != ORV_RESIZE_CROP_NOFLIP) {
        for (int p = 0; p < 3; ++p) {
            if (srcRows[p] <= 0)
                continue;
            src[p] += static_cast<ptrdiff_t>(srcRows[p] - 1) * srcStride[p];
            srcStride[p] = -srcStride[p];
        }
    }
    // Must equal the source height the scaler was built with, which in the crop modes is the
    // height of the rectangle.
    int rows = srcHeight;
    if (mode == ORV_RESIZE_CROP || mode == ORV_RESIZE_CROP_NOFLIP) {
        offsetPlanes(srcFormat, src, srcStride, rect.left, rect.top);
        rows = rect.bottom - rect.top;
    }

    unsigned char* dst[4] = {dstPlanes[0], nullptr, nullptr, nullptr};
    int dstStride[4] = {dstStrides[0], 0, 0, 0};
    const auto dstRows = planeRows(dstFormat, dstHeight);
    for (int p = 1; p < 3; ++p)
        if (dstRows[p] > 0) {
            dst[p] = dstPlanes[p];
            dstStride[p] = dstStrides[p];
        }
    // The whole destination is painted first, padding included, and the scaler then overwrites the
    // placement alone. For I420 the borders are luma 16 with chroma 128, which is video-range
    // black. With a top margin of 60, plane 0 then moves down 60 rows and the chroma planes 30.
    if (mode == ORV_RESIZE_LETTERBOX) {
        static constexpr unsigned char kBlackUYVY[4] = {0x80, 0x10, 0x80, 0x10};
        static constexpr unsigned char kBlackYUYV[4] = {0x10, 0x80, 0x10, 0x80};
        const size_t plane0Bytes = static_cast<size_t>(dstHeight) * dstStride[0];
        switch (dstFormat) {
        case 4: case 5: case 6:
            std::memset(dst[0], 16, plane0Bytes);
            std::memset(dst[1], 128, static_cast<size_t>(dstRows[1]) * dstStride[1]);
            std::memset(dst[2], 128, static_cast<size_t>(dstRows[2]) * dstStride[2]);
            break;
        case 3: fillGroups(dst[0], plane0Bytes, kBlackUYVY); break;
        case 0: case 1: fillGroups(dst[0], plane0Bytes, kBlackYUYV); break;
        default: std::memset(dst[0], 0, plane0Bytes); break;
        }
        offsetPlanes(dstFormat, dst, dstStride, rect.left, rect.top);
    }
    sws_scale(context, src, srcStride, 0, rows, dst, dstStride);
}

void CORV_ImageResize::Resize(const unsigned char* src, int srcStride, unsigned char* dst, int dstStride) {
    // The ids must match because `split` lays out both buffers by srcFormat.
    if (!src || !dst || !context || srcFormat != dstFormat)
        return;
    // A contiguous planar buffer holds chroma planes of exactly half the
    // luma size; odd sizes would make the scaler read and write a row or a
    // column beyond them.
    const Layout layout = layoutOf(srcFormat);
    if ((layout == Layout::Planar420 || layout == Layout::Planar422 || layout == Layout::SemiPlanar) &&
        ((srcWidth | srcHeight | dstWidth | dstHeight) & 1))
        return;
    // Plane starts come from width * height, not from the stride, so planar buffers need a stride
    // equal to the width. For 640 x 480 in 4:2:0 the second plane starts at 307200 and the third
    // at 384000; in 4:2:2 the third starts at 460800.
    auto split = [this](auto* base, int stride, int width, int height, auto** planes, int* strides) {
        planes[0] = base;
        strides[0] = stride;
        const size_t lumaBytes = static_cast<size_t>(width) * height;
        switch (layoutOf(srcFormat)) {
        case Layout::Planar420:
            planes[1] = base + lumaBytes;
            planes[2] = base + lumaBytes * 5 / 4;
            strides[1] = strides[2] = stride / 2;
            break;
        case Layout::Planar422:
            planes[1] = base + lumaBytes;
            planes[2] = base + lumaBytes * 3 / 2;
            strides[1] = strides[2] = stride / 2;
            break;
        case Layout::SemiPlanar:
            planes[1] = base + lumaBytes;
            strides[1] = stride;
            break;
        default: break;
        }
    };
    const unsigned char* srcPlanes[4] = {};
    int srcStrides[4] = {};
    unsigned char* dstPlanes[4] = {};
    int dstStrides[4] = {};
    split(src, srcStride, srcWidth, srcHeight, srcPlanes, srcStrides);
    split(dst, dstStride, dstWidth, dstHeight, dstPlanes, dstStrides);
    Resize(srcPlanes, srcStrides, dstPlanes, dstStrides);
}

namespace {

// One colour in each form the fills need: a byte per plane, a two-pixel group for either packed
// 4:2:2 order, and `other`, a single byte repeated over the remaining formats. One repeated byte
// cannot express blue, so kBlue carries 0xFF there.
struct Colour {
    unsigned char y, u, v;
    unsigned char yuyv[4];
    unsigned char uyvy[4];
    unsigned char other;
};

const Colour& colourOf(unsigned colour) {
    static constexpr Colour kWhite = {235, 128, 128, {0xFF, 0x80, 0xFF, 0x80}, {0x80, 0xFF, 0x80, 0xFF}, 0xFF};
    static constexpr Colour kBlack = {16, 128, 128, {0x10, 0x80, 0x10, 0x80}, {0x80, 0x10, 0x80, 0x10}, 0x00};
    static constexpr Colour kBlue = {135, 159, 97, {0x87, 0x9F, 0x87, 0x61}, {0x9F, 0x87, 0x61, 0x87}, 0xFF};
    // Colours 3 and above: blue in the planar ids, white in the packed ones.
    static constexpr Colour kOther = {135, 159, 97, {0xFF, 0x80, 0xFF, 0x80}, {0x80, 0xFF, 0x80, 0xFF}, 0xFF};
    switch (colour) {
    case 0: return kWhite;
    case 1: return kBlack;
    case 2: return kBlue;
    default: return kOther;
    }
}

void fillPacked(unsigned char* plane, size_t bytes, unsigned id, const Colour& c) {
    if (id == 0 || id == 1)
        fillGroups(plane, bytes, c.yuyv);
    else if (id == 3)
        fillGroups(plane, bytes, c.uyvy);
    else
        std::memset(plane, c.other, bytes);
}

}  // namespace

void CORV_ImageResize::DrawBackground(unsigned char** planes, int* strides, int width, int height, unsigned id,
                                      unsigned colour) {
    (void)width;
    // Whole strides are filled, so the padding at the end of each row must belong to the caller's
    // buffer too.
    if (!planes || !strides || !planes[0] || height <= 0)
        return;
    const Colour& c = colourOf(colour);
    if (id >= 4 && id <= 6) {
        std::memset(planes[0], c.y, static_cast<size_t>(height) * strides[0]);
        if (planes[1])
            std::memset(planes[1], c.u, static_cast<size_t>(ORV_ChromaRows420(height)) * strides[1]);
        if (planes[2])
            std::memset(planes[2], c.v, static_cast<size_t>(ORV_ChromaRows420(height)) * strides[2]);
        return;
    }
    fillPacked(planes[0], static_cast<size_t>(height) * strides[0], id, c);
}

void CORV_ImageResize::DrawBackground(unsigned char* buffer, int width, int height, int stride, unsigned id,
                                      unsigned colour) {
    if (!buffer || width <= 0 || height <= 0)
        return;
    const Colour& c = colourOf(colour);
    if (id >= 4 && id <= 6) {
        // The planar fill goes by width * height and ignores `stride`. Division rounds down, so 5
        // x 5 writes 25 + 6 + 6 = 37 bytes, just what ORV_GetImageSize reports for 12 bits.
        const size_t luma = static_cast<size_t>(width) * height;
        std::memset(buffer, c.y, luma);
        std::memset(buffer + luma, c.u, luma / 4);
        std::memset(buffer + luma + luma / 4, c.v, luma / 4);
        return;
    }
    fillPacked(buffer, static_cast<size_t>(height) * stride, id, c);
}

void CORV_ImageResize::drawLogo(const LogoTarget& t, int width, int height, unsigned id, int x, int y, int step) {
    const bool planar = id >= 4 && id <= 6;
    const bool rgb32 = id >= 10 && id <= 13;
    const bool yuyv = id == 0 || id == 1;
    // Other formats leave before the fade step, so their calls do not change the opacity. A null
    // plane or an empty size skips the drawing but still advances the fade.
    if (!planar && !rgb32 && !yuyv)
        return;

    // Runs from 0, which leaves pixels alone, to 256, which gives the full target value. At 128 a
    // byte of 55 becomes 55 + 200 * 128 / 256 = 155.
    const int a = logoOpacity;
    if (t.plane0 && width > 0 && height > 0 && (!planar || (t.u && t.v))) {
        // The corner position, clipped so that images smaller than the logo
        // only get the part of it that fits.
        const int xs = std::max(0, x <= width - LogoMask::kWidth ? x : width - LogoMask::kWidth - 1);
        // A position too close to the edge is pulled back: at height 480 the limit is 460, so y =
        // 470 becomes 459. A 10-row image gives a negative value, raised to 0, and gets the top 10
        // mask rows.
        const int ys = std::max(0, y <= height - LogoMask::kHeight ? y : height - LogoMask::kHeight - 1);
        const int cols = std::min(LogoMask::kWidth, width - xs);
        const int rows = std::min(LogoMask::kHeight, height - ys);
        const int chromaStride = t.chromaStride;
        for (int i = 0; i < rows; ++i) {
            unsigned char* row = t.plane0 + static_cast<ptrdiff_t>(ys + i) * t.stride0;
            for (int j = 0; j < cols; ++j) {
                if (!kLogo.bits[i][j])
                    continue;
                const int px = xs + j;
                if (planar) {
                    row[px] = static_cast<unsigned char>(row[px] + (255 - row[px]) * a / 256);
                    // Up to four logo pixels share one chroma sample, which is then pulled toward
                    // neutral 128 more than once per draw.
                    const ptrdiff_t ci = static_cast<ptrdiff_t>((ys + i) / 2) * chromaStride + px / 2;
                    if (t.chromaBytes && static_cast<size_t>(ci) >= t.chromaBytes)
                        continue;  // odd sizes: the buffer's chroma planes end earlier
                    t.u[ci] = static_cast<unsigned char>(t.u[ci] + (128 - t.u[ci]) * a / 256);
                    t.v[ci] = static_cast<unsigned char>(t.v[ci] + (128 - t.v[ci]) * a / 256);
                } else if (rgb32) {
                    unsigned char* p = row + 4 * px;
                    // Ids 10 and 12 keep alpha in byte 0, ids 11 and 13 in byte 3; the loop covers
                    // the three colour bytes and leaves alpha unchanged.
                    const int first = (id == 10 || id == 12) ? 1 : 0;
                    for (int b = first; b < first + 3; ++b)
                        p[b] = static_cast<unsigned char>(p[b] + (255 - p[b]) * a / 256);
                } else {
                    // One logo column covers a Y U Y V group; groups past the
                    // row's end are left out.
                    if (4 * px + 4 > 2 * width)
                        continue;
                    unsigned char* p = row + 4 * px;
                    for (int b = 0; b < 4; ++b) {
                        const int target = (b % 2 == 0) ? 255 : 128;
                        p[b] = static_cast<unsigned char>(p[b] + (target - p[b]) * a / 256);
                    }
                }
            }
        }
    }

    // The new opacity applies to the next draw. With step 100 successive draws use 0, 100, 200,
    // 256, 156, 56, 0. The direction turns when a limit is passed, not when it is reached, so step
    // 64 shows 256 twice before fading.
    if (step == 0 || step > 256) {
        logoOpacity = 256;
    } else if (logoRising) {
        logoOpacity += step;
        if (logoOpacity > 256) {
            logoOpacity = 256;
            logoRising = false;
        }
    } else {
        logoOpacity -= step;
        if (logoOpacity < 0) {
            logoOpacity = 0;
            logoRising = true;
        }
    }
}

void CORV_ImageResize::DrawLogo(unsigned char** planes, int* strides, int width, int height, unsigned id, int x,
                                int y, int step) {
    if (!planes || !strides)
        return;
    const bool planar = id >= 4 && id <= 6;
    // A chromaBytes of 0 switches off the bounds test, and strides[1] serves both chroma planes,
    // so they must share one stride.
    drawLogo({planes[0], strides[0], planar ? planes[1] : nullptr, planar ? planes[2] : nullptr, 0,
              planar ? strides[1] : 0},
             width, height, id, x, y, step);
}

void CORV_ImageResize::DrawLogo(unsigned char* buffer, int width, int height, int stride, unsigned id, int x, int y,
                                int step) {
    const size_t luma = static_cast<size_t>(std::max(width, 0)) * std::max(height, 0);
    const bool planar = id >= 4 && id <= 6;
    drawLogo({buffer, stride, planar && buffer ? buffer + luma : nullptr,
              planar && buffer ? buffer + luma * 5 / 4 : nullptr, luma / 4, stride / 2},
             width, height, id, x, y, step);
}

void CORV_ImageResize::HorizontalFlipRGB32(unsigned char* image, int stride, int width, int height) {
    if (!image || width <= 0 || height <= 0)
        return;
    for (int r = 0; r < height; ++r) {
        unsigned char* row = image + static_cast<ptrdiff_t>(r) * stride;
        // Swaps pixels from both ends inward; with an odd width the middle pixel stays where it
        // is.
        for (int k = 0; k < width / 2; ++k) {
            unsigned char tmp[4];
            std::memcpy(tmp, row + 4 * k, 4);
            std::memcpy(row + 4 * k, row + 4 * (width - 1 - k), 4);
            std::memcpy(row + 4 * (width - 1 - k), tmp, 4);
        }
    }
}

void CORV_ImageResize::HorizontalFlipRGB32(const unsigned char* src, unsigned char* dst, int stride, int width,
                                           int height) {
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    // The buffers must not overlap, or the second half of a row would read pixels already
    // overwritten. Both share one stride, and row padding is not copied.
    for (int r = 0; r < height; ++r) {
        const unsigned char* s = src + static_cast<ptrdiff_t>(r) * stride;
        unsigned char* d = dst + static_cast<ptrdiff_t>(r) * stride;
        for (int k = 0; k < width; ++k)
            std::memcpy(d + 4 * k, s + 4 * (width - 1 - k), 4);
    }
}
