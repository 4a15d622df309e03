// The echo canceller of both audio devices: one audio processor of
// webrtc-audio-processing at 48 kHz in 10 ms blocks of 480 frames, with a
// high-pass filter, echo cancellation, optional noise suppression and
// optional adaptive digital gain control. Blocks are interleaved signed
// 16-bit samples: captured audio is processed in place, audio about to be
// played is kept as the far end.
//
// How the far end meets the near end. The devices' render and capture
// callbacks run on their own threads, each with several blocks at a time,
// and under load one comes late: handed to the library as they came, the
// far-end blocks met the capture blocks at a distance that moved with every
// burst and with every latency reading told. So the render side only
// queues its blocks (mono, numbered), and the capture side hands the
// library exactly one far-end block before each capture block: the block
// played about when the capture block was heard, less `kAimMs`. Which block
// that is follows from the stream delay (`streamDelayMs`: capture plus
// playback latency as the streams report them, their floor over the last
// seconds): the far end is held back `streamDelayMs - kAimMs` (150 ms at
// most) or what the callbacks' bursts have shown to be needed, but never
// more than `streamDelayMs - kLeastEchoMs`. Once chosen, the pairing goes by
// block number, so late callbacks do not move it; a far-end block not yet
// queued when its turn comes is fed as silence, and then passed over. The
// pairing is looked at every half second (`kSettleBlocks` capture blocks)
// and chosen again when far-end blocks keep missing their turn (it then
// holds back more), when the far end stalled, kept ahead of it by more than
// `kToleranceBlocks`, or overflowed the queue, and when the library finds
// the echo before the far end it was given (it then holds back less; see
// EndWindow and FarEndTooLate).
//
// The library is told `kAimMs` as its delay. It runs delay-agnostic with the
// extended filter and finds the rest of the echo's delay itself (the acoustic
// path, and what the reported latencies missed: up to about 100 ms).
//
// Other settings of the library's 0.3 interface:
// - the echo suppressor runs at its low level: the moderate one cuts a near
//   end that talks while the far end does by 6 dB and more;
// - gain control is the adaptive digital mode of the first gain controller
//   (its own target level and compression gain), not the second-generation
//   controller with its headroom, gain limits and noise level.
// Not thread-safe: its owner holds one lock around create, processing and
// deletion. Processing allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace webrtc {
class AudioProcessing;
class AudioFrame;
}  // namespace webrtc

struct ORV_AECStreamConfig {
    int32_t sampleRate = 0;
    size_t channels = 0;
    size_t frames = 0;  // per block
};

// What the pairing of far-end and capture blocks did since create.
struct ORV_AECPairingCounts {
    int64_t queued = 0;        // far-end blocks queued
    int64_t paired = 0;        // capture blocks handed to the library with a far-end block
    int64_t silent = 0;        // of those, with silence: their far-end block was not queued in time
    int64_t passedOver = 0;    // far-end blocks skipped when the pairing moved on
    int64_t anchors = 0;       // times the pairing was chosen
    int64_t tooLate = 0;       // of those, because the library found the echo before its far end
    int32_t heldBackBlocks = 0;  // blocks queued after the paired one at the last choice
};

// The canceller as a test or a log sees it.
struct ORV_AECReport {
    ORV_AECPairingCounts pairing;
    int32_t streamDelayMs = -1;
    bool figures = false;  // the library's own, below
    int erleDb = 0;
    int delayMedianMs = 0;
    int delayStdMs = 0;
};

class CORV_WebRTCAEC {
public:
    static constexpr int32_t kSampleRate = 48000;
    static constexpr size_t kBlockFrames = 480;
    static constexpr int32_t kBlockMs = 10;
    // The delay left between a far-end block and its echo in the capture
    // block it is paired with, before the acoustic path: what the library is
    // told. It must not go below about 20 ms (the library then meets echo
    // before its far end) nor far past 100 ms.
    static constexpr int32_t kAimMs = 40;
    static constexpr size_t kQueueBlocks = 64;        // 640 ms of far end
    static constexpr int32_t kMaxHeldBackBlocks = 32;  // 320 ms
    static constexpr int32_t kLeastEchoMs = 10;
    static constexpr int32_t kMaxDelayBlocks = 15;     // held back for the stream delay: 150 ms at most
    static constexpr int32_t kToleranceBlocks = 4;     // 40 ms
    static constexpr int32_t kSettleBlocks = 50;       // a window: half a second of capture
    static constexpr int32_t kFirstMarginBlocks = 2;   // held back at least, to begin with
    static constexpr int32_t kSettlingWindows = 4;     // the first two seconds
    static constexpr int32_t kLateWindows = 3;
    static constexpr int32_t kTooLateWindows = 1;      // the library found the echo before its far end
    static constexpr int32_t kMaxSwingBlocks = 12;     // 120 ms: a far-end burst, not a stall

