#include "WebRTCAEC.h"

#include "AECTrace.h"
#include "EnvelopeLag.h"
#include "ORV_Message.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The library finds an option of its Config by a key: the address of a
// static inside an inline template, one per option type. This code is
// built with hidden symbols, so its own copy of that static has another
// address than the library's, and every option set here would be looked
// up in vain: the canceller would run without delay-agnostic mode, and the
// experimental gain controller would stay on. So the keys of the options set here are the library's own,
// found by name in the library (a key of our own when it is not there, and
// the option is then ignored, as before).
namespace {

void* LibraryOptionKey(const char* symbol, void* fallback) {
    void* key = dlsym(RTLD_DEFAULT, symbol);
    return key ? key : fallback;
}

}  // namespace

// The library's key of option `T`, whose name has `length` characters.
#define ORV_LIBRARY_OPTION_KEY(T, length)                                                                  \
    template <>                                                                                            \
    Config::OptionIdentifier Config::identifier<T>() {                                                     \
        static char own;                                                                                   \
        static void* const key =                                                                           \
            LibraryOptionKey("_ZZN6webrtc6Config10identifierINS_" length #T "EEEPvvE14id_placeholder", &own); \
        return key;                                                                                        \
    }

namespace webrtc {

ORV_LIBRARY_OPTION_KEY(DelayAgnostic, "13")
ORV_LIBRARY_OPTION_KEY(ExperimentalAgc, "15")

}  // namespace webrtc

#undef ORV_LIBRARY_OPTION_KEY

namespace {

webrtc::AudioProcessing::ChannelLayout Layout(size_t channels) {
    return channels >= 2 ? webrtc::AudioProcessing::kStereo : webrtc::AudioProcessing::kMono;
}

// The time of frame `i` of a callback whose first frame is heard at `us`.
int64_t FrameUs(int64_t us, size_t i) {
    return us + static_cast<int64_t>(i) * 1000000 / CORV_WebRTCAEC::kSampleRate;
}

constexpr double kFramesPerMs = CORV_WebRTCAEC::kSampleRate / 1000.0;

// Whole blocks nearest to `us`.
int32_t RoundBlocks(int64_t us) {
    const int64_t half = CORV_WebRTCAEC::kBlockUs / 2;
    return static_cast<int32_t>(us >= 0 ? (us + half) / CORV_WebRTCAEC::kBlockUs
                                        : -((-us + half) / CORV_WebRTCAEC::kBlockUs));
}

}  // namespace

const char* ORV_AECAlignCauseName(ORV_AECAlignCause cause) {
    static constexpr const char* kNames[kAECAlignCauses] = {"start", "drift", "jump", "far end late", "overflow",
                                                                    "echo delay"};
    const auto i = static_cast<int32_t>(cause);
    return i >= 0 && i < kAECAlignCauses ? kNames[i] : "?";
}

const char* ORV_AECDescribePairing(const ORV_AECPairingCounts& p, char* out, size_t size) {
    if (!out || size == 0) return out;
    int n = std::snprintf(out, size, "%lld alignments (", static_cast<long long>(p.alignments));
    for (int i = 0; i < kAECAlignCauses && n >= 0 && static_cast<size_t>(n) < size; ++i)
        n += std::snprintf(out + n, size - static_cast<size_t>(n), "%s%s %lld", i ? ", " : "",
                           ORV_AECAlignCauseName(static_cast<ORV_AECAlignCause>(i)),
                           static_cast<long long>(p.byCause[i]));
    if (n >= 0 && static_cast<size_t>(n) < size)
        std::snprintf(out + n, size - static_cast<size_t>(n),
                      "), the speaker skipped %lld ms and paused %lld ms, %lld of %lld far-end blocks late, "
                      "%lld silent, %lld passed over, %lld echo steps followed, lead %d of %d ms",
                      static_cast<long long>(p.skippedFrames / 48), static_cast<long long>(p.gapFrames / 48),
                      static_cast<long long>(p.late),
                      static_cast<long long>(p.paired),
                      static_cast<long long>(p.silent),
                      static_cast<long long>(p.passedOver), static_cast<long long>(p.echoSteps), p.leadMs,
                      p.targetLeadMs);
    return out;
}

CORV_WebRTCAEC::CORV_WebRTCAEC()
    : frame_(std::make_unique<webrtc::AudioFrame>()),
      queue_(kQueueBlocks * kBlockFrames, 0),
      heard_(kQueueBlocks, 0),
      offsets_(kWindowBlocks, 0),
      // The far end's ring reaches back past the capture's span by the
      // longest delay looked for, and past far end queued ahead.
      farEnvelope_(static_cast<size_t>(2 * kEchoSpanMs)),
      captureEnvelope_(static_cast<size_t>(kEchoSpanMs)),
      echoFar_(static_cast<size_t>(kEchoSpanMs + kEchoMostMs - kEchoLeastMs + 2)),
      echoCapture_(static_cast<size_t>(kEchoSpanMs)) {}

CORV_WebRTCAEC::~CORV_WebRTCAEC() = default;

void CORV_WebRTCAEC::create(unsigned captureChannels, unsigned renderChannels, unsigned denoise, bool agcOn) {
    agc = agcOn;
    captureConfig = {kSampleRate, std::min<size_t>(std::max(captureChannels, 1u), 2), kBlockFrames};
    renderConfig = {kSampleRate, std::min<size_t>(std::max(renderChannels, 1u), 2), kBlockFrames};
    apm.reset();
    written_ = 0;
    partial_ = 0;
    partialHeardUs_ = 0;
    farTimed_ = false;
    farFloor_.Reset();
    captureFloor_.Reset();
    captured_ = 0;
    nextCaptureUs_ = 0;
    captureTimed_ = false;
    aligned_ = false;
    next_ = 0;
    owed_ = 0;
    lateUs_ = 0;
    windowLength_ = kFirstWindowBlocks;
    targetLeadMs_ = kAimMs;
    heldLeadMs_ = kAimMs;
    ratio_ = 1.0;
    phase_ = 0;
    movedUs_ = 0;
    readExtraUs_ = 0;
    followingRate_ = false;
    leadsKept_ = 0;
    farEnvelope_.Reset();
    captureEnvelope_.Reset();
    echoMeasuredAt_ = 0;
    echoNextLag_ = 1;
    echoMost_ = 0;
    echoKnown_ = false;
    echoDelayFrames_ = 0;
    echoLocked_ = false;
    lockedLagFrames_ = 0;
    lockedAt_ = 0;
    stepMeasuredAt_ = 0;
    stepKnown_ = false;
    stepLagFrames_ = 0;
    stepConfirmedAt_ = INT64_MIN / 2;
    pairing_ = ORV_AECPairingCounts();
    StartWindow();

    webrtc::Config config;
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    // The experimental gain controller drives a microphone volume; this one
    // only adapts digitally.
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::unique_ptr<webrtc::AudioProcessing> p(webrtc::AudioProcessing::Create(config));
    if (!p) return;
    const auto capture = Layout(captureConfig.channels);
    // The far end reaches the library mixed to one channel: with two, it
    // runs one canceller per far-end channel, one after the other.
    if (p->Initialize(kSampleRate, kSampleRate, kSampleRate, capture, capture, webrtc::AudioProcessing::kMono) !=
        webrtc::AudioProcessing::kNoError)
        return;

    p->high_pass_filter()->Enable(true);
    if (mobileMode) {
        p->echo_control_mobile()->Enable(true);
    } else {
        p->echo_cancellation()->enable_drift_compensation(false);
        p->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kLowSuppression);
        p->echo_cancellation()->enable_metrics(true);
        p->echo_cancellation()->enable_delay_logging(true);
        p->echo_cancellation()->Enable(true);
    }
    if (denoise != 0) {
        static constexpr webrtc::NoiseSuppression::Level kLevels[] = {
            webrtc::NoiseSuppression::kLow, webrtc::NoiseSuppression::kModerate, webrtc::NoiseSuppression::kHigh,
            webrtc::NoiseSuppression::kVeryHigh};
        p->noise_suppression()->set_level(kLevels[std::min(denoise - 1, 3u)]);
        p->noise_suppression()->Enable(true);
    } else {
        p->noise_suppression()->Enable(false);
    }
    if (agc) {
        p->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
        p->gain_control()->Enable(true);
    } else {
        p->gain_control()->Enable(false);
    }
    apm = std::move(p);
}

