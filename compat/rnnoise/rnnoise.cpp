// Built on SpeexDSP's preprocessor (noise suppression and its speech
// probability) at 48 kHz.
#include "rnnoise.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <speex/speex_preprocess.h>

namespace {
constexpr int kSampleRate = 48000;
constexpr int kFrameSize = 480;
}  // namespace

// Owns the SpeexDSP state, which carries what it has learned of the noise from frame to frame, so
// each audio stream needs its own. The frame is scratch space: SpeexDSP works in place on 16-bit
// samples, while callers pass floats.
struct DenoiseState {
    SpeexPreprocessState* preprocess = nullptr;
    short frame[kFrameSize] = {};
};

extern "C" {

// Returns null for a non-null model or when an allocation fails, with nothing left behind. The
// caller releases the result with rnnoise_destroy.
DenoiseState* rnnoise_create(RNNModel* model) {
    if (model)
        return nullptr;
    auto* state = new (std::nothrow) DenoiseState;
    if (!state)
        return nullptr;
    state->preprocess = speex_preprocess_state_init(kFrameSize, kSampleRate);
    if (!state->preprocess) {
        delete state;
        return nullptr;
    }
    // The control call takes its values by pointer, hence the variables. Noise is attenuated by at
    // most 25 dB; gain control stays off so that it does not shift the level.
    int on = 1, off = 0, suppress = -25;
    speex_preprocess_ctl(state->preprocess, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(state->preprocess, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    speex_preprocess_ctl(state->preprocess, SPEEX_PREPROCESS_SET_VAD, &on);
    speex_preprocess_ctl(state->preprocess, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(state->preprocess, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    return state;
}

void rnnoise_destroy(DenoiseState* state) {
    if (!state)
        return;
    speex_preprocess_state_destroy(state->preprocess);
    delete state;
}

int rnnoise_get_frame_size(void) { return kFrameSize; }

float rnnoise_process_frame(DenoiseState* state, float* out, const float* in) {
    if (!state || !out || !in)
        return 0.0f;
    // Rounds to the nearest integer and limits the result: 40000.0 becomes 32767, where a bare
    // cast would wrap to a negative sample.
    for (int i = 0; i < kFrameSize; ++i)
        state->frame[i] = static_cast<short>(std::clamp(std::lrint(in[i]), -32768L, 32767L));
    speex_preprocess_run(state->preprocess, state->frame);
    int probability = 0;
    // Asked after the run, so the value belongs to this frame. SpeexDSP gives a percentage: 87 is
    // returned as 0.87.
    speex_preprocess_ctl(state->preprocess, SPEEX_PREPROCESS_GET_PROB, &probability);
    for (int i = 0; i < kFrameSize; ++i)
        out[i] = state->frame[i];
    return static_cast<float>(std::clamp(probability, 0, 100)) / 100.0f;
}

}  // extern "C"
