// One video decoder for one codec id, writing images of a format and size
// the caller chooses.
#pragma once

#include "CodecIds.h"
#include "ImageResize.h"
#include "ORV_MediaTypes.h"
#include "ORV_Wait.h"

#include <memory>

class CORV_VideoDecoder {
public:
    CORV_VideoDecoder();
    virtual ~CORV_VideoDecoder();
    CORV_VideoDecoder(const CORV_VideoDecoder&) = delete;
    CORV_VideoDecoder& operator=(const CORV_VideoDecoder&) = delete;

    int SetOutputImageFormat(const ORV_BITMAPINFOHEADER& header);
    int ChangeOutputImageFormat(const ORV_BITMAPINFOHEADER& header);
    static int GetSupportedOutputImageFormat(unsigned index, ORV_BITMAPINFOHEADER& header);

    int DecoderInit(unsigned codecId);
    void DecoderEnd();
    int DecoderDecode(const unsigned char* data, unsigned length, unsigned char** planes, int* strides,
                      bool& sizeChanged);
    int DecoderDecodePartitions(const unsigned char* data, unsigned length);
    int DecoderGetImage(unsigned char** planes, int* strides, bool& sizeChanged);

    // An output image of the set format and size, filled with black; its
    // bytes, 0 when the format has no layout. Free with ImageFree.
    unsigned ImageAlloc(unsigned char** planes, int* strides) const;
    static void ImageFree(unsigned char** planes);

    void SetPPLevel(unsigned level);
    void SetFrameRate(unsigned fps) {
        if (!open)
            frameRate = fps;
    }
    void EnableHardwareDecoders(bool on) {
        if (!open)
            hardwareDecoders = on;
    }

    unsigned GetCodec() const { return codec; }
    bool IsOpen() const { return open; }
    bool IsPartitionSupported() const { return partitions; }
    unsigned GetOutputWidth() const { return outWidth; }
    int GetOutputHeight() const { return outHeight; }
    unsigned GetOutputFormat() const { return outFormat; }
    unsigned GetOutputImageSize() const { return outImageSize; }
    unsigned GetChangedWidth() const { return changedWidth; }
    unsigned GetChangedHeight() const { return changedHeight; }

    // Set by the video receivers from the configuration; kept only.
    bool keyFrameSync = false;

private:
    struct Libraries;
    int decodeVpxAom(const unsigned char* data, unsigned length, unsigned char** planes, int* strides,
                     bool& sizeChanged);
    int decodeH264(const unsigned char* data, unsigned length, unsigned char** planes, int* strides,
                   bool& sizeChanged);
    // False when the data declares a picture larger than the engine takes
    // (ORV_MAX_IMAGE_WIDTH x ORV_MAX_IMAGE_HEIGHT): such data is refused
    // before the library allocates for it, like any damaged packet. The
    // motion-JPEG decoder enforces the same bound through its pixel limit.
    bool declaresUsableSize(const unsigned char* data, unsigned length);
    int decodeFFmpeg(const unsigned char* data, unsigned length, unsigned char** planes, int* strides,
                     bool& sizeChanged);
    void convertPlanar(unsigned char* const* src, const int* srcStrides, unsigned char** planes, int* strides);

    unsigned outWidth = 0;
    int outHeight = 0;
    unsigned outFormat = 0;
    unsigned outBitCount = 0;
    unsigned outImageSize = 0;
    int outStrides[3] = {};
    unsigned outYSize = 0;
    unsigned outChromaSize = 0;
    unsigned frameRate = 0;
    unsigned codec = ORV_VC_COUNT;
    bool open = false;
    unsigned ppLevel = 3;
    bool hardwareDecoders = false;
    CORV_ImageResize converter{ORV_RESIZE_STRETCH};
    bool partitions = false;
    unsigned changedWidth = 0;
    unsigned changedHeight = 0;
    std::unique_ptr<Libraries> lib;
    CORV_CriticalSection decoderLock;
    CORV_AVCodecMutex avMutex;
};