size_t CORV_WebRTCAEC::ProcessRender(const int16_t* samples, size_t frames, int64_t heardUs) {
    if (trace_) trace_->Record(ORV_AECTraceCall::render, samples, frames, renderConfig.channels, heardUs);
    if (!apm || !samples) return 0;
    if (heardUs != kUnknownTime) {
        FillGap(heardUs);
        farTimed_ = true;
    }
    const size_t channels = renderConfig.channels;
    int16_t* block = queue_.data() + static_cast<size_t>(written_ % kQueueBlocks) * kBlockFrames;
    for (size_t i = 0; i < frames; ++i) {
        if (partial_ == 0) {
            if (heardUs != kUnknownTime)
                partialHeardUs_ = FrameUs(heardUs, i);
            else
                partialHeardUs_ = written_ > 0 ? FarHeardUs(written_ - 1) + kBlockUs : 0;
        }
        int sum = 0;
        for (size_t c = 0; c < channels; ++c) sum += samples[i * channels + c];
        block[partial_] = static_cast<int16_t>(sum / static_cast<int>(channels));
        farEnvelope_.Add(std::fabs(static_cast<float>(sum)) / static_cast<float>(channels));
        if (++partial_ == kBlockFrames) {
            partial_ = 0;
            heard_[static_cast<size_t>(written_ % kQueueBlocks)] =
                farTimed_ ? written_ * kBlockUs + farFloor_.Add(partialHeardUs_ - written_ * kBlockUs)
                          : partialHeardUs_;
            ++written_;
            block = queue_.data() + static_cast<size_t>(written_ % kQueueBlocks) * kBlockFrames;
        }
    }
    return frames;
}

