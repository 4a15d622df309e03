// The screen codec: block coding of the shared screen (none, zlib, JPEG
// blocks of 100 x 100 pixels) and whole-frame video coding, on the sending
// and on the receiving side.
#pragma once

#include "ImageResize.h"
#include "ORV_MediaTypes.h"
#include "ORV_Wait.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"

#include <cstdint>
#include <memory>
#include <vector>

enum ORV_ScreenCodec : unsigned {
    ORV_SC_NONE = 0,
    ORV_SC_ZLIB = 1,
    ORV_SC_JPEG = 2,
    ORV_SC_ORV3 = 3,
    ORV_SC_H264 = 4,
    ORV_SC_VP8 = 5,
    ORV_SC_VP9 = 6,
    ORV_SC_AV1 = 7,
    ORV_SC_AV1_SVC = 8,
    ORV_SC_VP8_PARTITIONS = 9,
    ORV_SC_COUNT = 10,
};

class CORV_ImageManager {
public:
    static constexpr unsigned kRefused = 0xFFFFFFFFu;
    // Largest decoded frame planes (a 16384 x 4096 32-bit picture); screens
    // are bounded before that by ORV_MAX_IMAGE_WIDTH x ORV_MAX_IMAGE_HEIGHT,
    // block screens before their padding.
    static constexpr uint64_t kMaxImageBytes = 256ull << 20;

    CORV_ImageManager(unsigned blockWidth, unsigned blockHeight);
    virtual ~CORV_ImageManager();
    CORV_ImageManager(const CORV_ImageManager&) = delete;
    CORV_ImageManager& operator=(const CORV_ImageManager&) = delete;

    void SetVideoCodec(unsigned codecId);
    unsigned GetVideoCodec() const { return codec; }
    bool SetImageFormat(unsigned id);

    // Block codecs (0 to 2), sending side.
    unsigned Encode(ORV_BITMAPINFOHEADER& info, unsigned char* image, unsigned unused, unsigned budget);
    bool GetNextEncodedBlock(unsigned char** data, unsigned* length, unsigned* index);
    bool GetEncodedBlock(unsigned char* unused, unsigned* length, unsigned index);

    // Receiving side: one block (codecs 0 to 2) or one frame (3 to 9).
    int Decode(const ORV_BITMAPINFOHEADER& info, unsigned blockIndex, unsigned char* payload, unsigned length);
    bool GetScreenImage(unsigned char** planes, int* strides, unsigned& width, unsigned& height, unsigned& format);
    bool GetDecodedImage(unsigned char** planes, int* strides, unsigned& width, unsigned& height, unsigned& format);

    // Video codecs (3 to 9), sending side.
    unsigned EncodeImage(ORV_BITMAPINFOHEADER& info, unsigned char** planes, int* strides, unsigned char* output,
                         unsigned capacity);
    bool EncoderGetNextPartition(unsigned char* output, int* length);

    unsigned GetBlockCount() const { return blockCount; }
    unsigned GetBytesPerBlock() const { return bytesPerBlock; }
    unsigned GetBytesPerBlockRow() const { return bytesPerBlockRow; }
    unsigned GetPaddedWidth() const { return paddedWidth; }
    unsigned GetPaddedHeight() const { return paddedHeight; }
    unsigned GetOutputWidth() const { return outputWidth; }
    unsigned GetOutputHeight() const { return outputHeight; }
    const unsigned char* GetScreenBuffer() const { return screen.get(); }
    unsigned GetScreenStride() const { return screenStride; }

    unsigned bitrate = 250;
    unsigned frameRate = 20;
    unsigned quality = 0;
    bool verticalFlip = false;
    unsigned keyFrameInterval = 80;

private:
    struct AlignedFree {
        void operator()(unsigned char* p) const;
    };
    using AlignedBuffer = std::unique_ptr<unsigned char, AlignedFree>;

