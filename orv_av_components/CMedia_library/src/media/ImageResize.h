// Image scaling and conversion between the engine's image formats, plus the
// small composition helpers (background fill, logo, mirror, letterbox).
#pragma once

#include "ORV_MediaTypes.h"
#include "ORV_Wait.h"

#include <cstddef>

struct SwsContext;

enum ORV_ImageResizeMode : int {
    ORV_RESIZE_CROP = 0,         // crop the source to the destination's aspect ratio
    ORV_RESIZE_STRETCH = 1,      // whole source onto whole destination
    ORV_RESIZE_LETTERBOX = 2,    // whole source, centred, black borders
    ORV_RESIZE_CROP_NOFLIP = 3,  // as crop, the vertical flip is never applied
};

// Passed unchanged to libswscale as its scaling flags (1 = fast bilinear).
typedef int ORV_SWSFlags;

class CORV_ImageResize {
public:
    explicit CORV_ImageResize(ORV_ImageResizeMode mode);
    virtual ~CORV_ImageResize();
    CORV_ImageResize(const CORV_ImageResize&) = delete;
    CORV_ImageResize& operator=(const CORV_ImageResize&) = delete;

    bool Init(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight, int dstFormat,
              ORV_SWSFlags flags);
    void deInit();

    void Resize(const unsigned char* const* srcPlanes, int* srcStrides, unsigned char** dstPlanes, int* dstStrides);
    // Contiguous buffers of the same image-format id on both sides.
    void Resize(const unsigned char* src, int srcStride, unsigned char* dst, int dstStride);

    static int ORVToAVfourcc(int id);
    static int AVToORVfourcc(int format);
    static void GetAspectRatioRect(float srcWidth, float srcHeight, float dstWidth, float dstHeight, ORV_RECT& out);

    static void DrawBackground(unsigned char** planes, int* strides, int width, int height, unsigned id,
                               unsigned colour);
    static void DrawBackground(unsigned char* buffer, int width, int height, int stride, unsigned id,
                               unsigned colour);
    void DrawLogo(unsigned char** planes, int* strides, int width, int height, unsigned id, int x, int y, int step);
    void DrawLogo(unsigned char* buffer, int width, int height, int stride, unsigned id, int x, int y, int step);

    static void HorizontalFlipRGB32(unsigned char* image, int stride, int width, int height);
    static void HorizontalFlipRGB32(const unsigned char* src, unsigned char* dst, int stride, int width, int height);

    int LogoOpacity() const { return logoOpacity; }
    // The crop (modes 0 and 3), the whole source (1) or the placement (2).
    const ORV_RECT& GetRect() const { return rect; }

    // Read at every Resize; cleared when Init rebuilds the scaler.
    bool verticalFlip = false;
    // Full-range source / destination levels (applied at the next rebuild).
    bool srcFullRange = false;
    bool dstFullRange = false;

private:
    struct LogoTarget;
    void drawLogo(const LogoTarget& target, int width, int height, unsigned id, int x, int y, int step);

    int srcPixels = 0;
    int dstPixels = 0;
    CORV_AVCodecMutex avMutex;
    SwsContext* context = nullptr;
    int srcWidth = 0;
    int srcHeight = 0;
    unsigned srcFormat = ORV_IMG_NONE;
    int dstWidth = 0;
    int dstHeight = 0;
    unsigned dstFormat = ORV_IMG_NONE;
    ORV_RECT rect;
    ORV_ImageResizeMode mode;
    unsigned char* staging = nullptr;  // 24-bit sources, rows of srcWidth * 4 bytes
    size_t stagingSize = 0;
    int stagingStride = 0;
    float scaleX = 0.0f;
    float scaleY = 0.0f;
    int logoOpacity = 0;
    bool logoRising = true;
};