// The speaker ran dry when a callback's first frame is heard later than
// the frames before it end: the silence it played then is far end too.
void CORV_WebRTCAEC::FillGap(int64_t heardUs) {
    // Measured against the far end's timeline, the floor of its times: a
    // callback's time comes late by up to `kGapMs`, never early.
    if (speakerTellsSkips_ || !farTimed_ || written_ == 0) return;
    const int64_t at = written_ * static_cast<int64_t>(kBlockFrames) + static_cast<int64_t>(partial_);
    const int64_t newest = (written_ - 1) * static_cast<int64_t>(kBlockFrames);
    const int64_t gapUs = heardUs - FrameUs(FarHeardUs(written_ - 1), static_cast<size_t>(at - newest));
    if (gapUs < int64_t{kGapMs} * 1000) {
        // How late the times of callbacks without a gap come, on average:
        // the gap's callback comes as late.
        lateUs_ += (std::max<int64_t>(gapUs, 0) - lateUs_) / 16;
        return;
    }
    const int64_t frames = (gapUs - lateUs_) * kSampleRate / 1000000;
    pairing_.gapFrames += std::max<int64_t>(frames, 0);
    QueueSilence(frames);
}

void CORV_WebRTCAEC::SkipRender(size_t frames) {
    if (trace_ && frames > 0) trace_->Record(ORV_AECTraceCall::skip, nullptr, frames, 0, kUnknownTime);
    if (!apm || frames == 0 || (written_ == 0 && partial_ == 0)) return;  // nothing to keep in line yet
    const auto n = static_cast<int64_t>(std::min<size_t>(frames, kQueueBlocks * kBlockFrames));
    pairing_.skippedFrames += n;
    QueueSilence(n);
}

void CORV_WebRTCAEC::QueueSilence(int64_t frames) {
    if (frames <= 0) return;
    // Far-end blocks of the gap already handed over as silence were right.
    const int64_t gapStart = written_ + (partial_ > 0 ? 1 : 0);
    const auto known = static_cast<int32_t>(
        std::clamp<int64_t>(next_ - gapStart, 0, std::min<int64_t>(frames / kBlockFrames, windowSilent_)));
    windowSilent_ -= known;
    pairing_.silent -= known;
    // The frames of a gap, as silence, the time of each block counted on.
    while (frames > 0) {
        int16_t* block = queue_.data() + static_cast<size_t>(written_ % kQueueBlocks) * kBlockFrames;
        if (partial_ == 0) partialHeardUs_ = written_ > 0 ? FarHeardUs(written_ - 1) + kBlockUs : 0;
        const auto n = static_cast<size_t>(std::min<int64_t>(frames, static_cast<int64_t>(kBlockFrames - partial_)));
        std::memset(block + partial_, 0, n * sizeof(int16_t));
        for (size_t i = 0; i < n; ++i) farEnvelope_.Add(0);
        partial_ += n;
        frames -= static_cast<int64_t>(n);
        if (partial_ == kBlockFrames) {
            partial_ = 0;
            heard_[static_cast<size_t>(written_ % kQueueBlocks)] = partialHeardUs_;
            ++written_;
        }
    }
}

int64_t CORV_WebRTCAEC::Floor::Add(int64_t us) {
    current_ = std::min(current_, us);
    if (++seen_ >= kFloorBlocks) {
        previous_ = current_;
        current_ = INT64_MAX;
        seen_ = 0;
    }
    return std::min(previous_, current_ == INT64_MAX ? previous_ : current_);
}

int64_t CORV_WebRTCAEC::FarHeardUs(int64_t n) const {
    if (written_ == 0) return 0;
    const int64_t newest = written_ - 1;
    const int64_t oldest = std::max<int64_t>(written_ - static_cast<int64_t>(kQueueBlocks), 0);
    const int64_t known = std::clamp(n, oldest, newest);
    return heard_[static_cast<size_t>(known % kQueueBlocks)] + (n - known) * kBlockUs;
}

void CORV_WebRTCAEC::StartWindow() {
    windowBlocks_ = 0;
    windowSilent_ = 0;
    windowLeastAhead_ = INT32_MAX;
    windowLeastQueuedLeadMs_ = INT32_MAX;
    writtenAtWindow_ = written_;
    farOutInARow_ = 0;
    farOutSumUs_ = 0;
}

void CORV_WebRTCAEC::Record(ORV_AECAlignCause cause, int32_t leadMs, int32_t shift) {
    ++pairing_.alignments;
    ++pairing_.byCause[static_cast<int32_t>(cause)];
    ORV_AECAlignment a{captured_, cause, leadMs, shift};
    if (pairing_.lastCount < ORV_AECPairingCounts::kKept) {
        pairing_.last[pairing_.lastCount++] = a;
    } else {
        std::copy(pairing_.last + 1, pairing_.last + ORV_AECPairingCounts::kKept, pairing_.last);
        pairing_.last[ORV_AECPairingCounts::kKept - 1] = a;
    }
    if (log_) {
        // Formatted on the stack; the queue copies it (see SetLog).
        char line[160];
        std::snprintf(line, sizeof line,
                      "Echo canceller: far end aligned (%s): lead %d ms, shift %d blocks, capture block %lld",
                      ORV_AECAlignCauseName(cause), leadMs, shift, static_cast<long long>(captured_));
        log_->PutLogMessage(line, kLogLevel);
    }
}

