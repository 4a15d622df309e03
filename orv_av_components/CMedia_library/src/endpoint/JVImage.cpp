#include "JVImage.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kAlign = 64;

constexpr int kBitCounts[18] = {16, 16, 16, 16, 12, 12, 12, 0, 24, 16, 32, 32, 32, 32, 24, 0, 12, 8};

size_t roundUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

uint8_t* alignedBlock(size_t n)
{
    return static_cast<uint8_t*>(std::aligned_alloc(kAlign, roundUp(n == 0 ? 1 : n)));
}

// Fills with a repeated byte pattern (packed 4:2:2 black).
void fillPattern(uint8_t* p, size_t n, const uint8_t (&pattern)[4])
{
    for (size_t i = 0; i < n; ++i)
        p[i] = pattern[i % 4];
}

bool isPlanar420(unsigned f) { return f >= 4 && f <= 6; }

// Bytes per pixel of the one-plane ids receivers accept.
unsigned packedBytesPerPixel(unsigned f)
{
    switch (f) {
    case 0: case 1: case 3: return 2;
    case 8: return 3;
    case 10: case 11: case 12: case 13: return 4;
    default: return 0;
    }
}

void copyRows(uint8_t* dst, const uint8_t* src, int stride, size_t rowBytes, unsigned rows)
{
    for (unsigned r = 0; r < rows; ++r)
        std::memcpy(dst + r * rowBytes, src + static_cast<std::ptrdiff_t>(r) * stride, rowBytes);
}

} // namespace

int ORV_JVGetBitCount(unsigned format) { return format < 18 ? kBitCounts[format] : 0; }

unsigned ORV_SenderImageAlloc(uint8_t** planes, int* strides, unsigned width, unsigned height, unsigned format)
{
    planes[0] = planes[1] = planes[2] = nullptr;
    strides[0] = strides[1] = strides[2] = 0;
    const size_t w = width, h = height;
    if (w == 0 || h == 0)
        return 0;
    size_t size = 0;
    switch (format) {
    case 0: case 1: case 2: case 3: case 9:
        size = 2 * w * h;
        strides[0] = static_cast<int>(2 * w);
        break;
    case 4: case 5: case 6: {
        const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        size = w * h + 2 * cw * ch;
        strides[0] = static_cast<int>(w);
        strides[1] = strides[2] = static_cast<int>(cw);
        break;
    }
    case 8: case 14:
        size = 3 * w * h;
        strides[0] = static_cast<int>(3 * w);
        break;
    case 10: case 11: case 12: case 13:
        size = 4 * w * h;
        strides[0] = static_cast<int>(4 * w);
        break;
    case 16:
        size = w * h + w * ((h + 1) / 2);
        strides[0] = strides[1] = static_cast<int>(w);
        break;
    case 17:
        size = w * h;
        strides[0] = static_cast<int>(w);
        break;
    default:
        return 0;
    }
    uint8_t* block = alignedBlock(size);
    if (!block) {
        strides[0] = strides[1] = strides[2] = 0;
        return 0;
    }
    planes[0] = block;
    if (format == 0 || format == 1) {
        fillPattern(block, size, {16, 128, 16, 128});
    } else if (format == 3) {
        fillPattern(block, size, {128, 16, 128, 16});
    } else if (isPlanar420(format)) {
        const size_t ySize = w * h, cSize = ((w + 1) / 2) * ((h + 1) / 2);
        planes[1] = block + ySize;
        planes[2] = planes[1] + cSize;
        std::memset(block, 16, ySize);
        std::memset(planes[1], 128, 2 * cSize);
    } else if (format == 16) {
        planes[1] = block + w * h;
        std::memset(block, 0, size);
    } else {
        std::memset(block, 0, size);
    }
    return static_cast<unsigned>(size);
}

void ORV_SenderImageFree(uint8_t** planes)
{
    std::free(planes[0]);
    planes[0] = planes[1] = planes[2] = nullptr;
}

unsigned ORV_PackedImageSize(unsigned width, unsigned height, unsigned format)
{
    const size_t w = width, h = height;
    if (isPlanar420(format))
        return static_cast<unsigned>(w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2));
    if (format == 16)
        return static_cast<unsigned>(w * h + w * ((h + 1) / 2));
    return static_cast<unsigned>(packedBytesPerPixel(format) * w * h);
}

bool ORV_PackImage(const uint8_t* const* planes, const int* strides, unsigned width, unsigned height,
                   unsigned format, uint8_t* out)
{
    const size_t w = width;
    if (isPlanar420(format)) {
        const size_t cw = (w + 1) / 2;
        const unsigned ch = (height + 1) / 2;
        copyRows(out, planes[0], strides[0], w, height);
        out += w * height;
        copyRows(out, planes[1], strides[1], cw, ch);
        copyRows(out + cw * ch, planes[2], strides[2], cw, ch);
        return true;
    }
    if (format == 16) {
        copyRows(out, planes[0], strides[0], w, height);
        copyRows(out + w * height, planes[1], strides[1], w, (height + 1) / 2);
        return true;
    }
    const unsigned bpp = packedBytesPerPixel(format);
    if (bpp == 0)
        return false;
    copyRows(out, planes[0], strides[0], bpp * w, height);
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
    default: return false;
    }
    h.size = h.bitCount == 12 ? width * height * 3 / 2 : width * (h.bitCount / 8) * height;
    return true;
}
