// The echo canceller of both audio devices: one audio processor of
// webrtc-audio-processing at 48 kHz in 10 ms blocks of 480 frames, with a
// high-pass filter, echo cancellation, optional noise suppression and
// optional adaptive digital gain control. Blocks are interleaved signed
// 16-bit samples: captured audio is processed in place, audio about to be
// played is kept as the far end.
//
// How the far end meets the near end. The devices' render and capture
// callbacks run on their own threads, each with several blocks at a time,
// and under load one comes late; the streams' latencies swing from one
// callback to the next. So the pairing works from time, not from the order
// of the callbacks: each far-end block comes with the time it is heard
// (its callback's time plus what the stream still holds before the
// speaker), each capture block with the time it was heard. The render side
// only queues its blocks (mono, numbered, with their times), and the
// capture side hands the library exactly one far-end block before each
// capture block: once aligned, block by block, so bursts and late callbacks
// move nothing. The alignment chosen pairs a capture block with the
// far-end block heard a fixed lead after it, `kAimMs`; the far-end block's
// echo then comes the lead plus the acoustic path after it, where the
// library looks. A far-end block not yet queued when its capture block is
// processed is owed, and handed over as soon as it is queued: the library
// reads the far end well behind the newest block (the lead plus the
// acoustic path), so it comes in time and the far end stays whole. Only
// what stays owed for longer than the lead goes as silence.
//
// Where the echo lies behind the far end the library is given is measured
// from the audio itself, as the times can be tens of milliseconds wrong: a
// 1 ms envelope of the far end as queued (silence the speaker played
// included) and one of the capture, kept in fixed rings, are
// cross-correlated once a second over the last two seconds (see
// EnvelopeLag.h; a measure's lags are looked at a few each capture block,
// so that no callback pays for all of them). When two measures in a row agree and the echo lies out
// of its window behind the far end it meets (`kEchoAimMs`, less
// `kEchoBelowMs` to plus `kEchoAboveMs`), the far end moves to put it at
// the aim; within the window it stays, as every move costs the library
// what its filter had learnt. The library finds the echo well from 45 to
// 62 ms behind what it was given, and hardly at 20, nor at 41 when it starts
// there. A step of a few ms in
// the echo's delay (a device that lost or gained a period's part) would
// cost the library's filter a second to learn again, so a finer measure
// every 50 ms around the lag it has learnt follows such a step at frame
// precision: the far end's read position moves by as many frames, and the
// echo stays where the filter has it.
//
// The times keep the pairing in place between those measures. The lead of
// each pairing is measured as it is made (the times through a floor over
// the last second: a late callback only makes a time later); the first
// window's lead is moved to its target when the times put it more than
// `kSafetyMs` off, and after that the alignment moves only when the lead
// strays from its target: at the end of a window of `kWindowBlocks` (its
// median, by more than `kDriftMs`: a lead measured a little off is noise
// in the times the streams tell), or at once when it has jumped by
// `kJumpMs` for `kJumpBlocks` in a row (a capture that lost audio, a
// speaker that stalled). When far-end blocks went as silence for more than
// a tenth of a window while the far end kept pace, the target comes down
// to what was queued. A move for the measured echo moves the target with
// it, so the times then hold the far end where the echo put it. A speaker
// whose clock drifts against the microphone's is read faster or slower to
// match (see FollowRate). Each move is counted by cause, the last ones
// kept, and logged (see SetLog). The captured audio is never held back or
// dropped for the far end.
//
// The library runs delay-agnostic and finds the echo's delay itself within
// what it is given, with its normal filter: the extended one comes with a
// suppressor that works harder and cuts a near end that talks while the
// far end does by 6 dB and more.
//
// Other settings of the library's 0.3 interface:
// - the echo suppressor runs at its low level: the moderate one cuts a near
//   end that talks while the far end does by 6 dB and more;
// - gain control is the adaptive digital mode of the first gain controller
//   (its own target level and compression gain), not the second-generation
//   controller with its headroom, gain limits and noise level.
// Not thread-safe: its owner holds one lock around create, processing and
// deletion. Processing allocates nothing but the log line of a move.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CORV_Message;
class ORV_AECTrace;

