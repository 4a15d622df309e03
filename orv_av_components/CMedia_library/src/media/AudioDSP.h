// Denoising and voice-activity detection of 16-bit mono audio, reporting
// every 320 ms whether voice was present.
#pragma once

#include <memory>

enum ORV_DenoiseMode : int { ORV_DENOISE_NONE = 0, ORV_DENOISE_SPEEXDSP = 1, ORV_DENOISE_RNNOISE = 2 };
// Chosen independently of the denoiser, so RNNoise can denoise while SpeexDSP detects.
enum ORV_VADMode : int { ORV_VAD_NONE = 0, ORV_VAD_SPEEXDSP = 1, ORV_VAD_RNNOISE = 2 };

struct DenoiseState;
struct SpeexPreprocessState_;  // SpeexDSP's preprocessor state

// Owns both library states through raw pointers freed in the destructor, hence no copying. Either
// may be null, and its processing is then skipped.
class CORV_AudioDSP {
public:
    static constexpr int kReportVoice = 100;
    static constexpr int kReportSilence = 0;
    static constexpr int kNoReport = -1;

    CORV_AudioDSP(ORV_DenoiseMode denoise, ORV_VADMode vad, unsigned sampleRate);
    virtual ~CORV_AudioDSP();
    CORV_AudioDSP(const CORV_AudioDSP&) = delete;
    CORV_AudioDSP& operator=(const CORV_AudioDSP&) = delete;

    // Edits samples in place. Returns the last report completed in this call, or kNoReport when no
    // window ended.
    int ProcessStream(short* samples, unsigned count);
    int updateVad(float probability, float startThreshold, float startFrames, float stopThreshold, float stopFrames);
    int updateSpeexVad(float probability, float energyDb);
    static float frameEnergyDb(const short* samples, int count);

    // Follows each onset and end at once, without waiting for the window's report.
    bool IsSpeaking() const { return speaking; }

private:
    int denoiseMode;
    int vadMode;
    // Strongest attenuation of noise in dB, handed to SpeexDSP by address.
    int noiseSuppressDb = -25;
    bool speaking = false;
    bool voiceInWindow = false;
    int windowMs = 0;
    int onsetCount = 0;
    int hangoverCount = 0;
    int rnnoiseFrameSize = 480;
    std::unique_ptr<float[]> rnnoiseFrame;
    DenoiseState* rnnoise = nullptr;
    int speexFrameSize = 480;
    std::unique_ptr<short[]> speexFrame;
    SpeexPreprocessState_* speex = nullptr;
    float smoothedProbability = 0.0f;
    // Starting level; updateSpeexVad then adapts it to the stream.
    float noiseFloorDb = -50.0f;
};