void CORV_WebRTCAEC::AlignAt(int64_t heardUs, ORV_AECAlignCause cause) {
    const int64_t newest = written_ - 1;
    int64_t p = newest;
    if (farTimed_ && captureTimed_) {
        const int64_t target = heardUs + int64_t{targetLeadMs_} * 1000;
        p = newest + RoundBlocks(target - FarHeardUs(newest));
    }
    p = std::clamp(p, std::max<int64_t>(written_ - static_cast<int64_t>(kQueueBlocks), 0), newest);
    const auto shift = static_cast<int32_t>(aligned_ ? p - (next_ + owed_) : 0);
    if (aligned_ && shift > 0) pairing_.passedOver += shift;
    next_ = p;
    owed_ = 0;
    phase_ = 0;
    leadsKept_ = 0;  // the leads before are another alignment's
    aligned_ = true;
    echoLocked_ = false;  // the echo's lag is measured again
    windowLength_ = kFirstWindowBlocks;
    heldLeadMs_ = static_cast<int32_t>((FarHeardUs(p) - heardUs) / 1000);
    Record(cause, heldLeadMs_, shift);
    StartWindow();
}

void CORV_WebRTCAEC::Shift(int32_t shift, ORV_AECAlignCause cause, int32_t leadMs) {
    // An earlier far end first takes back what is owed: the library's far
    // end then goes on without a seam.
    const int32_t forgiven = shift < 0 ? std::min(owed_, -shift) : 0;
    owed_ -= forgiven;
    next_ += shift + forgiven;
    movedUs_ += shift * kBlockUs;
    lockedLagFrames_ += static_cast<double>(shift) * kBlockFrames;
    if (shift > 0) pairing_.passedOver += shift;
    heldLeadMs_ = leadMs + shift * kBlockMs;
    Record(cause, leadMs, shift);
    StartWindow();
}

// At the end of each window. The first moves the pairing to the target
// when the times of the first half second put it off. After that: when the
// library found the echo before its far end, the target and the pairing
// move later by as much; when far-end blocks kept missing their turn while
// the far end played, the target comes down to what was queued; when the
// lead strayed more than `kDriftMs` from its target (or below the least),
// the pairing moves back to it. A move to later blocks never goes past
// what was queued.
void CORV_WebRTCAEC::EndWindow() {
    const bool timed = farTimed_ && captureTimed_;
    int32_t lead = heldLeadMs_;
    if (timed && windowBlocks_ > 0) {
        auto mid = offsets_.begin() + windowBlocks_ / 2;
        std::nth_element(offsets_.begin(), mid, offsets_.begin() + windowBlocks_);
        lead = *mid / 1000;
        heldLeadMs_ = lead;
        FollowRate(*mid);
    }
    pairing_.leadMs = lead;
    const bool first = windowLength_ == kFirstWindowBlocks;
    windowLength_ = kWindowBlocks;
    const int32_t spare = std::max(windowLeastAhead_, 0);  // blocks a later pairing may take
    const auto moveTo = [&](int32_t target, ORV_AECAlignCause cause) {
        int32_t shift = RoundBlocks(int64_t{target - lead} * 1000);
        if (shift > 0) shift = std::min(shift, spare);
        if (shift == 0) return false;
        Shift(shift, cause, lead);
        return true;
    };
    const int32_t queuedLead =
        windowLeastQueuedLeadMs_ == INT32_MAX ? kAimMs : windowLeastQueuedLeadMs_ - kSafetyMs;
    bool moved = false;
    if (!timed) {
        const int32_t missing = std::max(-windowLeastAhead_, 0);
        if (windowSilent_ * 10 > windowBlocks_ && missing > 0) {
            Shift(-missing, ORV_AECAlignCause::farEndLate, lead);
            moved = true;
        }
    } else if (first) {
        if (std::abs(lead - targetLeadMs_) > kSafetyMs) moved = moveTo(targetLeadMs_, ORV_AECAlignCause::start);
    } else if (written_ - writtenAtWindow_ >= windowBlocks_ * 9 / 10 && windowSilent_ * 10 > windowBlocks_ &&
               queuedLead < targetLeadMs_) {
        // The far end kept pace (it did not stall) and still came late.
        targetLeadMs_ = std::max(kLeastLeadMs, queuedLead);
        moved = moveTo(targetLeadMs_, ORV_AECAlignCause::farEndLate);
    } else if (std::abs(lead - targetLeadMs_) > kDriftMs) {
        moved = moveTo(targetLeadMs_, ORV_AECAlignCause::drift);
    }
    pairing_.targetLeadMs = targetLeadMs_;
    if (!moved) StartWindow();
}

