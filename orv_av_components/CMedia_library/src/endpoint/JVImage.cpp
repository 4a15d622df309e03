/*
 * Works out how a picture of each format id lies in memory and allocates, describes and copies
 * pictures on that basis. layoutOf is the single source of plane offsets, strides and sizes; the
 * allocators call it with rows padded to 64 bytes or unpadded, and the packed functions always
 * unpadded. An image is one block, with planes[0] as its owner and the other planes pointing into
 * it. Most functions report failure as 0 or false, and locking is left to the callers.
 */
#include "JVImage.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kAlign = 64;

// Indexed by format id. The two zeros, at 7 and 15, are ids that layoutOf refuses as well.
constexpr int kBitCounts[18] = {16, 16, 16, 16, 12, 12, 12, 0, 24, 16, 32, 32, 32, 32, 24, 0, 12, 8};

// Works for any step, not only powers of two; a step of 1 returns n unchanged, which gives the
// unpadded layouts.
size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

bool isPlanar420(unsigned f) { return f >= 4 && f <= 6; }

// Where the planes of one image lie in its block.
struct ImageLayout {
    // Offsets count from the start of the block. Entries of planes that a format lacks stay 0.
    size_t offsets[3] = {};
    int strides[3] = {};
    unsigned planes = 0;
    size_t size = 0;
};

// The layout of `format` with every stride rounded up to `strideAlign`
// bytes (1: rows exactly as wide as the picture). Chroma of 4:2:0 and NV12
// covers odd sizes: (w + 1) / 2 samples of (h + 1) / 2 rows. False for ids
// without a layout.
bool layoutOf(unsigned width, unsigned height, unsigned format, size_t strideAlign, ImageLayout& out)
{
    // Far beyond any picture, and keeps every stride within an int.
    constexpr unsigned kMaxSide = 1u << 16;
    // The total can still pass 32 bits: 65536x65536 at four bytes a pixel is 2^34. Callers that
    // return the size as unsigned therefore check it themselves.
    if (width > kMaxSide || height > kMaxSide)
        return false;
    const size_t w = width, h = height;
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    size_t row = 0;
    switch (format) {
    case 0: case 1: case 2: case 3: case 9: row = 2 * w; break;
    case 8: case 14: row = 3 * w; break;
    case 10: case 11: case 12: case 13: row = 4 * w; break;
    case 17: row = w; break;
    case 4: case 5: case 6: {
        // A 5x3 picture has 3x2 chroma samples. Unpadded, U starts at 15, V at 21 and the size is
        // 27; padded to 64, the values are 192, 320 and 448.
        const size_t ys = roundUp(w, strideAlign), cs = roundUp(cw, strideAlign);
        out.planes = 3;
        out.strides[0] = static_cast<int>(ys);
        out.strides[1] = out.strides[2] = static_cast<int>(cs);
        out.offsets[1] = ys * h;
        out.offsets[2] = out.offsets[1] + cs * ch;
        out.size = out.offsets[2] + cs * ch;
        return true;
    }
    case 16: {
        // U and V alternate in one plane, so a chroma row holds two bytes per sample pair: 6 bytes
        // for a width of 5.
        const size_t ys = roundUp(w, strideAlign), cs = roundUp(2 * cw, strideAlign);
        out.planes = 2;
        out.strides[0] = static_cast<int>(ys);
        out.strides[1] = static_cast<int>(cs);
        out.offsets[1] = ys * h;
        out.size = out.offsets[1] + cs * ch;
        return true;
    }
    default: return false;
    }
    out.planes = 1;
    out.strides[0] = static_cast<int>(roundUp(row, strideAlign));
    out.size = static_cast<size_t>(out.strides[0]) * h;
    return true;
}

// Fills with a repeated byte pattern (packed 4:2:2 black).
void fillPattern(uint8_t* p, size_t n, const uint8_t (&pattern)[4])
{
    // The pattern runs on across row ends. That is fine because the patterns in use repeat every
    // two bytes and 4:2:2 strides are even.
    for (size_t i = 0; i < n; ++i)
        p[i] = pattern[i % 4];
}

