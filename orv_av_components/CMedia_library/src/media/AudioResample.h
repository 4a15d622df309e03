// Audio conversion between sample rates, sample formats and channel counts,
// with a locked FIFO of converted samples.
#pragma once

#include <atomic>

#include "ORV_Wait.h"

#include <cstdint>

struct SwrContext;

// A locked byte ring. Puts that do not fit are dropped whole; gets never
// return part of a request.
class CORV_Buffer {
public:
    CORV_Buffer() = default;
    virtual ~CORV_Buffer();
    CORV_Buffer(const CORV_Buffer&) = delete;
    CORV_Buffer& operator=(const CORV_Buffer&) = delete;

    // A new empty ring of `bytes`; on allocation failure the old one stays.
    bool Allocate(uint32_t bytes);
    bool Put(const unsigned char* data, uint32_t bytes);
    bool Get(unsigned char* dst, uint32_t bytes);
    uint32_t Size();
    uint32_t Capacity();
    void Clear();

private:
    CORV_CriticalSection bufferCS;
    uint32_t capacity = 0;
    uint32_t read_index = 0;
    uint32_t current_size = 0;
    unsigned char* buffer = nullptr;
};

class CORV_AudioResample {
public:
    CORV_AudioResample() = default;
    virtual ~CORV_AudioResample();
    CORV_AudioResample(const CORV_AudioResample&) = delete;
    CORV_AudioResample& operator=(const CORV_AudioResample&) = delete;

    // Formats are FFmpeg sample-format numbers.
    bool Init(int srcChannels, int inSamplerate, int srcFormat, int dstChannels, int outSamplerate, int dstFormat);
    void deInit();
    int GetOutputBufferSize(unsigned inSamples) const;
    int GetOutputSamples(unsigned inSamples) const;
    bool Resample(const unsigned char** inPlanes, int inSamples);
    bool SamplesAvailable(unsigned n);
    int GetSamplesAvailable();
    int GetSamples(unsigned char* dst, unsigned dstBytes, unsigned n);
    long GetDelay();
    // Output frames dropped for not fitting the FIFO (its consumer behind).
    uint64_t DroppedFrames() const { return droppedFrames.load(); }

    uint32_t inSamplerate = 0;
    uint32_t outSamplerate = 0;
    uint32_t srcFormat = 0;
    uint32_t dstFormat = 0;
    uint32_t srcChannels = 0;
    uint32_t dstChannels = 0;
    uint32_t srcBlockAlign = 0;
    uint32_t dstBlockAlign = 0;

private:
    double resampleFactor = 1.0;
    CORV_AVCodecMutex avResamplerMutex;
    SwrContext* pSwrContext = nullptr;
    CORV_Buffer buffer;
    unsigned char* bufferTmp = nullptr;
    uint32_t bufferTmpLen = 0;
    bool initialised = false;
    std::atomic<uint64_t> droppedFrames{0};
};
