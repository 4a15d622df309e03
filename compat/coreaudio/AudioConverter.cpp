// The audio converter over libswresample: linear PCM to linear PCM, pulling
// its input from the caller's input procedure as the output needs it.
#include "CoreAudio.h"
#include "Facade.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstring>
#include <vector>

using orv::coreaudio::Failing;

// Holds one conversion from creation to disposal. Both formats are kept because every fill works
// out its buffer counts and frame sizes from them.
struct OpaqueAudioConverter {
    SwrContext* swr = nullptr;
    AudioStreamBasicDescription in{};
    AudioStreamBasicDescription out{};
    // Raw bytes, because an AudioBufferList ends in an array of varying length. The size is set
    // once in AudioConverterNew and reused by each fill.
    std::vector<unsigned char> inputList;  // the list handed to the input procedure
    // swr_free accepts a null context, so a converter whose setup failed halfway can be deleted as
    // well.
    ~OpaqueAudioConverter() { swr_free(&swr); }
};

namespace {

// Also the size of the plane arrays on the stack in the fill function, which is why
// AudioConverterNew refuses more channels.
constexpr UInt32 kMaxChannels = 16;

// One channel lies in memory the same way with or without interleaving, so mono always counts as
// packed and uses a single buffer.
bool Planar(const AudioStreamBasicDescription& f) {
    return (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 && f.mChannelsPerFrame > 1;
}

// Accepts little-endian linear PCM as 32 bit float or signed 16 bit integer. AV_SAMPLE_FMT_NONE
// stands for everything else and makes AudioConverterNew refuse the format.
AVSampleFormat SampleFormat(const AudioStreamBasicDescription& f) {
    const bool isFloat = (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    if (f.mFormatID != kAudioFormatLinearPCM || (f.mFormatFlags & kAudioFormatFlagIsBigEndian)) return AV_SAMPLE_FMT_NONE;
    if (isFloat && f.mBitsPerChannel == 32) return Planar(f) ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    if (!isFloat && f.mBitsPerChannel == 16 && (f.mFormatFlags & kAudioFormatFlagIsSignedInteger))
        return Planar(f) ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    return AV_SAMPLE_FMT_NONE;
}

UInt32 SampleBytes(const AudioStreamBasicDescription& f) { return f.mBitsPerChannel / 8; }

// Frame bytes within one buffer.
UInt32 BufferFrameBytes(const AudioStreamBasicDescription& f) {
    // Stereo with 16 bits takes 2 x 2 = 4 bytes a frame when interleaved, but 2 bytes in each of
    // its two planar buffers.
    return SampleBytes(f) * (Planar(f) ? 1 : f.mChannelsPerFrame);
}

}  // namespace

extern "C" {

OSStatus AudioConverterNew(const AudioStreamBasicDescription* inSourceFormat,
                           const AudioStreamBasicDescription* inDestinationFormat, AudioConverterRef* outAudioConverter) {
    if (!inSourceFormat || !inDestinationFormat || !outAudioConverter) return kAudio_ParamError;
    if (Failing("AudioConverterNew")) return kAudioHardwareUnspecifiedError;
    const auto& in = *inSourceFormat;
    const auto& out = *inDestinationFormat;
    const AVSampleFormat inFormat = SampleFormat(in), outFormat = SampleFormat(out);
    // A rate below 1 would become 0 in the integer casts further down.
    if (inFormat == AV_SAMPLE_FMT_NONE || outFormat == AV_SAMPLE_FMT_NONE || in.mChannelsPerFrame == 0 ||
        out.mChannelsPerFrame == 0 || in.mChannelsPerFrame > kMaxChannels || out.mChannelsPerFrame > kMaxChannels ||
        in.mSampleRate < 1 || out.mSampleRate < 1)
        return kAudioConverterErr_FormatNotSupported;

    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, static_cast<int>(in.mChannelsPerFrame));
    av_channel_layout_default(&outLayout, static_cast<int>(out.mChannelsPerFrame));
    auto* c = new OpaqueAudioConverter;
    c->in = in;
    c->out = out;
    // The output side is passed before the input side, and the fractional part of both rates is
    // dropped.
    int rc = swr_alloc_set_opts2(&c->swr, &outLayout, outFormat, static_cast<int>(out.mSampleRate), &inLayout,
                                 inFormat, static_cast<int>(in.mSampleRate), 0, nullptr);
    if (rc >= 0 && in.mChannelsPerFrame == 1 && out.mChannelsPerFrame > 1) {
        // Mono reaches every output channel at full level, not mixed down by
        // a centre-channel law.
        std::vector<double> matrix(out.mChannelsPerFrame, 1.0);
        // The matrix has one row per output and one column per input, hence the stride of 1. It
        // must be set before swr_init, which would otherwise build a default mix.
        rc = swr_set_matrix(c->swr, matrix.data(), 1);
    }
    if (rc >= 0) rc = swr_init(c->swr);
    // The context keeps its own copies of the layouts, so these are released whether or not the
    // setup worked.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0) {
        delete c;
        return kAudioConverterErr_FormatNotSupported;
    }
    const UInt32 buffers = Planar(in) ? in.mChannelsPerFrame : 1;
    // Room for one entry per input buffer: one per channel if planar, otherwise a single one.
    c->inputList.assign(sizeof(AudioBufferList) + buffers * sizeof(AudioBuffer), 0);
    *outAudioConverter = c;
    return noErr;
}

OSStatus AudioConverterDispose(AudioConverterRef inAudioConverter) {
    if (!inAudioConverter) return kAudio_ParamError;
    delete inAudioConverter;
    return noErr;
}

// Takes the number of frames wanted and replaces it with the number made; in linear PCM a packet
// is one frame. It ends when the output is full, when the procedure fails or when it supplies
// nothing.
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef c, AudioConverterComplexInputDataProc inInputDataProc,
                                         void* inInputDataProcUserData, UInt32* ioOutputDataPacketSize,
                                         AudioBufferList* outOutputData, AudioStreamPacketDescription*) {
    if (!c || !inInputDataProc || !ioOutputDataPacketSize || !outOutputData) return kAudio_ParamError;
    if (Failing("AudioConverterFillComplexBuffer")) return kAudioHardwareUnspecifiedError;
    const UInt32 want = *ioOutputDataPacketSize;
    const UInt32 outBuffers = Planar(c->out) ? c->out.mChannelsPerFrame : 1;
    if (outOutputData->mNumberBuffers != outBuffers) return kAudio_ParamError;
    const UInt32 outFrameBytes = BufferFrameBytes(c->out);
    // Each buffer must hold the whole request up front: 512 frames of interleaved 16 bit stereo
    // need 2048 bytes.
    for (UInt32 b = 0; b < outBuffers; ++b)
        if (!outOutputData->mBuffers[b].mData || outOutputData->mBuffers[b].mDataByteSize < want * outFrameBytes)
            return kAudio_ParamError;

    uint8_t* outPlanes[kMaxChannels];
    // Points every plane just past the frames already made. The same array is refilled on each
    // call.
    auto outAt = [&](UInt32 produced) {
        for (UInt32 b = 0; b < outBuffers; ++b)
            outPlanes[b] = static_cast<uint8_t*>(outOutputData->mBuffers[b].mData) + produced * outFrameBytes;
        return outPlanes;
    };
    // What the resampler holds from the last fill comes first (an input of
    // no samples that is not null drains without ending the stream).
    const uint8_t* none[kMaxChannels] = {};
    uint8_t dummy = 0;
    none[0] = &dummy;
    int got = swr_convert(c->swr, outAt(0), static_cast<int>(want), none, 0);
    UInt32 produced = got > 0 ? static_cast<UInt32>(got) : 0;

    OSStatus status = noErr;
    const UInt32 inBuffers = Planar(c->in) ? c->in.mChannelsPerFrame : 1;
    const UInt32 inFrameBytes = BufferFrameBytes(c->in);
    while (produced < want) {
        // Enough input for the rest, less what the resampler already holds.
        const int64_t delay = swr_get_delay(c->swr, static_cast<int64_t>(c->in.mSampleRate));
        // To make 512 frames at 48000 from 44100, 512 x 44100 / 48000 = 470.4 rounds up to 471
        // input frames, less the delay, which is counted in input frames too.
        int64_t need = av_rescale_rnd(want - produced, static_cast<int64_t>(c->in.mSampleRate),
                                      static_cast<int64_t>(c->out.mSampleRate), AV_ROUND_UP) - delay;
        // At least one packet is requested, even if the delay seems to cover the rest, so that the
        // loop can go on.
        UInt32 packets = static_cast<UInt32>(need < 1 ? 1 : need);
        auto* list = reinterpret_cast<AudioBufferList*>(c->inputList.data());
        list->mNumberBuffers = inBuffers;
        // Reset on every round, because the procedure writes its own pointers and sizes into the
        // list.
        for (UInt32 b = 0; b < inBuffers; ++b) list->mBuffers[b] = AudioBuffer{Planar(c->in) ? 1 : c->in.mChannelsPerFrame, 0, nullptr};
        AudioStreamPacketDescription* descriptions = nullptr;
        status = inInputDataProc(c, &packets, list, &descriptions, inInputDataProcUserData);
        // Zero packets without an error ends this fill only. The resampler isn't flushed, so a
        // later call can carry on the stream.
        if (status != noErr || packets == 0) break;
        const uint8_t* inPlanes[kMaxChannels];
        for (UInt32 b = 0; b < inBuffers; ++b) {
            // The procedure may have changed the packet count, so its buffers are checked against
            // the new one.
            if (!list->mBuffers[b].mData || list->mBuffers[b].mDataByteSize < packets * inFrameBytes) {
                status = kAudio_ParamError;
                break;
            }
            inPlanes[b] = static_cast<const uint8_t*>(list->mBuffers[b].mData);
        }
        if (status != noErr) break;
        // Input that yields more than the space left stays in the resampler, and the next fill
        // takes it out first.
        got = swr_convert(c->swr, outAt(produced), static_cast<int>(want - produced), inPlanes,
                          static_cast<int>(packets));
        if (got < 0) {
            status = kAudioHardwareUnspecifiedError;
            break;
        }
        produced += static_cast<UInt32>(got);
    }
    *ioOutputDataPacketSize = produced;
    for (UInt32 b = 0; b < outBuffers; ++b) outOutputData->mBuffers[b].mDataByteSize = produced * outFrameBytes;
    // An error is reported only if no frame was made; after a partial fill the caller sees noErr
    // and a smaller count.
    return produced > 0 ? noErr : status;
}

}  // extern "C"