// One block of the layout, filled black; the planes and strides are set only
// on success.
unsigned allocate(const ImageLayout& layout, unsigned format, uint8_t** planes, int* strides)
{
    // The size is returned as unsigned with 0 for failure, so an empty image and one too large for
    // the type are both refused.
    if (layout.size == 0 || layout.size > UINT32_MAX)
        return 0;
    auto* block = static_cast<uint8_t*>(std::aligned_alloc(kAlign, roundUp(layout.size, kAlign)));
    if (!block)
        return 0;
    // Absent planes become null with stride 0, which copyPlane takes as nothing to copy.
    for (unsigned p = 0; p < 3; ++p) {
        planes[p] = p < layout.planes ? block + layout.offsets[p] : nullptr;
        strides[p] = layout.strides[p];
    }
    if (format == 0 || format == 1) {
        // Luma 16 and chroma 128 are black in limited range. Here luma comes first in each byte
        // pair; format 3 has the chroma byte first.
        fillPattern(block, layout.size, {16, 128, 16, 128});
    } else if (format == 3) {
        fillPattern(block, layout.size, {128, 16, 128, 16});
    } else if (isPlanar420(format)) {
        // offsets[1] is the end of the luma plane, padding included; everything after it is
        // chroma.
        std::memset(block, 16, layout.offsets[1]);
        std::memset(block + layout.offsets[1], 128, layout.size - layout.offsets[1]);
    } else {
        std::memset(block, 0, layout.size);
    }
    return static_cast<unsigned>(layout.size);
}

// The ids a receiver can deliver. 2, 9, 14 and 17 have a layout too but are left out.
bool receiverFormat(unsigned f)
{
    switch (f) {
    case 0: case 1: case 3: case 4: case 5: case 6: case 8: case 10: case 11: case 12: case 13: case 16: return true;
    default: return false;
    }
}

// Zero or negative strides are refused, so bottom-up pictures are not copied.
void copyPlane(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows)
{
    if (!src || !dst || srcStride <= 0 || dstStride <= 0 || rows <= 0)
        return;
    // Equal strides allow one copy of the whole plane. Both sides must then hold the full stride
    // in the last row too.
    if (srcStride == dstStride) {
        std::memcpy(dst, src, static_cast<size_t>(rows) * srcStride);
        return;
    }
    // The shorter stride bounds the row: from 720 to 768 bytes, 720 are copied and the padding
    // keeps its content.
    const size_t row = static_cast<size_t>(std::min(srcStride, dstStride));
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + static_cast<size_t>(r) * dstStride, src + static_cast<size_t>(r) * srcStride, row);
}

} // namespace

int ORV_JVGetBitCount(unsigned format) { return format < 18 ? kBitCounts[format] : 0; }

// Unpadded rows. The old pointers are overwritten, not freed, so the caller frees them first;
// after a failure the planes are null.
unsigned ORV_SenderImageAlloc(uint8_t** planes, int* strides, unsigned width, unsigned height, unsigned format)
{
    planes[0] = planes[1] = planes[2] = nullptr;
    strides[0] = strides[1] = strides[2] = 0;
    ImageLayout layout;
    if (width == 0 || height == 0 || !layoutOf(width, height, format, 1, layout))
        return 0;
    return allocate(layout, format, planes, strides);
}

unsigned ORV_ImageAlloc(uint8_t** planes, int* strides, unsigned width, unsigned height, unsigned format)
{
    ImageLayout layout;
    if (!layoutOf(width, height, format, kAlign, layout)) {
        // Without a layout an image already there is blanked rather than replaced. The planes are
        // therefore read on entry and must be initialised, to null if there is no image.
        if (planes[0] && strides[0] > 0)
            std::memset(planes[0], 0, static_cast<size_t>(height) * strides[0]);
        return 0;
    }
    return allocate(layout, format, planes, strides);
}

