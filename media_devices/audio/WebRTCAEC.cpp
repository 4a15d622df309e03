#include "WebRTCAEC.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cstring>

namespace {

webrtc::AudioProcessing::ChannelLayout Layout(size_t channels) {
    return channels >= 2 ? webrtc::AudioProcessing::kStereo : webrtc::AudioProcessing::kMono;
}

}  // namespace

CORV_WebRTCAEC::CORV_WebRTCAEC() : frame_(std::make_unique<webrtc::AudioFrame>()) {}

CORV_WebRTCAEC::~CORV_WebRTCAEC() = default;

void CORV_WebRTCAEC::create(unsigned captureChannels, unsigned renderChannels, unsigned denoise, bool agcOn) {
    agc = agcOn;
    captureConfig = {kSampleRate, std::min<size_t>(std::max(captureChannels, 1u), 2), kBlockFrames};
    renderConfig = {kSampleRate, std::min<size_t>(std::max(renderChannels, 1u), 2), kBlockFrames};
    apm.reset();

    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    // The experimental gain controller drives a microphone volume; this one
    // only adapts digitally.
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::unique_ptr<webrtc::AudioProcessing> p(webrtc::AudioProcessing::Create(config));
    if (!p) return;
    const auto capture = Layout(captureConfig.channels);
    if (p->Initialize(kSampleRate, kSampleRate, kSampleRate, capture, capture, Layout(renderConfig.channels)) !=
        webrtc::AudioProcessing::kNoError)
        return;

    p->high_pass_filter()->Enable(true);
    if (mobileMode) {
        p->echo_control_mobile()->Enable(true);
    } else {
        p->echo_cancellation()->enable_drift_compensation(false);
        p->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kLowSuppression);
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

size_t CORV_WebRTCAEC::ProcessCapture(int16_t* samples, size_t frames) { return Process(samples, frames, true); }

size_t CORV_WebRTCAEC::ProcessRender(int16_t* samples, size_t frames) { return Process(samples, frames, false); }

size_t CORV_WebRTCAEC::Process(int16_t* samples, size_t frames, bool capture) {
    if (!apm || !samples) return 0;
    const ORV_AECStreamConfig& c = capture ? captureConfig : renderConfig;
    const size_t blockSamples = c.frames * c.channels;
    webrtc::AudioFrame& f = *frame_;
    size_t done = 0;
    for (; done + c.frames <= frames; done += c.frames) {
        int16_t* block = samples + done * c.channels;
        f.sample_rate_hz_ = c.sampleRate;
        f.num_channels_ = static_cast<int>(c.channels);
        f.samples_per_channel_ = c.frames;
        std::memcpy(f.data_, block, blockSamples * sizeof(int16_t));
        if (capture) {
            apm->set_stream_delay_ms(std::max(streamDelayMs, 0));
            apm->ProcessStream(&f);
        } else {
            apm->ProcessReverseStream(&f);
        }
        std::memcpy(block, f.data_, blockSamples * sizeof(int16_t));
    }
    return done;
}

int32_t CORV_WebRTCAEC::DelayFromLatencies(int64_t captureUs, int32_t captureEstimateMs, int64_t renderUs,
                                           int32_t renderEstimateMs) {
    const auto ms = [](int64_t us, int32_t estimate) {
        return us >= 0 ? static_cast<int32_t>((us + 500) / 1000) : std::max(estimate, 0);
    };
    return ms(captureUs, captureEstimateMs) + ms(renderUs, renderEstimateMs);
}