void CORV_WebRTCAEC::Envelope::Add(float value) {
    partial += value;
    if (++frames < kEnvelopeFrames) return;
    bins[static_cast<size_t>(count % static_cast<int64_t>(bins.size()))] = partial;
    ++count;
    partial = 0;
    frames = 0;
}

// Once a second, the capture's last envelope against the far end's: the
// echo's delay, whatever the devices' times say. When two measures in a row
// agree and put the echo out of its window behind the far end it meets, the
// far end moves so that the echo comes `kEchoAimMs` after it. An echo within
// the window stays where it is: a move costs the library what its filter
// had learnt. The target lead moves with it, so the times' own rules keep
// the pairing where the echo put it.
void CORV_WebRTCAEC::EstimateEcho() {
    const auto far = [&](int64_t i) { return echoFar_[static_cast<size_t>(i - echoFarFrom_)]; };
    const auto capture = [&](int64_t i) { return echoCapture_[static_cast<size_t>(i - echoFrom_)]; };
    const ORV_EnvelopeSpan farSpan{echoFarFrom_, echoFarTo_}, captureSpan{echoFrom_, echoTo_};
    constexpr int64_t kOverlap = kEchoEveryMs / 2;
    if (echoNextLag_ > echoMost_) {
        // A new measure: the bins in a row, the capture's last and the far
        // end's the lags looked at before them.
        const int64_t to = captureEnvelope_.count;
        if (to - echoMeasuredAt_ < kEchoEveryMs) return;
        echoMeasuredAt_ = to;
        const int64_t from = std::max(captureEnvelope_.Oldest(), to - kEchoSpanMs);
        if (to - from < kEchoEveryMs || !aligned_) return;
        // The echo from kEchoLeastMs to kEchoMostMs behind the far end the
        // next capture block meets.
        const double pairedOffset = PairedOffsetFrames();
        const auto bin = static_cast<double>(kEnvelopeFrames);
        const auto least = static_cast<int64_t>(std::floor((kEchoLeastMs * kFramesPerMs - pairedOffset) / bin));
        const auto most = static_cast<int64_t>(std::ceil((kEchoMostMs * kFramesPerMs - pairedOffset) / bin));
        echoFarFrom_ = std::max(farEnvelope_.Oldest(), from - most);
        echoFarTo_ = std::min(farEnvelope_.count, to - least);
        if (echoFarTo_ - echoFarFrom_ < kOverlap) return;
        echoFrom_ = from;
        echoTo_ = to;
        for (int64_t i = from; i < to; ++i) echoCapture_[static_cast<size_t>(i - from)] = captureEnvelope_(i);
        for (int64_t i = echoFarFrom_; i < echoFarTo_; ++i)
            echoFar_[static_cast<size_t>(i - echoFarFrom_)] = farEnvelope_(i);
        echoLeast_ = least;
        echoMost_ = most;
        echoNextLag_ = least;
        echoBestLag_ = least;
        echoBestScore_ = -2;
        return;
    }
    // The lags in parts, one a capture block: the measure costs the
    // capture's callback little each time.
    const int64_t last = std::min(echoMost_, echoNextLag_ + kEchoLagsPerBlock - 1);
    ORV_EnvelopePeak(far, farSpan, capture, captureSpan, echoFrom_, echoTo_, echoNextLag_, last, kOverlap, echoBestLag_,
                     echoBestScore_);
    echoNextLag_ = last + 1;
    if (echoNextLag_ <= echoMost_) return;
    const double score = echoBestScore_;
    const double lag = ORV_EnvelopeRefine(far, farSpan, capture, captureSpan, echoFrom_, echoTo_, echoLeast_,
                                          echoMost_, kOverlap, echoBestLag_, score);
    const double delay = lag * static_cast<double>(kEnvelopeFrames);
    // A peak at the end of the lags looked at is no peak.
    const bool sure = score >= kLeastEnvelopeCorrelation && echoBestLag_ > echoLeast_ && echoBestLag_ < echoMost_;
    const bool agreed = sure && echoKnown_ && std::fabs(delay - echoDelayFrames_) <= kEchoAgreeMs * kFramesPerMs;
    echoKnown_ = sure;
    echoDelayFrames_ = delay;
    if (!agreed) return;
    // The lag now: the pairing may have moved while the measure went on.
    const double pairedOffset = PairedOffsetFrames();
    // The step follower's finer measure, sure of the lag locked within the
    // last second, outweighs a coarse one elsewhere: speech voiced at a
    // steady pitch matches itself a period off almost as well.
    if (echoLocked_ && captureEnvelope_.count - stepConfirmedAt_ < kEchoEveryMs &&
        std::fabs(delay + pairedOffset - lockedLagFrames_) > kEchoAgreeMs * kFramesPerMs)
        return;
    // A measure that reaches back before the last step followed speaks
    // partly of the delay before it.
    if (!echoLocked_ || echoFrom_ >= lockedAt_) {
        echoLocked_ = true;
        lockedLagFrames_ = delay + pairedOffset;
    }
    const auto lagMs = static_cast<int32_t>(std::lround((delay + pairedOffset) / kFramesPerMs));
    if (lagMs >= kEchoAimMs - kEchoBelowMs && lagMs <= kEchoAimMs + kEchoAboveMs) return;
    int32_t shift = RoundBlocks(int64_t{kEchoAimMs - lagMs} * 1000);
    // Later far end only as far as it is queued.
    const int64_t paired = next_ + owed_;
    if (shift > 0) shift = static_cast<int32_t>(std::min<int64_t>(shift, std::max<int64_t>(written_ - 1 - paired, 0)));
    if (shift == 0) return;
    targetLeadMs_ += shift * kBlockMs;
    pairing_.targetLeadMs = targetLeadMs_;
    Shift(shift, ORV_AECAlignCause::echoDelay, heldLeadMs_);
}

