// One video encoder for one codec id: FFmpeg (MPEG-4 part 2, motion JPEG),
// libvpx (VP8, VP9), libaom (AV1) or OpenH264 (H.264) behind one interface.
#pragma once

#include "CodecIds.h"
#include "ImageResize.h"
#include "ORV_MediaTypes.h"
#include "ORV_Wait.h"

#include <memory>

class CORV_VideoEncoder {
public:
    CORV_VideoEncoder();
    virtual ~CORV_VideoEncoder();
    CORV_VideoEncoder(const CORV_VideoEncoder&) = delete;
    CORV_VideoEncoder& operator=(const CORV_VideoEncoder&) = delete;

    // Settings taken before EncoderInit.
    int SetInputImageFormat(const ORV_BITMAPINFOHEADER& header);
    void SetBitrate(unsigned kbps) { bitrate = kbps; }
    unsigned GetBitrate() const { return bitrate; }
    void SetFrameRate(unsigned fps) { frameRate = fps; }
    void SetKeyFrameInterval(unsigned frames) { keyFrameInterval = frames; }
    void SetFrameRateFlag(bool on) { frameRateFlag = on; }
    void SetMEQuality(unsigned q) {
        if (q <= 6)
            meQuality = q;
    }
    void SetRCStrategy(unsigned value) { rcStrategy = value; }
    unsigned GetRCStrategy() const { return rcStrategy; }
    void EnableHardwareEncoders(bool on) {
        if (!open)
            hardwareEncoders = on;
    }
    void SetVerticalFlip(bool on) { converter.verticalFlip = on; }
    void SetQuality(unsigned q);
    // The next encoded frame is a key frame (the caller's input asked for one).
    void RequestKeyFrame() { keyFrameRequest = true; }
    // Screen sharing sets this before opening: tunes VP8, AV1 and H.264 for
    // screen content, and MPEG-4 codes each picture at once (no B-frames).
    void SetScreenContent(bool on) { screenContent = on; }

    unsigned GetCodec() const { return codec; }
    bool IsPartitionSuported() const { return partitionSupport; }
    bool isAVCodec() const;
    int IsSupportedInputImageFormat(const ORV_BITMAPINFOHEADER& header) const;

    int EncoderInit(unsigned codecId);
    // length: in, the output capacity; out, the bytes written.
    int EncoderEncode(unsigned char** planes, int* strides, unsigned char* output, unsigned& length, bool& key);
    int EncoderEncode(unsigned char* buffer, unsigned char* output, unsigned& length, bool& key);
    int EncoderEncodePartitions(unsigned char** planes, int* strides);
    int EncoderEncodePartitions(unsigned char* buffer);
    int EncoderGetNextPartition(unsigned char* output, unsigned& length, bool& key);
    void EncoderEnd();

    unsigned GetWidth() const { return width; }
    unsigned GetHeight() const { return height; }
    unsigned GetInputFormat() const { return inputFormat; }
    unsigned GetImageSize() const { return imageSize; }

private:
    struct Libraries;

    bool usesIntermediatePlanes() const;
    void decideKeyFrame();
    void markKeyFrame();
    void splitBuffer(unsigned char* buffer, unsigned char** planes, int* strides) const;
    // Converts into the intermediate planes when the codec needs it and
    // points `planes` / `strides` at what the codec must read.
    bool prepareInput(unsigned char** planes, int* strides, unsigned char** out, int* outStrides);
    int openFFmpeg();
    int openVpx();
    int openAom();
    int openH264();
    int encodeVpxAom(unsigned char** planes, int* strides, unsigned char* output, unsigned& length, bool& key);
    int encodeH264(unsigned char** planes, int* strides, unsigned char* output, unsigned& length, bool& key);
    int encodeFFmpeg(unsigned char** planes, int* strides, unsigned char* output, unsigned& length, bool& key);
    void updateBitrateControl();

    unsigned width = 0;
    unsigned height = 0;
    unsigned inputFormat = ORV_IMG_NONE;
    unsigned imageSize = 0;
    int inputStrides[3] = {};
    unsigned ySize = 0;
    unsigned chromaSize = 0;

    unsigned keyFrameInterval = 80;
    unsigned bitrate = 350;
    unsigned frameRate = 20;
    unsigned meQuality = 4;

    unsigned codec = ORV_VC_COUNT;
    bool open = false;
    bool frameRateFlag = false;
    unsigned rcStrategy = 2;
    bool hardwareEncoders = false;
    bool screenContent = false;
    bool partitionSupport = false;

    unsigned char* intermediate[3] = {};
    int intermediateStrides[3] = {};

    bool keyFrameRequest = false;
    unsigned frameCounter = 0;
    long long lastKeyFrameTime = 0;
    long long keyFramePeriod = 0;

    CORV_ImageResize converter{ORV_RESIZE_STRETCH};
    std::unique_ptr<Libraries> lib;
    CORV_AVCodecMutex avMutex;
    CORV_Time clock;
    int jpegQuality = 3;
};
