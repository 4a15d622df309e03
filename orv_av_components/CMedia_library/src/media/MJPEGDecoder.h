// JPEG helpers on top of the video codec wrappers: decoding a camera's
// motion-JPEG frames, and coding still snapshots.
#pragma once

#include "ImageResize.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"

#include <memory>

class CORV_MJPEGDecoder {
public:
    CORV_MJPEGDecoder(unsigned width, unsigned height);
    virtual ~CORV_MJPEGDecoder() = default;

    // One JPEG frame into the caller's planar 4:2:0 image of the set size:
    // 0 when written, -1 otherwise.
    int Decode(const unsigned char* data, unsigned length, unsigned char** planes, int* strides);
    CORV_VideoDecoder* GetDecoder() { return decoder.get(); }
    unsigned GetWidth() const { return width; }
    unsigned GetHeight() const { return height; }
    unsigned GetOutputFormat() const { return outputFormat; }

private:
    unsigned width;
    unsigned height;
    unsigned outputFormat = ORV_IMG_I420;
    std::unique_ptr<CORV_VideoDecoder> decoder;
};

class CORV_Snapshot {
public:
    CORV_Snapshot(int width, int height, int format);
    virtual ~CORV_Snapshot() = default;

    // A JPEG of outWidth x outHeight; its length, 0 on any failure.
    int Encode(unsigned char** planes, int* strides, unsigned char* output, unsigned capacity, int outWidth,
               int outHeight);

private:
    int srcWidth;
    int srcHeight;
    int srcFormat;
    std::unique_ptr<CORV_ImageResize> converter;
    std::unique_ptr<CORV_VideoEncoder> encoder;
};