// A step of a few ms in the echo's delay costs the library's filter about a
// second to learn again; moving the far end's read position by the step
// keeps the echo where the filter has it.
void CORV_WebRTCAEC::FollowEchoStep() {
    const int64_t to = captureEnvelope_.count;
    if (!echoLocked_ || to - stepMeasuredAt_ < kStepEveryMs) return;
    stepMeasuredAt_ = to;
    const int64_t from = std::max(captureEnvelope_.Oldest(), to - kStepSpanMs);
    // Around the delay that puts the echo where the library has it.
    const double pairedOffset = PairedOffsetFrames();
    const auto bin = static_cast<double>(kEnvelopeFrames);
    const auto known = static_cast<int64_t>(std::lround((lockedLagFrames_ - pairedOffset) / bin));
    double score = 0;
    const double lag = ORV_EnvelopeBestLag(farEnvelope_, {farEnvelope_.Oldest(), farEnvelope_.count}, captureEnvelope_,
                                           {captureEnvelope_.Oldest(), captureEnvelope_.count}, from, to,
                                           known - kStepReachMs, known + kStepReachMs, kStepSpanMs * 3 / 4, score);
    const double lagFrames = lag * bin + pairedOffset;
    const bool sure = score >= kStepLeastCorrelation && lag > static_cast<double>(known - kStepReachMs) &&
                      lag < static_cast<double>(known + kStepReachMs);
    const bool agreed =
        sure && stepKnown_ && std::fabs(lagFrames - stepLagFrames_) <= kStepAgreeMs * kFramesPerMs;
    const double before = stepLagFrames_;
    stepKnown_ = sure;
    stepLagFrames_ = lagFrames;
    if (sure && std::fabs(lagFrames - lockedLagFrames_) < kStepLeastMs * kFramesPerMs) stepConfirmedAt_ = to;
    if (!agreed) return;
    const double step = (lagFrames + before) / 2 - lockedLagFrames_;
    if (std::fabs(step) < kStepLeastMs * kFramesPerMs || std::fabs(step) > kStepMostMs * kFramesPerMs) return;
    // The echo came `step` frames later: the far end is read as much
    // earlier, which puts it back at the lag locked.
    const auto frames = static_cast<int32_t>(std::lround(step));
    phase_ -= frames;
    while (phase_ < 0) {
        phase_ += kBlockFrames;
        --next_;
    }
    while (phase_ >= kBlockFrames) {
        phase_ -= kBlockFrames;
        ++next_;
    }
    movedUs_ -= int64_t{frames} * 1000000 / kSampleRate;
    stepLagFrames_ -= frames;
    lockedAt_ = to;
    ++pairing_.echoSteps;
}

double CORV_WebRTCAEC::PairedOffsetFrames() const {
    return static_cast<double>((next_ + owed_ - captured_) * static_cast<int64_t>(kBlockFrames)) + phase_;
}