namespace webrtc {
class AudioProcessing;
class AudioFrame;
}  // namespace webrtc

struct ORV_AECStreamConfig {
    int32_t sampleRate = 0;
    size_t channels = 0;
    size_t frames = 0;  // per block
};

// Why the far end was aligned (again).
enum class ORV_AECAlignCause : int32_t {
    start = 0,     // the first far end after create
    drift,         // the window's offset left its bounds
    jump,          // the offset jumped and stayed out
    farEndLate,    // far-end blocks kept missing their turn
    overflow,      // the paired block was no longer queued
    echoDelay,     // the echo's delay, measured from the audio, left its window
};
constexpr int kAECAlignCauses = 6;
const char* ORV_AECAlignCauseName(ORV_AECAlignCause cause);

struct ORV_AECAlignment {
    int64_t captureBlock = 0;  // the capture block it took effect at
    ORV_AECAlignCause cause = ORV_AECAlignCause::start;
    int32_t leadMs = 0;        // the lead that moved it
    int32_t shiftBlocks = 0;   // how far the far end moved (later blocks: positive)
};

// What the pairing of far-end and capture blocks did since create.
struct ORV_AECPairingCounts {
    int64_t queued = 0;        // far-end blocks queued
    int64_t paired = 0;        // capture blocks handed to the library with a far-end block
    int64_t skippedFrames = 0;  // far-end frames the speaker played as silence when it ran dry, as told
    int64_t gapFrames = 0;     // and as found from the times of a speaker that paused
    int64_t late = 0;          // of those, whose far-end block came after them (fed as it came)
    int64_t silent = 0;        // far-end blocks fed as silence: they came too late even for that
    int64_t passedOver = 0;    // far-end blocks skipped when the alignment moved on
    int64_t alignments = 0;    // times the far end was aligned, the first included
    int64_t echoSteps = 0;     // steps of the echo's delay followed at frame precision
    int64_t byCause[kAECAlignCauses] = {};
    int32_t leadMs = 0;        // the last window's median lead of the far end
    int32_t targetLeadMs = 0;  // and the lead aimed at
    double farRatePpm = 0;     // the speaker's clock against the microphone's, as followed
    // The last alignments, oldest first.
    static constexpr int kKept = 8;
    ORV_AECAlignment last[kKept] = {};
    int32_t lastCount = 0;
};

// The value at fractional position `x` of a band-limited signal whose
// sample `k` is `at(k)` (Lanczos, 4 lobes): what reading a far end whose
// clock runs at another rate takes without the audible error of a linear
// interpolation, which leaves 15 to 20 dB of echo.
template <class At>
double ORV_Interpolate(At at, double x) {
    constexpr int kLobes = 4;
    constexpr double kPi = 3.14159265358979323846;
    const auto whole = static_cast<int64_t>(x >= 0 ? x : x - 1);
    const double part = x - static_cast<double>(whole);
    if (part == 0) return at(whole);
    double sum = 0, weights = 0;
    for (int i = 1 - kLobes; i <= kLobes; ++i) {
        const double d = part - i;
        const double w = std::sin(kPi * d) * std::sin(kPi * d / kLobes) / (kPi * kPi * d * d / kLobes);
        sum += w * at(whole + i);
        weights += w;
    }
    return sum / weights;
}

// "N alignments (start N, drift N, ...), N silent, N passed over, lead N of
// N ms" into `out` (cut at `size`), for logs and tests; gives `out`.
const char* ORV_AECDescribePairing(const ORV_AECPairingCounts& pairing, char* out, size_t size);

