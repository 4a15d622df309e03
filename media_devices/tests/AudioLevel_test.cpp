// The microphone level of known signals.
#include "AudioLevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<short> Filled(std::size_t n, short value) { return std::vector<short>(n, value); }

// At 48000 samples a second a 1 kHz period is 48 samples, so 480 samples hold ten whole periods
// and the mean power is exact.
std::vector<short> Sine(double amplitude, std::size_t n) {
    std::vector<short> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<short>(std::lround(amplitude * std::sin(2 * M_PI * 1000 * double(i) / 48000)));
    return s;
}

std::vector<short> Square(std::size_t n) {
    std::vector<short> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = i % 2 ? 32767 : -32767;
    return s;
}

TEST(AudioLevel, KnownSignals) {
    struct Case {
        const char* what;
        std::vector<short> samples;
        int level;
    };
    // The expected levels fit a scale from -40 dB at 0 to 0 dB at 100, cut to a whole number. A
    // sample of 16384 is -6.02 dB, and (40 - 6.02) * 2.5 = 84.9 gives 84; the sine's RMS is its
    // peak less 3 dB.
    const Case cases[] = {
        {"480 zeros (silence)", Filled(480, 0), 0},
        {"full-scale square, just below 0 dB", Square(480), 99},
        {"1 kHz sine of 3277, -23 dBFS", Sine(3277, 480), 42},
        {"DC of 327, just below -40 dB", Filled(480, 327), 0},
        {"all -32768, 0 dB", Filled(480, -32768), 100},
        {"one sample", Filled(1, 16384), 84},
    };
    for (const Case& c : cases) EXPECT_EQ(ORV_GetAudioVolume(c.samples.data(), unsigned(c.samples.size())), c.level) << c.what;
    const short one = 1000;
    EXPECT_EQ(ORV_GetAudioVolume(nullptr, 480), 0);
    EXPECT_EQ(ORV_GetAudioVolume(&one, 0), 0);
}

}  // namespace
