// Image descriptors, image-format ids and the small records shared by the
// scaler, the codecs and the screen-sharing code.
#pragma once

#include <cstdint>

// The image descriptor every codec and screen operation passes around. Its
// 20-byte layout is also the one recordings and screen packets rely on.
struct ORV_BITMAPINFOHEADER {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitCount = 0;
    uint32_t type = 0;  // image-format id, colour mode or screen codec id
    uint32_t size = 0;  // bytes of the whole image
};
static_assert(sizeof(ORV_BITMAPINFOHEADER) == 20);

struct ORV_RECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Engine image-format ids (the numbers hosts, keys and callbacks use).
enum ORV_ImageFormat : unsigned {
    ORV_IMG_YUYV = 0,
    ORV_IMG_YUYV2 = 1,
    ORV_IMG_YVYU = 2,
    ORV_IMG_UYVY = 3,
    ORV_IMG_I420 = 4,
    ORV_IMG_IYUV = 5,
    ORV_IMG_YV12 = 6,
    ORV_IMG_UNUSED7 = 7,
    ORV_IMG_RGB24 = 8,
    ORV_IMG_RGB555 = 9,
    ORV_IMG_ABGR = 10,
    ORV_IMG_BGRA = 11,
    ORV_IMG_ARGB = 12,
    ORV_IMG_RGBA = 13,
    ORV_IMG_BGR24 = 14,
    ORV_IMG_MJPEG = 15,
    ORV_IMG_NV12 = 16,
    ORV_IMG_RGB332 = 17,
    ORV_IMG_YUVJ420 = 18,
    ORV_IMG_YUVJ422 = 19,
    ORV_IMG_NONE = 20,
};

// Bits per pixel of an image-format id as the engine has always reported
// them (0 for the planar ids and for ids above 17).
int ORV_GetBitCount(unsigned id);

// Bytes of an image: 12 bits give w*h*3/2, whole bytes w*(b/8)*h, other bit
// counts trunc(w*b*0.125)*h.
uint32_t ORV_GetImageSize(const ORV_BITMAPINFOHEADER& header);

// Rows of a 4:2:0 chroma plane for an image of the given luma height.
constexpr int ORV_ChromaRows420(int height) { return (height + 1) / 2; }