// The canceller as a test or a log sees it.
struct ORV_AECReport {
    ORV_AECPairingCounts pairing;
    int32_t streamDelayMs = -1;  // as last told, for logs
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
    static constexpr int64_t kBlockUs = 10000;
    // A time not known: the block follows the one before it.
    static constexpr int64_t kUnknownTime = INT64_MIN;
    // How long after a capture block its paired far-end block is heard by
    // the times (its lead): `kAimMs`, which is what the library is told, and
    // less when the far end keeps coming too late even to be owed, then not
    // below `kLeastLeadMs`. The echo then comes the lead plus the acoustic
    // path after the far end reached the library, as far as the times are
    // right; the echo measured moves the target by what they are wrong. The
    // first window's lead is moved to the target when it is more than
    // `kSafetyMs` off.
    static constexpr int32_t kAimMs = 40;
    static constexpr int32_t kLeastLeadMs = 10;
    static constexpr int32_t kSafetyMs = 10;
    // How far the lead may stray from its target before the far end moves:
    // a move costs the filter what it had learnt, a lead somewhat off only
    // a little of its reach.
    static constexpr int32_t kDriftMs = 50;
    static constexpr int32_t kJumpMs = 60;
    static constexpr int32_t kJumpBlocks = 10;
    // A callback heard this much later than the far end's timeline says
    // follows a speaker that paused (the latencies told swing by less; a
    // speaker that ran dry but plays on tells a time up to its own latency
    // late for a period or two).
    static constexpr int32_t kGapMs = 60;
    static constexpr int32_t kWindowBlocks = 100;        // a second of capture
    static constexpr int32_t kFirstWindowBlocks = 50;    // the first: half a second
    static constexpr size_t kQueueBlocks = 64;           // 640 ms of far end
    static constexpr int32_t kFloorBlocks = 50;          // a floor's window
    // The speaker's clock against the microphone's: estimated from how the
    // lead moves over the last `kRateWindows` windows, at least
    // `kFirstRateWindows` of them (a shared clock must not be taken for a
    // drifting one on the lead's noise), and followed once it is off by more
    // than `kRateStepPpm`, within `kMostRatePpm`.
    static constexpr int32_t kRateWindows = 40;
    static constexpr int32_t kFirstRateWindows = 20;
    static constexpr double kRateStepPpm = 200;
    static constexpr double kMostRatePpm = 5000;
    // The echo's delay behind the far end fed with it, measured from the
    // audio (see EstimateEcho): when it is sure and out of
    // [aim - kEchoBelowMs, aim + kEchoAboveMs], the far end moves so that
    // the echo comes `kEchoAimMs` after it. The library finds the echo best
    // from a little past what it is told.
    static constexpr int32_t kEchoAimMs = kAimMs + 10;
    static constexpr int32_t kEchoBelowMs = 6;
    static constexpr int32_t kEchoAboveMs = 25;
    // Measured every `kEchoEveryMs` over the last `kEchoSpanMs` of capture,
    // the echo from `kEchoLeastMs` to `kEchoMostMs` behind its far end; two
    // measures in a row within `kEchoAgreeMs` make it sure.
    static constexpr int32_t kEchoEveryMs = 1000;
    static constexpr int32_t kEchoSpanMs = 2000;
    static constexpr int32_t kEchoLeastMs = -200;
    static constexpr int32_t kEchoMostMs = 250;
    static constexpr int32_t kEchoAgreeMs = 2;
    static constexpr int32_t kEchoLagsPerBlock = 50;  // a measure's lags looked at a capture block
    // A step of the echo's delay (a capture or speaker that lost or gained
    // a few ms): followed every `kStepEveryMs` over the last `kStepSpanMs`
    // of capture within `kStepReachMs` of the delay known; a step of
    // `kStepLeastMs` to `kStepMostMs`, measured twice in a row with a
    // correlation of `kStepLeastCorrelation` at least, moves the far end's
    // read position by as many frames, so the library's filter still fits.
    static constexpr int32_t kStepEveryMs = 50;
    static constexpr int32_t kStepSpanMs = 200;
    static constexpr int32_t kStepReachMs = 8;
    static constexpr double kStepLeastMs = 1.5;
    static constexpr double kStepMostMs = 6;
    static constexpr double kStepAgreeMs = 0.5;
    static constexpr double kStepLeastCorrelation = 0.9;

