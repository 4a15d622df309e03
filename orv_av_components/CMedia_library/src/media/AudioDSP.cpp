/*
 * Cleans 16-bit audio in place with RNNoise or the SpeexDSP preprocessor and decides from speech
 * probabilities whether someone is talking. ProcessStream cuts the caller's buffer into 10 ms
 * frames and runs RNNoise first, so SpeexDSP sees its output when the two are combined. The chosen
 * detector's probability for a frame ends in updateVad, for SpeexDSP by way of updateSpeexVad,
 * which smooths it and gates it by level. Counters, window and noise floor carry over between
 * calls, so one object belongs to one continuous stream.
 */
#include "AudioDSP.h"

#include <cmath>
#include <cstring>

#include <rnnoise.h>
#include <speex/speex_preprocess.h>

namespace {
// RNNoise always works on 10 ms at 48 kHz.
constexpr unsigned kRnnoiseBlock = 480;
constexpr int kWindowMs = 310;  // a report comes with every 32nd 10 ms frame

// Limits before the cast, because converting a float outside the range of short is undefined in
// C++.
short toShort(float v) {
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return static_cast<short>(v);  // truncation toward zero
}
}  // namespace

CORV_AudioDSP::CORV_AudioDSP(ORV_DenoiseMode denoise, ORV_VADMode vad, unsigned sampleRate)
    : denoiseMode(denoise), vadMode(vad) {
    // RNNoise state is created only at 48 kHz. At other rates rnnoise stays null and ProcessStream
    // passes over its step.
    if (sampleRate == 48000 && (denoise == ORV_DENOISE_RNNOISE || vad == ORV_VAD_RNNOISE)) {
        rnnoise = rnnoise_create(nullptr);
        if (rnnoise) {
            rnnoiseFrameSize = rnnoise_get_frame_size();
            rnnoiseFrame.reset(new float[rnnoiseFrameSize]);
        }
    }
    // Below 100 Hz the division would give a frame of 0 samples, and the loop in ProcessStream
    // would never advance. At 16000 Hz a frame is 160 samples.
    if ((denoise == ORV_DENOISE_SPEEXDSP || vad == ORV_VAD_SPEEXDSP) && sampleRate >= 100) {
        speexFrameSize = static_cast<int>(sampleRate / 100);
        speex = speex_preprocess_state_init(speexFrameSize, static_cast<int>(sampleRate));
        SpeexPreprocessState* st = speex;
        if (st) {
            speexFrame.reset(new short[speexFrameSize]);
            int on = 1, off = 0;
            if (denoise == ORV_DENOISE_SPEEXDSP) {
                speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
                speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noiseSuppressDb);
                speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
                float zero = 0.0f;
                speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB_DECAY, &zero);
                speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB_LEVEL, &zero);
            }
            if (vad == ORV_VAD_SPEEXDSP)
                speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &on);
            speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
        }
    }
}

CORV_AudioDSP::~CORV_AudioDSP() {
    if (rnnoise)
        rnnoise_destroy(rnnoise);
    if (speex)
        speex_preprocess_state_destroy(speex);
}

// Mean power relative to full scale, 1073741824 being 32768 squared: a steady 16384 gives 10 *
// log10(0.25), about -6 dB. The added 1e-10 keeps the logarithm finite and puts an all-zero or
// empty frame at -100 dB.
float CORV_AudioDSP::frameEnergyDb(const short* samples, int count) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    const double mean = sum / (count < 2 ? 1 : count);
    return static_cast<float>(10.0 * std::log10(mean / 1073741824.0 + 1e-10));
}

// Hysteresis on consecutive frames: speech starts after startFrames in a row at or above
// startThreshold and ends after stopFrames in a row below stopThreshold. Call it once per 10 ms
// frame, since the window advances by 10 ms on every call.
int CORV_AudioDSP::updateVad(float p, float startThreshold, float startFrames, float stopThreshold,
                             float stopFrames) {
    bool active = false;
    if (speaking) {
        // One frame at or above stopThreshold restarts the count, so with stopFrames at 50 a pause
        // of 49 frames does not end speech.
        hangoverCount = p < stopThreshold ? hangoverCount + 1 : 0;
        if (static_cast<float>(hangoverCount) >= stopFrames) {
            speaking = false;
            onsetCount = hangoverCount = 0;
        } else {
            active = true;
        }
    } else {
        onsetCount = p >= startThreshold ? onsetCount + 1 : 0;
        if (static_cast<float>(onsetCount) >= startFrames) {
            speaking = true;
            onsetCount = hangoverCount = 0;
            active = true;
        }
    }
    // A single active frame marks the whole window as voice, so short speech is not lost between
    // reports.
    voiceInWindow = voiceInWindow || active;
    const int before = windowMs;
    windowMs += 10;
    if (before >= kWindowMs) {
        const int report = voiceInWindow ? kReportVoice : kReportSilence;
        windowMs = 0;
        voiceInWindow = false;
        return report;
    }
    return kNoReport;
}

