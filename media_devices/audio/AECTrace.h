// A recorder of the echo canceller's calls, for tests: what each render and
// capture call gave it (when the call came, its frames, the time it told),
// and a coarse envelope of the audio given, from which the echo's true delay
// is found afterwards. A call that went wrong on a real device can then be
// replayed through the canceller with audio of a test's own.
//
// All memory is taken at construction; recording allocates nothing and,
// once full, stops silently and counts what it missed. Not thread-safe: the
// canceller's owner records under the one lock it holds around processing.
//
// The file (text, one record a line):
//   orv-aec-trace 1 render-channels=R capture-channels=C rate=48000 missed=M
//   R <call> <frames> <heard>      a render call
//   C <call> <frames> <heard>      a capture call
//   S <call> <frames>              the speaker played that much silence
//                                  after the far end's frames given so far
//   D <capture-frame> <delay>      the echo's delay from that capture frame on
// <call>: µs since the previous call's (the first: since the steady clock's
// start); <heard>: the time told less the call's time, µs, or `-` when the
// call told none. <delay>: capture frames given before the one that holds
// the echo of a far-end frame, less the far-end frames before that frame
// (given or played as silence; both counted from the first recorded call,
// whole calls included).
// `#` starts a comment line.
#pragma once

#include "EnvelopeLag.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ORV_AECTraceCall {
    enum Kind : uint8_t { render = 0, capture = 1, skip = 2 };
    Kind kind = render;
    uint32_t frames = 0;
    int64_t callUs = 0;   // the steady clock when the call came
    int64_t heardUs = 0;  // as told (the canceller's unknown time when none, a skip's too)
};

// The echo's delay (see the file above) from `captureFrame` on.
struct ORV_AECTraceDelay {
    int64_t captureFrame = 0;
    int64_t delayFrames = 0;
};

struct ORV_AECTraceData {
    unsigned renderChannels = 2;
    unsigned captureChannels = 1;
    int64_t missed = 0;
    std::vector<ORV_AECTraceCall> calls;
    std::vector<ORV_AECTraceDelay> delays;
};

class ORV_AECTrace {
public:
    // The audio's envelope is kept per `kEnvelopeFrames` frames (1 ms).
    static constexpr size_t kEnvelopeFrames = ::kEnvelopeFrames;

    // Room for `calls` calls and `seconds` of audio each way at 48 kHz.
    explicit ORV_AECTrace(size_t calls = 1 << 16, size_t seconds = 60);

    // One call, with the interleaved samples it gave (`channels` a frame). A
    // skip gives no samples: its frames are far-end silence.
    void Record(ORV_AECTraceCall::Kind kind, const int16_t* samples, size_t frames, size_t channels,
                int64_t heardUs);

    const std::vector<ORV_AECTraceCall>& Calls() const { return calls_; }
    int64_t Missed() const { return missed_; }

    // The echo's delay, found by cross-correlating the envelopes of what the
    // far end and the capture were given, each second of capture within
    // `mostMs` either way: a second that matches poorly (the far end silent,
    // the near end talking) keeps the delay before it; a change of 2 ms or
    // less is not one. The first delay holds from capture frame 0.
    std::vector<ORV_AECTraceDelay> EchoDelays(int32_t mostMs = 3000) const;

    // The calls and the delays as a file (see above); false when it cannot
    // be written.
    bool Write(const std::string& path) const;
    // Into `dir`/`name`.trace when the environment names a folder in
    // ORV_AEC_TRACE_DIR; gives the path written, or empty.
    std::string WriteIfAsked(const std::string& name) const;

    static bool Read(const std::string& path, ORV_AECTraceData& data, std::string* why = nullptr);

private:
    std::vector<ORV_AECTraceCall> calls_;
    // Sum of |sample| (channels mixed) of each kEnvelopeFrames frames given,
    // and the frames given each way.
    std::vector<float> envelope_[2];
    int64_t frames_[2] = {};
    float partial_[2] = {};
    unsigned channels_[2] = {2, 1};
    int64_t missed_ = 0;
};
