#include "WebRTCAEC.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstring>

// The library finds an option of its Config by a key: the address of a
// static inside an inline template, one per option type. This code is
// built with hidden symbols, so its own copy of that static has another
// address than the library's, and every option set here would be looked
// up in vain: the canceller would run without its extended filter and
// without delay-agnostic mode, and the experimental gain controller would
// stay on. So the keys of the options set here are the library's own,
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

ORV_LIBRARY_OPTION_KEY(ExtendedFilter, "14")
ORV_LIBRARY_OPTION_KEY(DelayAgnostic, "13")
ORV_LIBRARY_OPTION_KEY(ExperimentalAgc, "15")

}  // namespace webrtc

#undef ORV_LIBRARY_OPTION_KEY

namespace {

// How fast the floor of the stream delay rises towards a higher delay: over
// about five seconds of capture blocks.
constexpr double kDelayRise = 0.002;

webrtc::AudioProcessing::ChannelLayout Layout(size_t channels) {
    return channels >= 2 ? webrtc::AudioProcessing::kStereo : webrtc::AudioProcessing::kMono;
}

}  // namespace

CORV_WebRTCAEC::CORV_WebRTCAEC()
    : frame_(std::make_unique<webrtc::AudioFrame>()), queue_(kQueueBlocks * kBlockFrames, 0) {}

CORV_WebRTCAEC::~CORV_WebRTCAEC() = default;