    CORV_WebRTCAEC();
    virtual ~CORV_WebRTCAEC();
    CORV_WebRTCAEC(const CORV_WebRTCAEC&) = delete;
    CORV_WebRTCAEC& operator=(const CORV_WebRTCAEC&) = delete;

    // Builds a new processor (dropping any previous one and the queued far
    // end). `denoise` 0 leaves noise suppression off; 1, 2, 3 and anything
    // above give the low, moderate, high and very high levels.
    // `renderChannels` is the layout ProcessRender is given (mixed to mono).
    // `apm` stays null when the library cannot build one.
    void create(unsigned captureChannels, unsigned renderChannels, unsigned denoise, bool agc);

    // Capture: each whole block of `frames` frames in place, each paired with
    // one far-end block; the frames after the last whole block pass
    // unprocessed. Gives the frames processed (0 without a processor).
    size_t ProcessCapture(int16_t* samples, size_t frames);
    // Far end: queues the frames about to be played, whole blocks at a time
    // (a partial block waits for the rest). Gives the frames taken (0
    // without a processor).
    size_t ProcessRender(const int16_t* samples, size_t frames);

    // The stream delay for the devices to tell: the capture and playback
    // latencies as their streams report them (microseconds, negative while
    // unknown), each replaced by its estimate (ms) while unknown.
    static int32_t DelayFromLatencies(int64_t captureUs, int32_t captureEstimateMs, int64_t renderUs,
                                      int32_t renderEstimateMs);

    ORV_AECPairingCounts Pairing() const {
        ORV_AECPairingCounts counts = pairing_;
        counts.queued = written_;
        return counts;
    }

    // The pairing, and the library's own view: its echo return loss
    // enhancement (dB, average) and the far-end delay it found since the
    // last look (median and spread, ms). The pairing looks at that delay
    // every half second too: a report takes what it would have seen.
    ORV_AECReport Report() const;

    std::unique_ptr<webrtc::AudioProcessing> apm;
    bool agc = true;
    ORV_AECStreamConfig captureConfig;
    ORV_AECStreamConfig renderConfig;
    bool mobileMode = false;
    int32_t streamDelayMs = -1;  // negative: never given

private:
    // The far-end blocks to hold back for the stream delay now, and no fewer
    // than the callbacks' timing has shown to be needed.
    int32_t WantedHeldBack() const;
    void Anchor(int32_t heldBack);
    void StartWindow();
    void EndWindow();
    bool FarEndTooLate();
    // Hands the library the far-end block paired with the next capture block.
    void FeedFarEnd();

    // One block as the library takes it, kept so processing allocates
    // nothing.
    std::unique_ptr<webrtc::AudioFrame> frame_;

    // The far end: kQueueBlocks mono blocks, block n at n % kQueueBlocks;
    // `written_` blocks queued since create, `partial_` frames of the next.
    std::vector<int16_t> queue_;
    int64_t written_ = 0;
    size_t partial_ = 0;
    // The number of the far-end block for the next capture block, valid once
    // `anchored_`, and the blocks held back when it was chosen; the fewest
    // held back that the callbacks' timing allows without a far-end block
    // missing its turn; the current window of capture blocks and the fewest
    // and most blocks queued after the paired one in it.
    int64_t next_ = 0;
    bool anchored_ = false;
    int32_t heldBack_ = 0;
    int32_t margin_ = kFirstMarginBlocks;
    // The most that may be held back: the library found the echo before its
    // far end with more.
    int32_t cap_ = kMaxHeldBackBlocks;
    int32_t lateFarEndWindows_ = 0;
    bool delaySeen_ = false;
    double delayFloor_ = 0;  // ms
    int32_t windowsSinceStart_ = 0;
    int32_t lateWindows_ = 0;
    int32_t aheadWindows_ = 0;
    int64_t writtenAtWindow_ = 0;
    int32_t windowBlocks_ = 0;
    int32_t leastAhead_ = 0;
    int32_t mostAhead_ = 0;
    ORV_AECPairingCounts pairing_;
};
