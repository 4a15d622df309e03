// Speech for the audio tests, and its measures. The speech: a fixed English
// paragraph spoken by espeak-ng,
// as signed 16-bit mono at 48 kHz, at 60 % of its level (its peaks reach
// full scale). Speech, not noise: an echo canceller is judged on what it
// meets in a call, and the far end's sender suppresses steady noise.
#pragma once

#include <cstddef>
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

// Measures of 48 kHz samples: the mean power of [from, to) in dB; the level
// in dB of its `hz` component (Goertzel); and the median of that level over
// the 100 ms stretches of seconds [from, to), the level a listener hears
// most of the time.
double EnergyDb(const std::vector<short>& samples, std::size_t from, std::size_t to);
double ToneDb(const std::vector<short>& samples, std::size_t from, std::size_t to, double hz);
double MedianToneDb(const std::vector<short>& samples, double from, double to, double hz);

}  // namespace orv::testing