// Smoothing delays the onset: from 0, steady probabilities of 1 give 0.4, 0.64, 0.784, so 0.75 is
// passed on the third frame and speech starts on the eighth if the level gate stays open.
int CORV_AudioDSP::updateSpeexVad(float probability, float energyDb) {
    smoothedProbability += (probability - smoothedProbability) * 0.4f;
    // The floor drops at once to a quieter frame but climbs only 0.05 dB per frame, and not while
    // speech is likely, so talking does not raise it.
    if (energyDb < noiseFloorDb)
        noiseFloorDb = energyDb;
    else if (smoothedProbability < 0.4f)
        noiseFloorDb += 0.05f;
    // Frames less than 9 dB above the floor, or below -50 dB, count as probability 0 whatever
    // SpeexDSP says. With the floor at -50, a frame needs at least -41 dB.
    const float gated = (energyDb < noiseFloorDb + 9.0f || energyDb < -50.0f) ? 0.0f : smoothedProbability;
    return updateVad(gated, 0.75f, 6.0f, 0.4f, 50.0f);
}

int CORV_AudioDSP::ProcessStream(short* samples, unsigned count) {
    int result = kNoReport;
    if (!samples)
        return result;
    if (denoiseMode == ORV_DENOISE_RNNOISE || vadMode == ORV_VAD_RNNOISE) {
        if (count % kRnnoiseBlock != 0)
            return 0;
        if (rnnoise && count >= static_cast<unsigned>(rnnoiseFrameSize)) {
            const unsigned frame = static_cast<unsigned>(rnnoiseFrameSize);
            for (unsigned start = 0; start + frame <= count; start += frame) {
                short* s = samples + start;
                float* f = rnnoiseFrame.get();
                // RNNoise takes floats on the 16-bit scale, so the samples are not divided by
                // 32768.
                for (unsigned i = 0; i < frame; ++i)
                    f[i] = s[i];
                // Works in place and returns the speech probability. When RNNoise serves only as
                // detector, the denoised floats are dropped and the samples stay as they were.
                const float p = rnnoise_process_frame(rnnoise, f, f);
                if (denoiseMode == ORV_DENOISE_RNNOISE)
                    for (unsigned i = 0; i < frame; ++i)
                        s[i] = toShort(f[i]);
                if (vadMode == ORV_VAD_RNNOISE) {
                    const int r = updateVad(p, 0.6f, 4.0f, 0.3f, 40.0f);
                    if (r != kNoReport)
                        result = r;
                }
            }
        }
    }
    if ((denoiseMode == ORV_DENOISE_SPEEXDSP || vadMode == ORV_VAD_SPEEXDSP) && speex) {
        SpeexPreprocessState* st = speex;
        const unsigned frame = static_cast<unsigned>(speexFrameSize);
        for (unsigned start = 0; start + frame <= count; start += frame) {
            short* s = samples + start;
            if (denoiseMode == ORV_DENOISE_SPEEXDSP) {
                speex_preprocess_run(st, s);
            } else {
                // The preprocessor overwrites its input, so a detector-only run works on a copy to
                // leave the caller's audio unchanged.
                std::memcpy(speexFrame.get(), s, frame * sizeof(short));
                speex_preprocess_run(st, speexFrame.get());
            }
            if (vadMode == ORV_VAD_SPEEXDSP) {
                int percent = 0;
                // The probability belongs to the frame just run, so this must follow
                // speex_preprocess_run. It comes as a percentage.
                speex_preprocess_ctl(st, SPEEX_PREPROCESS_GET_PROB, &percent);
                const int r = updateSpeexVad(static_cast<float>(percent) / 100.0f,
                                             frameEnergyDb(s, static_cast<int>(frame)));
                if (r != kNoReport)
                    result = r;
            }
        }
    }
    return result;
}
