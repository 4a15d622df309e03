// Frame denoiser with a speech probability, 480 samples (10 ms) at 48 kHz.
// Samples are floats on the 16-bit scale (-32768 to 32767).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DenoiseState DenoiseState;
typedef struct RNNModel RNNModel;

// Creates a denoiser; the model argument is accepted for compatibility and
// must be null (the built-in one).
DenoiseState* rnnoise_create(RNNModel* model);
void rnnoise_destroy(DenoiseState* state);
int rnnoise_get_frame_size(void);
// Denoises one frame from `in` into `out` (they may be the same buffer) and
// returns the probability, 0 to 1, that the frame holds speech.
float rnnoise_process_frame(DenoiseState* state, float* out, const float* in);

#ifdef __cplusplus
}
#endif