    bool initGeometry(const ORV_BITMAPINFOHEADER& info, bool sending);
    // True when the descriptor describes a block screen this codec can hold.
    bool describesBlockScreen(const ORV_BITMAPINFOHEADER& info) const;
    // True when the described block geometry is the one in force.
    bool keepsGeometry(const ORV_BITMAPINFOHEADER& info, bool sending) const;
    // True when the payload decodes to a whole block of the described
    // screen, which describesBlockScreen accepted.
    bool blockDecodes(const ORV_BITMAPINFOHEADER& info, unsigned blockIndex, const unsigned char* payload,
                      unsigned length);
    void freeTables();
    unsigned char* getBlockPointer(unsigned index) const;
    void getBlockData(const unsigned char* image, unsigned index, unsigned char* dst) const;
    void putBlockData(unsigned char* image, unsigned index, const unsigned char* src) const;
    bool isBlockEqual(const unsigned char* image, unsigned index) const;
    unsigned codeBlock(const unsigned char* image, unsigned index);
    int decodeFrame(const ORV_BITMAPINFOHEADER& info, const unsigned char* payload, unsigned length);
    // New decoded-frame planes of this size and a decoder opened for them.
    bool setUpFrame(unsigned width, unsigned height, unsigned videoCodec);
    int decodeFramePayload(const unsigned char* payload, unsigned length, bool& changed);
    unsigned blockStorageFormat() const;
    bool output(const unsigned char* const* srcPlanes, const int* srcStrides, unsigned srcFormat, unsigned srcWidth,
                unsigned srcHeight, unsigned char** planes, int* strides, unsigned& width, unsigned& height,
                unsigned& format);

    // Size of the last described image. Each image source keeps the output
    // size it was built for beside its own planes (the screen image and
    // `screenWidth`, the decoded frame and `frameWidth`), so that a packet
    // that fails, or one for the other kind of codec, never makes a getter
    // read a source as larger than it is.
    unsigned outputWidth = 0;
    unsigned outputHeight = 0;
    unsigned paddedWidth = 0;
    unsigned paddedHeight = 0;
    unsigned screenWidth = 0;
    unsigned screenHeight = 0;
    unsigned frameWidth = 0;
    unsigned frameHeight = 0;
    CORV_CriticalSection lock;
    std::unique_ptr<CORV_VideoDecoder> blockDecoder;
    std::unique_ptr<CORV_VideoEncoder> blockEncoder;
    unsigned outputFormat = ORV_IMG_BGRA;
    CORV_ImageResize resizer{ORV_RESIZE_STRETCH};
    unsigned bytesPerPixel = 4;
    unsigned codec = ORV_SC_VP8;
    unsigned scanIndex = 0;
    unsigned refreshIndex = 0;
    ORV_BITMAPINFOHEADER current;  // the block geometry (padded sizes)
    AlignedBuffer screen;
    size_t screenSize = 0;
    unsigned screenStride = 0;
    unsigned char* blockPlanes[4] = {};
    int blockStrides[4] = {};
    std::vector<unsigned> encodedSizes;
    std::vector<unsigned char> encoded;  // blockCount slots of encodedSlot bytes
    size_t encodedSlot = 0;
    unsigned nextEncoded = 0;
    unsigned blockWidth;
    unsigned blockHeight;
    unsigned blockCount = 0;
    unsigned bytesPerBlock = 0;
    unsigned bytesPerBlockRow = 0;
    std::vector<unsigned char> scratch;
    std::vector<unsigned char> probe;  // a received block tried before the geometry changes
    CORV_VideoEncoder frameEncoder;
    ORV_BITMAPINFOHEADER encoderInfo;  // the frame encoder's input
    CORV_VideoDecoder frameDecoder;
    ORV_BITMAPINFOHEADER frameInfo;  // the decoded frame planes (padded sizes, format)
    unsigned char* framePlanes[4] = {};
    int frameStrides[4] = {};
    unsigned framePlaneSize = 0;
    bool geometryValid = false;
    bool sendingSide = false;
    unsigned geometryCodec = ORV_SC_COUNT;
};