bool CORV_WebRTCAEC::ReadFarEnd() {
    const int64_t first = next_ * static_cast<int64_t>(kBlockFrames);
    const int64_t end = written_ * static_cast<int64_t>(kBlockFrames);
    const int64_t oldest = std::max<int64_t>(written_ - static_cast<int64_t>(kQueueBlocks), 0) *
                           static_cast<int64_t>(kBlockFrames);
    const size_t ring = queue_.size();
    if (ratio_ == 1.0 && phase_ == 0) {
        if (next_ >= written_ || first < oldest) return false;
        std::memcpy(frame_->data_, queue_.data() + static_cast<size_t>(first % static_cast<int64_t>(ring)),
                    kBlockFrames * sizeof(int16_t));
        return true;
    }
    // The interpolation reaches 4 frames either side.
    const double last = phase_ + (kBlockFrames - 1) * ratio_;
    if (first + static_cast<int64_t>(last) + 4 >= end || first - 4 < oldest) return false;
    const auto at = [&](int64_t k) {
        return static_cast<double>(queue_[static_cast<size_t>((first + k) % static_cast<int64_t>(ring))]);
    };
    for (size_t i = 0; i < kBlockFrames; ++i) {
        const double v = ORV_Interpolate(at, phase_ + static_cast<double>(i) * ratio_);
        frame_->data_[i] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
    return true;
}

// The lead moves as the two clocks differ: from the slope of the last
// windows' leads as read at the nominal rate and never moved, the speaker's
// clock against the microphone's, and the far end read that much faster.
void CORV_WebRTCAEC::FollowRate(int64_t leadUs) {
    if (leadsKept_ == kRateWindows) {
        std::copy(leadAt_ + 1, leadAt_ + kRateWindows, leadAt_);
        std::copy(leadUs_ + 1, leadUs_ + kRateWindows, leadUs_);
        --leadsKept_;
    }
    leadAt_[leadsKept_] = captured_;
    leadUs_[leadsKept_] = static_cast<double>(leadUs - movedUs_) - readExtraUs_;
    ++leadsKept_;
    if (leadsKept_ < kFirstRateWindows) return;
    double mx = 0, my = 0;
    for (int i = 0; i < leadsKept_; ++i) {
        mx += static_cast<double>(leadAt_[i]);
        my += leadUs_[i];
    }
    mx /= leadsKept_;
    my /= leadsKept_;
    double sxy = 0, sxx = 0;
    for (int i = 0; i < leadsKept_; ++i) {
        const double dx = static_cast<double>(leadAt_[i]) - mx;
        sxy += dx * (leadUs_[i] - my);
        sxx += dx * dx;
    }
    if (sxx <= 0) return;
    // µs of lead per µs of capture at the nominal rate: the far end's
    // blocks last 1 + slope of the microphone's.
    const double slope = sxy / sxx / kBlockUs;
    const double rate = std::clamp(1.0 / (1.0 + slope), 1.0 - kMostRatePpm * 1e-6, 1.0 + kMostRatePpm * 1e-6);
    if (!followingRate_ && std::abs(rate - 1.0) * 1e6 < kRateStepPpm) return;
    followingRate_ = true;
    ratio_ = rate;
    pairing_.farRatePpm = (ratio_ - 1.0) * 1e6;
}

void CORV_WebRTCAEC::FeedOne(bool silence) {
    webrtc::AudioFrame& f = *frame_;
    f.sample_rate_hz_ = kSampleRate;
    f.num_channels_ = 1;
    f.samples_per_channel_ = kBlockFrames;
    if (silence || !ReadFarEnd()) {
        std::memset(f.data_, 0, kBlockFrames * sizeof(int16_t));
        ++pairing_.silent;
        ++windowSilent_;
    }
    ++next_;
    // A faster far end is read faster: the read position moves on by more
    // than a block.
    phase_ += kBlockFrames * (ratio_ - 1.0);
    readExtraUs_ += kBlockUs * (ratio_ - 1.0);
    while (phase_ >= kBlockFrames) {
        phase_ -= kBlockFrames;
        ++next_;
    }
    while (phase_ < 0) {
        phase_ += kBlockFrames;
        --next_;
    }
    apm->ProcessReverseStream(&f);
}

void CORV_WebRTCAEC::FeedOwed() {
    while (owed_ > 0 && ReadFarEnd()) {
        FeedOne(false);
        --owed_;
    }
}

void CORV_WebRTCAEC::FeedFarEnd(int64_t heardUs) {
    // Nothing played since create: the far end is silent, and the library
    // passes the capture through until it hears one.
    if (written_ == 0) return;
    if (!aligned_)
        AlignAt(heardUs, ORV_AECAlignCause::start);
    else if (next_ < written_ - static_cast<int64_t>(kQueueBlocks))
        AlignAt(heardUs, ORV_AECAlignCause::overflow);
    // The far-end block paired with this capture block: after those owed.
    const int64_t paired = next_ + owed_;
    if (farTimed_ && captureTimed_) {
        const int64_t readUs = FarHeardUs(paired) + static_cast<int64_t>(phase_ * 1e6 / kSampleRate);
        const int64_t leadUs = readUs - heardUs;
        const auto leadMs = static_cast<int32_t>(leadUs / 1000);
        if (std::abs(leadMs - heldLeadMs_) > kJumpMs) {
            farOutSumUs_ += leadUs;
            if (++farOutInARow_ >= kJumpBlocks) {
                const auto mean = static_cast<int32_t>(farOutSumUs_ / farOutInARow_ / 1000);
                // Back to the target, not past the newest block queued.
                const int32_t shift = static_cast<int32_t>(
                    std::min<int64_t>(RoundBlocks(int64_t{targetLeadMs_ - mean} * 1000), written_ - 1 - paired));
                Shift(shift, ORV_AECAlignCause::jump, mean);
            }
        } else {
            farOutInARow_ = 0;
            farOutSumUs_ = 0;
        }
        offsets_[static_cast<size_t>(windowBlocks_)] =
            static_cast<int32_t>(std::clamp<int64_t>(readUs - heardUs, INT32_MIN, INT32_MAX));
        const int64_t queuedLeadMs = (FarHeardUs(written_ - 1) - heardUs) / 1000;
        windowLeastQueuedLeadMs_ = static_cast<int32_t>(
            std::min<int64_t>(windowLeastQueuedLeadMs_, std::clamp<int64_t>(queuedLeadMs, INT32_MIN, INT32_MAX)));
    }
    // Blocks queued after the one for this capture block; below 0 it is not
    // there yet.
    const int64_t ahead = written_ - 1 - (next_ + owed_);
    windowLeastAhead_ = std::min<int32_t>(
        windowLeastAhead_, static_cast<int32_t>(std::clamp<int64_t>(ahead, -kQueueBlocks, kQueueBlocks)));

    // This capture block's far end is owed too; what is queued of what is
    // owed goes to the library now, the rest as soon as it comes. Only what
    // stays owed past `kMostOwedBlocks` goes as silence: the library would
    // otherwise run out of far end and move its own alignment.
    ++owed_;
    FeedOwed();
    while (owed_ > std::max(targetLeadMs_ / kBlockMs, 1)) {
        FeedOne(true);
        --owed_;
    }
    if (owed_ > 0) ++pairing_.late;
    ++pairing_.paired;
    if (++windowBlocks_ >= windowLength_) EndWindow();
}

size_t CORV_WebRTCAEC::ProcessCapture(int16_t* samples, size_t frames, int64_t heardUs) {
    if (trace_) trace_->Record(ORV_AECTraceCall::capture, samples, frames, captureConfig.channels, heardUs);
    if (!apm || !samples) return 0;
    if (heardUs != kUnknownTime) captureTimed_ = true;
    const size_t channels = captureConfig.channels;
    const size_t blockSamples = kBlockFrames * channels;
    webrtc::AudioFrame& f = *frame_;
    size_t done = 0;
    for (; done + kBlockFrames <= frames; done += kBlockFrames) {
        const int64_t at = heardUs != kUnknownTime
                               ? captured_ * kBlockUs + captureFloor_.Add(FrameUs(heardUs, done) - captured_ * kBlockUs)
                               : nextCaptureUs_;
        FeedFarEnd(at);
        int16_t* block = samples + done * channels;
        f.sample_rate_hz_ = kSampleRate;
        f.num_channels_ = static_cast<int>(channels);
        f.samples_per_channel_ = kBlockFrames;
        std::memcpy(f.data_, block, blockSamples * sizeof(int16_t));
        for (size_t i = 0; i < kBlockFrames; ++i) {
            int sum = 0;
            for (size_t c = 0; c < channels; ++c) sum += block[i * channels + c];
            captureEnvelope_.Add(std::fabs(static_cast<float>(sum)) / static_cast<float>(channels));
        }
        apm->set_stream_delay_ms(kAimMs);
        apm->ProcessStream(&f);
        std::memcpy(block, f.data_, blockSamples * sizeof(int16_t));
        ++captured_;
        nextCaptureUs_ = at + kBlockUs;
        EstimateEcho();
        FollowEchoStep();
    }
    return done;
}

ORV_AECReport CORV_WebRTCAEC::Report() const {
    ORV_AECReport report;
    report.pairing = Pairing();
    report.streamDelayMs = streamDelayMs;
    if (!apm || !apm->echo_cancellation()->is_enabled()) return report;
    webrtc::EchoCancellation::Metrics metrics;
    float poor = 0;
    report.figures =
        apm->echo_cancellation()->GetMetrics(&metrics) == webrtc::AudioProcessing::kNoError &&
        apm->echo_cancellation()->GetDelayMetrics(&report.delayMedianMs, &report.delayStdMs, &poor) ==
            webrtc::AudioProcessing::kNoError;
    report.erleDb = metrics.echo_return_loss_enhancement.average;
    return report;
}

int64_t CORV_WebRTCAEC::NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t CORV_WebRTCAEC::CaptureHeardUs(int64_t latencyUs, int32_t estimateMs, size_t frames, uint32_t rate) {
    const int64_t latency = latencyUs >= 0 ? latencyUs : int64_t{std::max(estimateMs, 0)} * 1000;
    const int64_t length = rate ? static_cast<int64_t>(frames) * 1000000 / rate : 0;
    return NowUs() - latency - length;
}

int64_t CORV_WebRTCAEC::RenderHeardUs(int64_t latencyUs, int32_t estimateMs) {
    return NowUs() + (latencyUs >= 0 ? latencyUs : int64_t{std::max(estimateMs, 0)} * 1000);
}

int32_t CORV_WebRTCAEC::DelayFromLatencies(int64_t captureUs, int32_t captureEstimateMs, int64_t renderUs,
                                           int32_t renderEstimateMs) {
    const auto ms = [](int64_t us, int32_t estimate) {
        return us >= 0 ? static_cast<int32_t>((us + 500) / 1000) : std::max(estimate, 0);
    };
    return ms(captureUs, captureEstimateMs) + ms(renderUs, renderEstimateMs);
}