    CORV_WebRTCAEC();
    virtual ~CORV_WebRTCAEC();
    CORV_WebRTCAEC(const CORV_WebRTCAEC&) = delete;
    CORV_WebRTCAEC& operator=(const CORV_WebRTCAEC&) = delete;

    // Builds a new processor (dropping any previous one, the queued far end
    // and the alignment). `denoise` 0 leaves noise suppression off; 1, 2, 3
    // and anything above give the low, moderate, high and very high levels.
    // `renderChannels` is the layout ProcessRender is given (mixed to mono).
    // `apm` stays null when the library cannot build one.
    void create(unsigned captureChannels, unsigned renderChannels, unsigned denoise, bool agc);

    // Capture: each whole block of `frames` frames in place, each paired with
    // one far-end block; the frames after the last whole block pass
    // unprocessed. `heardUs`: when the first frame was heard (steady clock,
    // microseconds). Gives the frames processed (0 without a processor).
    size_t ProcessCapture(int16_t* samples, size_t frames, int64_t heardUs = kUnknownTime);
    // Far end: queues the frames about to be played, whole blocks at a time
    // (a partial block waits for the rest). `heardUs`: when the first frame
    // will be heard. Gives the frames taken (0 without a processor).
    size_t ProcessRender(const int16_t* samples, size_t frames, int64_t heardUs = kUnknownTime);

    // Far end: the speaker played `frames` of silence after the frames
    // queued (a device that ran dry plays on, and its next callback comes
    // that much later in its time line).
    void SkipRender(size_t frames);

    // Whether the speaker tells each stretch it played as silence through
    // SkipRender (the devices of this library do). Then a callback whose
    // time comes late is only late: a pause is never inferred from the
    // times, whose swings would otherwise queue silence the speaker never
    // played and put the far end after its echo. Kept across create().
    void SetSpeakerTellsSkips(bool tells) { speakerTellsSkips_ = tells; }

    // The clock of the times given: steady, in microseconds.
    static int64_t NowUs();
    // When the first of `frames` frames at `rate` was heard, for a capture
    // callback whose stream reports `latencyUs` (from the frame after the
    // last to now; negative: unknown, `estimateMs` then).
    static int64_t CaptureHeardUs(int64_t latencyUs, int32_t estimateMs, size_t frames, uint32_t rate);
    // When the first frame of a playback callback will be heard.
    static int64_t RenderHeardUs(int64_t latencyUs, int32_t estimateMs);

    // The stream delay for the logs: the capture and playback latencies as
    // their streams report them (microseconds, negative while unknown), each
    // replaced by its estimate (ms) while unknown.
    static int32_t DelayFromLatencies(int64_t captureUs, int32_t captureEstimateMs, int64_t renderUs,
                                      int32_t renderEstimateMs);

    // Tests: records every call into `trace` (null: none) from now on.
    void SetTrace(ORV_AECTrace* trace) { trace_ = trace; }

    // The engine's log (not owned; null: none), kept across create(): each
    // move of the alignment puts one line there at `kLogLevel`, "Echo
    // canceller: far end aligned (<cause>): lead <ms> ms, shift <blocks>
    // blocks, capture block <n>", the cause as ORV_AECAlignCauseName gives
    // it. The line is put from the capture callback that made the move:
    // moves are rare (the first far end; then at most one a window, an
    // echo measure, `kJumpBlocks` blocks of a lead that jumped, or a queue
    // of far end run over), the queue only keeps the text, under a lock held
    // for a push or a pop, for the engine's message thread, which alone
    // calls the host, and the audio threads put their lines there already.
    // The steady state, with no move, logs nothing.
    static constexpr int kLogLevel = 2;
    void SetLog(CORV_Message* log) { log_ = log; }

    ORV_AECPairingCounts Pairing() const {
        ORV_AECPairingCounts counts = pairing_;
        counts.queued = written_;
        return counts;
    }

