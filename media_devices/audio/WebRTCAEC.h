// The echo canceller of both audio devices: one audio processor of
// webrtc-audio-processing at 48 kHz in 10 ms blocks of 480 frames, with a
// high-pass filter, echo cancellation, optional noise suppression and
// optional adaptive digital gain control. Blocks are interleaved signed
// 16-bit samples, processed in place: captured audio through the capture
// path, audio about to be played through the reverse (far-end) path.
//
// Built on the library's 0.3 interface:
// - the echo canceller runs delay-agnostic with the extended filter, and the
//   processor needs a delay before every capture block, so it is told
//   max(streamDelayMs, 0) each time, also when no delay was ever given;
// - the echo suppressor runs at its low level: the moderate one cuts a near
//   end that talks while the far end does by 6 dB and more;
// - gain control is the adaptive digital mode of the first gain controller
//   (its own target level and compression gain), not the second-generation
//   controller with its headroom, gain limits and noise level.
// Not thread-safe: its owner holds one lock around create, processing and
// deletion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace webrtc {
class AudioProcessing;
class AudioFrame;
}  // namespace webrtc

struct ORV_AECStreamConfig {
    int32_t sampleRate = 0;
    size_t channels = 0;
    size_t frames = 0;  // per block
};

class CORV_WebRTCAEC {
public:
    static constexpr int32_t kSampleRate = 48000;
    static constexpr size_t kBlockFrames = 480;

    CORV_WebRTCAEC();
    virtual ~CORV_WebRTCAEC();
    CORV_WebRTCAEC(const CORV_WebRTCAEC&) = delete;
    CORV_WebRTCAEC& operator=(const CORV_WebRTCAEC&) = delete;

    // Builds a new processor (dropping any previous one). `denoise` 0 leaves
    // noise suppression off; 1, 2, 3 and anything above give the low,
    // moderate, high and very high levels. `apm` stays null when the library
    // cannot build one.
    void create(unsigned captureChannels, unsigned renderChannels, unsigned denoise, bool agc);

    // Each whole block of `frames` frames in place; the frames after the
    // last whole block pass unprocessed. Give the frames processed (0 without
    // a processor).
    size_t ProcessCapture(int16_t* samples, size_t frames);
    size_t ProcessRender(int16_t* samples, size_t frames);

    // The stream delay for the devices to tell: the capture and playback
    // latencies as their streams report them (microseconds, negative while
    // unknown), each replaced by its estimate (ms) while unknown.
    static int32_t DelayFromLatencies(int64_t captureUs, int32_t captureEstimateMs, int64_t renderUs,
                                      int32_t renderEstimateMs);

    std::unique_ptr<webrtc::AudioProcessing> apm;
    bool agc = true;
    ORV_AECStreamConfig captureConfig;
    ORV_AECStreamConfig renderConfig;
    bool mobileMode = false;
    int32_t streamDelayMs = -1;  // negative: never given

private:
    size_t Process(int16_t* samples, size_t frames, bool capture);

    // One block as the library takes it, kept so processing allocates
    // nothing.
    std::unique_ptr<webrtc::AudioFrame> frame_;
};