void CORV_WebRTCAEC::create(unsigned captureChannels, unsigned renderChannels, unsigned denoise, bool agcOn) {
    agc = agcOn;
    captureConfig = {kSampleRate, std::min<size_t>(std::max(captureChannels, 1u), 2), kBlockFrames};
    renderConfig = {kSampleRate, std::min<size_t>(std::max(renderChannels, 1u), 2), kBlockFrames};
    apm.reset();
    written_ = 0;
    partial_ = 0;
    anchored_ = false;
    margin_ = kFirstMarginBlocks;
    cap_ = kMaxHeldBackBlocks;
    lateFarEndWindows_ = 0;
    delaySeen_ = false;
    delayFloor_ = 0;
    windowsSinceStart_ = 0;
    lateWindows_ = 0;
    pairing_ = {};

    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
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

size_t CORV_WebRTCAEC::ProcessRender(const int16_t* samples, size_t frames) {
    if (!apm || !samples) return 0;
    const size_t channels = renderConfig.channels;
    int16_t* block = queue_.data() + static_cast<size_t>(written_ % kQueueBlocks) * kBlockFrames;
    for (size_t i = 0; i < frames; ++i) {
        int sum = 0;
        for (size_t c = 0; c < channels; ++c) sum += samples[i * channels + c];
        block[partial_] = static_cast<int16_t>(sum / static_cast<int>(channels));
        if (++partial_ == kBlockFrames) {
            partial_ = 0;
            ++written_;
            block = queue_.data() + static_cast<size_t>(written_ % kQueueBlocks) * kBlockFrames;
        }
    }
    return frames;
}

int32_t CORV_WebRTCAEC::WantedHeldBack() const {
    const auto ms = static_cast<int32_t>(delayFloor_) - kAimMs;
    const int32_t forDelay = std::clamp<int32_t>(ms / kBlockMs, 0, kMaxDelayBlocks);
    // The callbacks' bursts ask for more, but never so much that the echo
    // could come before its far end: the far end is held back at most the
    // stream delay less `kLeastEchoMs` (at least one block).
    const int32_t mostForDelay =
        std::max((static_cast<int32_t>(delayFloor_) - kLeastEchoMs) / kBlockMs, 1);
    return std::min({std::max(forDelay, margin_), cap_, std::max(forDelay, mostForDelay)});
}

void CORV_WebRTCAEC::Anchor(int32_t heldBack) {
    const int64_t next = written_ - 1 - heldBack;
    if (anchored_ && next > next_) pairing_.passedOver += next - next_;
    next_ = next;
    heldBack_ = heldBack;
    anchored_ = true;
    lateWindows_ = 0;
    aheadWindows_ = 0;
    ++pairing_.anchors;
    pairing_.heldBackBlocks = heldBack;
    StartWindow();
}

void CORV_WebRTCAEC::StartWindow() {
    windowBlocks_ = 0;
    writtenAtWindow_ = written_;
    leastAhead_ = INT32_MAX;
    mostAhead_ = INT32_MIN;
}

// At the end of each window. The far end's callbacks come in bursts: the
// blocks queued after the paired one swing by the size of a burst (a swing
// over `kMaxSwingBlocks` is a stall). When blocks came after their turn,
// as many more are held back as they were late, and the pairing is chosen
// again: at once while the canceller is still settling or when the far end
// stalled (what it writes now plays that much later; nothing more is held
// back then), else only once it happened in `kLateWindows` windows in a row
// (a block fed as silence costs less than a canceller that starts over);
// likewise when the far end ran ahead of the pairing by more than the
// tolerance (its clock is faster, or the capture lost audio). A change of
// the stream delay alone moves nothing: the library follows the echo.
void CORV_WebRTCAEC::EndWindow() {
    // Whether the far end moves (it wrote half a window's blocks in this
    // one): choosing the pairing again helps only then.
    const bool farEndMoves = written_ - writtenAtWindow_ >= kSettleBlocks / 2;
    ++windowsSinceStart_;
    const int32_t swing = mostAhead_ - leastAhead_;
    const bool stalled = swing > kMaxSwingBlocks || leastAhead_ < -kToleranceBlocks;
    if (FarEndTooLate()) return;
    if (leastAhead_ < 0 && farEndMoves) {
        if (stalled || windowsSinceStart_ <= kSettlingWindows || ++lateWindows_ >= kLateWindows) {
            if (!stalled) margin_ = std::min(std::max(margin_, heldBack_ - leastAhead_), kMaxHeldBackBlocks);
            Anchor(WantedHeldBack());
            return;
        }
        StartWindow();
        return;
    }
    if (leastAhead_ >= 0) lateWindows_ = 0;
    // Ahead for a while: a capture that fell behind catches up, one that
    // lost audio does not.
    if (farEndMoves && leastAhead_ > heldBack_ + kToleranceBlocks) {
        if (++aheadWindows_ >= kLateWindows) {
            Anchor(WantedHeldBack());
            return;
        }
    } else {
        aheadWindows_ = 0;
    }
    StartWindow();
}

// The library tells where it finds the echo behind the far end it was
// given. Below 0 the far end comes after its echo, which the library cannot
// cancel: the streams' reported latencies were more than the echo's delay
// (the blocks held back for the callbacks' bursts count too). Then fewer
// blocks are held back from then on, so that the echo lies about half the
// aim behind its far end.
bool CORV_WebRTCAEC::FarEndTooLate() {
    if (!apm || mobileMode || heldBack_ == 0) return false;
    int median = 0, spread = 0;
    float poor = 0;
    if (apm->echo_cancellation()->GetDelayMetrics(&median, &spread, &poor) != webrtc::AudioProcessing::kNoError ||
        spread < 0 || median >= 0) {
        lateFarEndWindows_ = 0;
        return false;
    }
    if (++lateFarEndWindows_ < kTooLateWindows) return false;
    const int32_t fewer = (kAimMs / 2 - median + kBlockMs - 1) / kBlockMs;
    cap_ = std::max(heldBack_ - fewer, 0);
    margin_ = std::min(margin_, cap_);
    ++pairing_.tooLate;
    Anchor(WantedHeldBack());
    return true;
}

void CORV_WebRTCAEC::FeedFarEnd() {
    // The streams' latencies swing from one callback to the next, and a
    // capture that falls behind for a moment reports its backlog too: what
    // counts is their floor, which follows a drop at once and a rise over
    // several seconds.
    const double delay = std::max(streamDelayMs, 0);
    delayFloor_ = !delaySeen_ || delay < delayFloor_ ? delay : delayFloor_ + (delay - delayFloor_) * kDelayRise;
    delaySeen_ = true;
    // Nothing played since create: the far end is silent, and the library
    // passes the capture through until it hears one.
    if (written_ == 0) return;
    if (!anchored_) Anchor(WantedHeldBack());
    if (next_ < written_ - static_cast<int64_t>(kQueueBlocks)) Anchor(WantedHeldBack());
    // Blocks queued after the one for this capture block: it swings with
    // the callbacks' sizes and phases; below 0 the block is not there yet.
    const int64_t ahead = written_ - 1 - next_;
    const auto clamped = static_cast<int32_t>(std::clamp<int64_t>(ahead, -static_cast<int64_t>(kQueueBlocks), static_cast<int64_t>(kQueueBlocks)));
    leastAhead_ = std::min(leastAhead_, clamped);
    mostAhead_ = std::max(mostAhead_, clamped);

    webrtc::AudioFrame& f = *frame_;
    f.sample_rate_hz_ = kSampleRate;
    f.num_channels_ = 1;
    f.samples_per_channel_ = kBlockFrames;
    if (next_ >= 0 && next_ < written_) {
        std::memcpy(f.data_, queue_.data() + static_cast<size_t>(next_ % kQueueBlocks) * kBlockFrames,
                    kBlockFrames * sizeof(int16_t));
    } else {
        // Before the first block the far end was silent; past the last, its
        // block is late.
        std::memset(f.data_, 0, kBlockFrames * sizeof(int16_t));
        if (next_ >= 0) ++pairing_.silent;
    }
    ++next_;
    ++pairing_.paired;
    apm->ProcessReverseStream(&f);
    if (++windowBlocks_ >= kSettleBlocks) EndWindow();
}

size_t CORV_WebRTCAEC::ProcessCapture(int16_t* samples, size_t frames) {
    if (!apm || !samples) return 0;
    const size_t channels = captureConfig.channels;
    const size_t blockSamples = kBlockFrames * channels;
    webrtc::AudioFrame& f = *frame_;
    size_t done = 0;
    for (; done + kBlockFrames <= frames; done += kBlockFrames) {
        FeedFarEnd();
        int16_t* block = samples + done * channels;
        f.sample_rate_hz_ = kSampleRate;
        f.num_channels_ = static_cast<int>(channels);
        f.samples_per_channel_ = kBlockFrames;
        std::memcpy(f.data_, block, blockSamples * sizeof(int16_t));
        apm->set_stream_delay_ms(kAimMs);
        apm->ProcessStream(&f);
        std::memcpy(block, f.data_, blockSamples * sizeof(int16_t));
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

int32_t CORV_WebRTCAEC::DelayFromLatencies(int64_t captureUs, int32_t captureEstimateMs, int64_t renderUs,
                                           int32_t renderEstimateMs) {
    const auto ms = [](int64_t us, int32_t estimate) {
        return us >= 0 ? static_cast<int32_t>((us + 500) / 1000) : std::max(estimate, 0);
    };
    return ms(captureUs, captureEstimateMs) + ms(renderUs, renderEstimateMs);
}