void ORV_ImageFree(uint8_t** planes)
{
    // Only the first pointer came from the allocator; the others lie within its block and must not
    // be freed.
    std::free(planes[0]);
    planes[0] = planes[1] = planes[2] = nullptr;
}

void ORV_CopyImage(const uint8_t* const* src, const int* srcStrides, uint8_t* const* dst, const int* dstStrides,
                   int height, unsigned format)
{
    if (!src || !dst || !src[0] || !dst[0])
        return;
    copyPlane(src[0], srcStrides[0], dst[0], dstStrides[0], height);
    // Rounded up so that odd heights keep their last chroma row: 1079 rows of luma go with 540 of
    // chroma.
    const int chromaRows = (height + 1) / 2;
    if (isPlanar420(format) && src[1] && src[2] && dst[1] && dst[2]) {
        copyPlane(src[1], srcStrides[1], dst[1], dstStrides[1], chromaRows);
        copyPlane(src[2], srcStrides[2], dst[2], dstStrides[2], chromaRows);
    } else if (format == 16) {
        copyPlane(src[1], srcStrides[1], dst[1], dstStrides[1], chromaRows);
    }
}

// The number of bytes a caller must provide for ORV_PackedImagePlanes or ORV_PackImage; 0 when the
// format is not a receiver's or the picture is too large.
unsigned ORV_PackedImageSize(unsigned width, unsigned height, unsigned format)
{
    ImageLayout layout;
    if (!receiverFormat(format) || !layoutOf(width, height, format, 1, layout) || layout.size > UINT32_MAX)
        return 0;
    return static_cast<unsigned>(layout.size);
}

bool ORV_PackedImagePlanes(uint8_t* block, unsigned width, unsigned height, unsigned format, uint8_t** planes,
                           int* strides)
{
    ImageLayout layout;
    if (!block || !layoutOf(width, height, format, 1, layout))
        return false;
    // Only pointers into the caller's block are set and nothing is copied. The capacity of the
    // block is not known here, so the caller has to guarantee it.
    for (unsigned p = 0; p < 3; ++p) {
        planes[p] = p < layout.planes ? block + layout.offsets[p] : nullptr;
        strides[p] = layout.strides[p];
    }
    return true;
}

bool ORV_PackImage(const uint8_t* const* planes, const int* strides, unsigned width, unsigned height,
                   unsigned format, uint8_t* out)
{
    uint8_t* dst[3];
    int dstStrides[3];
    if (!ORV_PackedImagePlanes(out, width, height, format, dst, dstStrides))
        return false;
    ORV_CopyImage(planes, strides, dst, dstStrides, static_cast<int>(height), format);
    // True means that the layout was known. A null source plane copies nothing and still gives
    // true.
    return true;
}

bool ORV_ReceiverImageFormat(unsigned width, unsigned height, unsigned format, ORV_BITMAPINFOHEADER& h, int& stride)
{
    h.width = width;
    h.height = height;
    h.type = format;
    switch (format) {
    case 0: case 1: case 3: h.bitCount = 16; stride = static_cast<int>(2 * width); break;
    case 4: case 5: case 6: case 16: h.bitCount = 12; stride = static_cast<int>(width); break;
    case 8: h.bitCount = 24; stride = static_cast<int>(3 * width); break;
    case 10: case 11: case 12: case 13: h.bitCount = 32; stride = static_cast<int>(4 * width); break;
    // Width, height and type are already set at this point, but bit count, size and stride are
    // not, so the caller must look at the result before using them.
    default: return false;
    }
    // Twelve bits are not whole bytes, so the product is formed before halving: 640x360 gives
    // 345600.
    h.size = h.bitCount == 12 ? width * height * 3 / 2 : width * (h.bitCount / 8) * height;
    return true;
}
