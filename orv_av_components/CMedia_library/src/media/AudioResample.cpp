/*
 * Converts audio with libswresample and queues the result until a consumer takes it in blocks of
 * its own size. Init sets up the converter and the ring, Resample converts into a scratch buffer
 * and puts the result into the ring, and GetSamples takes it out. Conversion runs under
 * avResamplerMutex while the ring has its own lock, so GetSamples does not wait for a running
 * conversion. A dstBlockAlign of 0 marks an object not set up, and the sample getters then report
 * nothing.
 */
#include "AudioResample.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

CORV_Buffer::~CORV_Buffer() { std::free(buffer); }

bool CORV_Buffer::Allocate(uint32_t bytes) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 128;
    // capacity still records 100.
    const size_t rounded = (static_cast<size_t>(bytes) + 63) / 64 * 64;
    void* fresh = std::aligned_alloc(64, rounded ? rounded : 64);
    if (!fresh)
        return false;
    // The new block is obtained before locking, so readers and writers are held up only for the
    // swap. Queued bytes are discarded with the old block.
    CORV_AutoLock lock(&bufferCS);
    std::free(buffer);
    buffer = static_cast<unsigned char*>(fresh);
    capacity = bytes;
    read_index = 0;
    current_size = 0;
    return true;
}

bool CORV_Buffer::Put(const unsigned char* data, uint32_t bytes) {
    CORV_AutoLock lock(&bufferCS);
    // current_size never exceeds capacity, so the subtraction cannot wrap around.
    if (!buffer || !data || bytes > capacity - current_size)
        return false;
    const uint32_t write = (read_index + current_size) % capacity;
    // Copies in two parts when the data crosses the end. With capacity 100, read_index 70 and 20
    // bytes queued, a put of 30 writes 10 at offset 90 and 20 at offset 0.
    const uint32_t first = std::min(bytes, capacity - write);
    std::memcpy(buffer + write, data, first);
    std::memcpy(buffer, data + first, bytes - first);
    current_size += bytes;
    return true;
}

bool CORV_Buffer::Get(unsigned char* dst, uint32_t bytes) {
    CORV_AutoLock lock(&bufferCS);
    if (!buffer || !dst || bytes > current_size)
        return false;
    const uint32_t first = std::min(bytes, capacity - read_index);
    std::memcpy(dst, buffer + read_index, first);
    std::memcpy(dst + first, buffer, bytes - first);
    // Continuing that example, getting all 50 bytes takes 30 from offset 70 and 20 from offset 0,
    // leaving read_index at 20.
    read_index = (read_index + bytes) % capacity;
    current_size -= bytes;
    return true;
}

uint32_t CORV_Buffer::Size() {
    CORV_AutoLock lock(&bufferCS);
    return current_size;
}

uint32_t CORV_Buffer::Capacity() {
    CORV_AutoLock lock(&bufferCS);
    return capacity;
}

void CORV_Buffer::Clear() {
    CORV_AutoLock lock(&bufferCS);
    read_index = 0;
    current_size = 0;
}

CORV_AudioResample::~CORV_AudioResample() { deInit(); }

// Leaves the ring's bytes in place, but the zeroed dstBlockAlign hides them from GetSamples; the
// next successful Init allocates a new ring.
void CORV_AudioResample::deInit() {
    swr_free(&pSwrContext);
    av_freep(&bufferTmp);
    bufferTmpLen = 0;
    srcFormat = dstFormat = 0;
    srcChannels = dstChannels = 0;
    srcBlockAlign = dstBlockAlign = 0;
    initialised = false;
}

bool CORV_AudioResample::Init(int srcCh, int inRate, int srcFmt, int dstCh, int outRate, int dstFmt) {
    // Repeating the same settings keeps the converter's history and the queued samples, so callers
    // may call Init before each block without causing gaps.
    if (initialised && static_cast<uint32_t>(srcCh) == srcChannels && static_cast<uint32_t>(inRate) == inSamplerate &&
        static_cast<uint32_t>(srcFmt) == srcFormat && static_cast<uint32_t>(dstCh) == dstChannels &&
        static_cast<uint32_t>(outRate) == outSamplerate && static_cast<uint32_t>(dstFmt) == dstFormat)
        return true;

    CORV_AVCodecMutexAutoLock lock(&avResamplerMutex);
    deInit();
    if (srcCh <= 0 || dstCh <= 0 || inRate <= 0 || outRate <= 0)
        return false;
    // The FIFO holds one interleaved stream: planar output is only possible
    // for one channel.
    if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(dstFmt)) && dstCh > 1)
        return false;
    AVChannelLayout outLayout, inLayout;
    av_channel_layout_default(&outLayout, dstCh);
    av_channel_layout_default(&inLayout, srcCh);
    SwrContext* ctx = nullptr;
    if (swr_alloc_set_opts2(&ctx, &outLayout, static_cast<AVSampleFormat>(dstFmt), outRate, &inLayout,
                            static_cast<AVSampleFormat>(srcFmt), inRate, 0, nullptr) < 0 ||
        !ctx || swr_init(ctx) < 0) {
        swr_free(&ctx);
        return false;
    }
    // Fields are set only once the converter is running, so a failed Init leaves the zeros from
    // deInit.
    pSwrContext = ctx;
    srcChannels = static_cast<uint32_t>(srcCh);
    dstChannels = static_cast<uint32_t>(dstCh);
    inSamplerate = static_cast<uint32_t>(inRate);
    outSamplerate = static_cast<uint32_t>(outRate);
    srcFormat = static_cast<uint32_t>(srcFmt);
    dstFormat = static_cast<uint32_t>(dstFmt);
    srcBlockAlign = static_cast<uint32_t>(av_get_bytes_per_sample(static_cast<AVSampleFormat>(srcFmt)) * srcCh);
    dstBlockAlign = static_cast<uint32_t>(av_get_bytes_per_sample(static_cast<AVSampleFormat>(dstFmt)) * dstCh);
    resampleFactor = static_cast<double>(outRate) / static_cast<double>(inRate);
    // Half a second of output.
    buffer.Allocate(outSamplerate / 2 * dstBlockAlign);
    initialised = true;
    return true;
}