    // The pairing, and the library's own view: its echo return loss
    // enhancement (dB, average) and the far-end delay it found since the
    // last look (median and spread, ms).
    ORV_AECReport Report() const;

    std::unique_ptr<webrtc::AudioProcessing> apm;
    bool agc = true;
    ORV_AECStreamConfig captureConfig;
    ORV_AECStreamConfig renderConfig;
    bool mobileMode = false;
    int32_t streamDelayMs = -1;  // negative: never given

private:
    // The floor of a series of times less their blocks' nominal times: a
    // callback's time can come late (a late callback, audio still on its
    // way), hardly early, so the floor over the last half second to second
    // is the stream's own timeline. It follows a drop at once and a real
    // step up (a stall, lost audio) within a second.
    class Floor {
    public:
        int64_t Add(int64_t us);
        void Reset() { *this = Floor(); }

    private:
        int64_t current_ = INT64_MAX;
        int64_t previous_ = INT64_MAX;
        int32_t seen_ = 0;
    };

    // When far-end block `n` is heard: its own time while queued, else
    // counted on from the newest.
    int64_t FarHeardUs(int64_t n) const;
    // Pairs the next capture block, heard at `heardUs`, with the far-end
    // block heard the target lead after it, at most the newest queued.
    void AlignAt(int64_t heardUs, ORV_AECAlignCause cause);
    // Moves the pairing `shift` blocks (later far end: positive).
    void Shift(int32_t shift, ORV_AECAlignCause cause, int32_t leadMs);
    void Record(ORV_AECAlignCause cause, int32_t leadMs, int32_t shift);
    void StartWindow();
    void EndWindow();
    // Measures the echo's delay from the envelopes and moves the far end
    // when it is sure and out of its window.
    void EstimateEcho();
    // Follows a step of the echo's delay (see kStepEveryMs).
    void FollowEchoStep();
    // Frames from the next capture block to the far end it meets: the
    // echo's lag behind that far end is this plus the echo's delay.
    double PairedOffsetFrames() const;
    // Pairs the next capture block, heard at `heardUs`, with its far-end
    // block, and hands the library what is queued of the far end owed.
    void FeedFarEnd(int64_t heardUs);
    // Hands the library the far-end block at the read position (silence when
    // asked or not queued) and moves the read position on.
    void FeedOne(bool silence);
    // Hands the library the owed far-end blocks that are queued.
    void FeedOwed();
    // Queues as silence what the speaker played between the frames queued
    // and a callback whose first frame is heard at `heardUs`, when that is
    // over `kGapMs`.
    void FillGap(int64_t heardUs);
    // Queues `frames` of silence as far end, each block's time counted on.
    void QueueSilence(int64_t frames);
    int64_t lateUs_ = 0;  // how late the far end's times come, on average


    // One block as the library takes it, kept so processing allocates
    // nothing.
    std::unique_ptr<webrtc::AudioFrame> frame_;

