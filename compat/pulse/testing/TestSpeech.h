// Speech for the audio tests: a fixed English paragraph spoken by espeak-ng,
// as signed 16-bit mono at 48 kHz, at 60 % of its level (its peaks reach
// full scale). Speech, not noise: an echo canceller is judged on what it
// meets in a call, and the far end's sender suppresses steady noise.
#pragma once

#include <string>
#include <vector>

namespace orv::testing {

// Writes the speech (raw samples) into `file`; false, with the reason in
// `why` when given, when espeak-ng or ffmpeg fails.
bool WriteSpeech(const std::string& file, std::string* why = nullptr);

// Signed 16-bit samples of a raw file (empty when it cannot be read), and
// back.
std::vector<short> ReadSamples(const std::string& file);
bool WriteSamples(const std::string& file, const std::vector<short>& samples);

}  // namespace orv::testing