// Upper estimate for one block, rounded up with room to spare: 160 samples from 8000 to 48000 Hz
// give 960.5, hence 961. Equal rates need no spare sample.
int CORV_AudioResample::GetOutputSamples(unsigned inSamples) const {
    if (resampleFactor == 1.0)
        return static_cast<int>(inSamples);
    return static_cast<int>(std::ceil(inSamples * resampleFactor + 0.5));
}

// Without the shortcut for equal rates, 160 samples count as 161 here, or 322 bytes for 16-bit
// mono. Needs a successful Init, otherwise the result is 0.
int CORV_AudioResample::GetOutputBufferSize(unsigned inSamples) const {
    return static_cast<int>(std::ceil(inSamples * resampleFactor + 0.5)) * static_cast<int>(dstBlockAlign);
}

bool CORV_AudioResample::Resample(const unsigned char** inPlanes, int inSamples) {
    CORV_AVCodecMutexAutoLock lock(&avResamplerMutex);
    if (!pSwrContext || inSamples < 0)
        return false;
    const uint32_t needed = static_cast<uint32_t>(GetOutputSamples(static_cast<unsigned>(inSamples)));
    // bufferTmpLen counts frames, not bytes. The scratch buffer only grows, so steady block sizes
    // allocate once.
    if (bufferTmpLen < needed) {
        av_freep(&bufferTmp);
        bufferTmpLen = 0;
        bufferTmp = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(needed) * dstBlockAlign));
        if (!bufferTmp)
            return false;
        bufferTmpLen = needed;
    }
    // One plane is enough because Init refuses planar output with more than one channel.
    uint8_t* out[1] = {bufferTmp};
    // Output beyond the given room stays inside the converter and comes out with a later call.
    const int converted = swr_convert(pSwrContext, out, static_cast<int>(needed), inPlanes, inSamples);
    if (converted < 0 || static_cast<uint32_t>(converted) > bufferTmpLen)
        return false;
    // Samples that do not fit the FIFO are dropped: the consumer is behind.
    if (!buffer.Put(bufferTmp, static_cast<uint32_t>(converted) * dstBlockAlign))
        droppedFrames += static_cast<uint64_t>(converted);
    // Also reached when the ring was full; only droppedFrames shows that loss.
    return true;
}

bool CORV_AudioResample::SamplesAvailable(unsigned n) {
    return dstBlockAlign != 0 && buffer.Size() >= static_cast<uint64_t>(n) * dstBlockAlign;
}

int CORV_AudioResample::GetSamplesAvailable() {
    return dstBlockAlign ? static_cast<int>(buffer.Size() / dstBlockAlign) : 0;
}

// All or nothing: returns n, or 0 when too few samples are queued or dst is too small.
int CORV_AudioResample::GetSamples(unsigned char* dst, unsigned dstBytes, unsigned n) {
    if (!dst || dstBlockAlign == 0)
        return 0;
    // Computed in 64 bits, since 2147483648 samples of 2 bytes would wrap to 0 in 32 bits and pass
    // the size check.
    const uint64_t bytes = static_cast<uint64_t>(n) * dstBlockAlign;
    if (dstBytes < bytes || bytes > UINT32_MAX)
        return 0;
    return buffer.Get(dst, static_cast<uint32_t>(bytes)) ? static_cast<int>(n) : 0;
}

// Milliseconds held inside the converter, from the time base of 1000; samples waiting in the ring
// are not included.
long CORV_AudioResample::GetDelay() {
    CORV_AVCodecMutexAutoLock lock(&avResamplerMutex);
    return pSwrContext ? static_cast<long>(swr_get_delay(pSwrContext, 1000)) : 0;
}