    // The far end: kQueueBlocks mono blocks, block n at n % kQueueBlocks,
    // with the time each is heard; `written_` blocks queued since create,
    // `partial_` frames of the next, whose first frame is heard at
    // `partialHeardUs_`.
    std::vector<int16_t> queue_;
    std::vector<int64_t> heard_;
    int64_t written_ = 0;
    size_t partial_ = 0;
    int64_t partialHeardUs_ = 0;
    bool farTimed_ = false;      // the far end came with times
    Floor farFloor_;
    // The capture blocks processed, and when the next is heard by count.
    int64_t captured_ = 0;
    int64_t nextCaptureUs_ = 0;
    bool captureTimed_ = false;
    Floor captureFloor_;
    // The next far-end block for the library, valid once `aligned_`, and
    // the blocks owed to it: paired with capture blocks already processed,
    // not queued then.
    bool speakerTellsSkips_ = false;
    int64_t next_ = 0;
    int32_t owed_ = 0;
    bool aligned_ = false;
    // The current window: offsets from the aim (µs) of its pairings, the
    // silent ones among them, the far end queued when it began, the offset
    // the alignment holds (the last window's median, ms) and the pairings
    // in a row that were far from it.
    std::vector<int32_t> offsets_;
    int32_t windowBlocks_ = 0;
    int32_t windowLength_ = kFirstWindowBlocks;
    int32_t windowSilent_ = 0;
    int32_t windowLeastAhead_ = 0;  // the fewest blocks queued after the paired one
    int64_t writtenAtWindow_ = 0;
    // The lead the alignment aims at, and the one it holds (the last
    // window's median, or what the last move made of it), in ms; the least
    // lead the far end had queued at any capture block of the window.
    int32_t targetLeadMs_ = kAimMs;
    int32_t heldLeadMs_ = kAimMs;
    int32_t windowLeastQueuedLeadMs_ = INT32_MAX;
    // 1 ms envelopes of the far end as queued (by far-end frame, silence
    // played included) and of the capture, in rings made at construction.
    struct Envelope {
        std::vector<float> bins;
        int64_t count = 0;  // bins made since create
        float partial = 0;
        size_t frames = 0;
        explicit Envelope(size_t size) : bins(size, 0.0f) {}
        void Reset() {
            count = 0;
            partial = 0;
            frames = 0;
        }
        void Add(float value);
        float operator()(int64_t i) const { return bins[static_cast<size_t>(i) % bins.size()]; }
        int64_t Oldest() const { return std::max<int64_t>(count - static_cast<int64_t>(bins.size()), 0); }
    };
    Envelope farEnvelope_;
    Envelope captureEnvelope_;
    // The measure under way: its bins in a row (capture [echoFrom_,
    // echoTo_), far end [echoFarFrom_, echoFarTo_)), its lags, the next to
    // look at (past the last: none under way) and the best so far.
    std::vector<float> echoFar_;
    std::vector<float> echoCapture_;
    int64_t echoFrom_ = 0, echoTo_ = 0, echoFarFrom_ = 0, echoFarTo_ = 0;
    int64_t echoLeast_ = 0, echoMost_ = 0, echoNextLag_ = 1;
    int64_t echoBestLag_ = 0;
    double echoBestScore_ = -2;
    int64_t echoMeasuredAt_ = 0;  // capture bins at the last measure
    bool echoKnown_ = false;      // the last measure was sure of itself
    double echoDelayFrames_ = 0;  // and its delay: capture frame less far-end frame
    // The echo's lag behind the far end it meets (frames) that the library
    // has learnt, once known, and the step follower's last measure.
    bool echoLocked_ = false;
    double lockedLagFrames_ = 0;
    int64_t lockedAt_ = 0;  // capture bins when the read position last moved for a step
    int64_t stepMeasuredAt_ = 0;
    bool stepKnown_ = false;
    double stepLagFrames_ = 0;
    int64_t stepConfirmedAt_ = INT64_MIN / 2;  // capture bins when it last found the lag locked
    int32_t farOutInARow_ = 0;
    int64_t farOutSumUs_ = 0;
    // Drift: the far end is read `ratio_` frames a capture frame, from
    // frame `phase_` of block `next_`; the leads of the last windows (ms,
    // with the moves since taken out) at their capture blocks.
    double ratio_ = 1.0;
    double phase_ = 0;
    // The leads as they would have been read at the nominal rate and never
    // moved (µs): what the pairing moved, and what reading at `ratio_` added.
    int64_t movedUs_ = 0;
    double readExtraUs_ = 0;
    bool followingRate_ = false;
    int32_t leadsKept_ = 0;
    int64_t leadAt_[kRateWindows] = {};
    double leadUs_[kRateWindows] = {};
    void FollowRate(int64_t leadUs);
    // Fills the library's frame with the far end from the read position;
    // false when it is not all queued yet.
    bool ReadFarEnd();
    ORV_AECPairingCounts pairing_;
    ORV_AECTrace* trace_ = nullptr;
    CORV_Message* log_ = nullptr;
};
