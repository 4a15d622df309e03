// The echo canceller: how create sets up the library's processor, the block
// rules, and the cancellation itself on a synthetic echo path.
#include "WebRTCAEC.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Level = webrtc::NoiseSuppression::Level;

TEST(WebRTCAEC, StartsWithoutProcessorAndUnknownDelay) {
    CORV_WebRTCAEC aec;
    EXPECT_EQ(aec.apm, nullptr);
    EXPECT_TRUE(aec.agc);
    EXPECT_FALSE(aec.mobileMode);
    EXPECT_EQ(aec.streamDelayMs, -1);
    EXPECT_EQ(aec.captureConfig.sampleRate, 0);
    std::vector<int16_t> block(480, 100);
    EXPECT_EQ(aec.ProcessCapture(block.data(), 480), 0u);
    EXPECT_EQ(block[0], 100);
}

TEST(WebRTCAEC, CreateSetsTheProcessorUp) {
    struct Case {
        unsigned denoise;
        bool agc;
        bool suppression;
        Level level;
    };
    const Case cases[] = {
        {0, true, false, Level::kModerate},  // off; the level stays the library's default
        {1, false, true, Level::kLow},
        {2, true, true, Level::kModerate},
        {3, true, true, Level::kHigh},
        {4, true, true, Level::kVeryHigh},
        {7, true, true, Level::kVeryHigh},
        {static_cast<unsigned>(-1), true, true, Level::kVeryHigh},  // a negative setting taken unsigned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.denoise);
        CORV_WebRTCAEC aec;
        aec.create(1, 2, c.denoise, c.agc);
        ASSERT_NE(aec.apm, nullptr);
        EXPECT_EQ(aec.agc, c.agc);
        EXPECT_EQ(aec.captureConfig.sampleRate, 48000);
        EXPECT_EQ(aec.captureConfig.channels, 1u);
        EXPECT_EQ(aec.captureConfig.frames, 480u);
        EXPECT_EQ(aec.renderConfig.channels, 2u);
        EXPECT_EQ(aec.renderConfig.frames, 480u);
        EXPECT_TRUE(aec.apm->high_pass_filter()->is_enabled());
        EXPECT_TRUE(aec.apm->echo_cancellation()->is_enabled());
        EXPECT_FALSE(aec.apm->echo_control_mobile()->is_enabled());
        EXPECT_EQ(aec.apm->noise_suppression()->is_enabled(), c.suppression);
        EXPECT_EQ(aec.apm->noise_suppression()->level(), c.level);
        EXPECT_EQ(aec.apm->gain_control()->is_enabled(), c.agc);
    }
}

TEST(WebRTCAEC, CreatingAgainReplacesTheProcessor) {
    CORV_WebRTCAEC aec;
    aec.create(1, 2, 0, true);
    aec.create(1, 1, 3, false);
    ASSERT_NE(aec.apm, nullptr);
    EXPECT_EQ(aec.renderConfig.channels, 1u);
    EXPECT_TRUE(aec.apm->noise_suppression()->is_enabled());
    EXPECT_FALSE(aec.apm->gain_control()->is_enabled());
}

TEST(WebRTCAEC, OnlyWholeBlocksAreProcessed) {
    // A constant the high-pass filter takes out, so a processed frame shows.
    struct Case {
        size_t frames;
        size_t processed;
    };
    for (const Case c : {Case{959, 480}, Case{960, 960}, Case{400, 0}, Case{1440, 1440}}) {
        SCOPED_TRACE(c.frames);
        CORV_WebRTCAEC aec;
        aec.create(1, 2, 0, false);
        std::vector<int16_t> capture(c.frames, 8000);
        std::vector<int16_t> render(c.frames * 2, 8000);
        EXPECT_EQ(aec.ProcessRender(render.data(), c.frames), c.processed);
        EXPECT_EQ(aec.ProcessCapture(capture.data(), c.frames), c.processed);
        for (size_t i = c.processed; i < c.frames; ++i) ASSERT_EQ(capture[i], 8000) << i;
        if (c.processed) {
            EXPECT_NE(capture[c.processed - 1], 8000);
        }
    }
}

// Ten seconds of far-end noise played and heard again 25 ms later at -6 dB;
// the canceller's output power against the echo's over seconds 5 to 10.
double EchoReturnLossEnhancementDb(unsigned renderChannels) {
    CORV_WebRTCAEC aec;
    aec.create(1, renderChannels, 0, false);
    EXPECT_NE(aec.apm, nullptr);
    aec.streamDelayMs = 0;  // as the HAL engine leaves it
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-8000, 8000);
    const size_t delay = 48 * 25;
    std::vector<int16_t> far(48000 * 10);
    for (auto& s : far) s = static_cast<int16_t>(noise(random));
    double echoPower = 0, outPower = 0;
    std::vector<int16_t> render(480 * renderChannels), capture(480);
    for (size_t block = 0; block < far.size() / 480; ++block) {
        for (size_t i = 0; i < 480; ++i)
            for (unsigned c = 0; c < renderChannels; ++c) render[i * renderChannels + c] = far[block * 480 + i];
        aec.ProcessRender(render.data(), 480);
        for (size_t i = 0; i < 480; ++i) {
            const size_t t = block * 480 + i;
            capture[i] = static_cast<int16_t>(t >= delay ? far[t - delay] / 2 : 0);
        }
        const bool measured = block >= 500;
        if (measured)
            for (int16_t s : capture) echoPower += double(s) * s;
        aec.ProcessCapture(capture.data(), 480);
        if (measured)
            for (int16_t s : capture) outPower += double(s) * s;
    }
    return 10 * std::log10(echoPower / std::max(outPower, 1.0));
}

TEST(WebRTCAEC, CancelsAnEchoOfTheFarEnd) {
    EXPECT_GE(EchoReturnLossEnhancementDb(2), 15.0);  // the miniaudio device's set-up
    EXPECT_GE(EchoReturnLossEnhancementDb(1), 15.0);  // the HAL engine's
}

// Level in dBFS of a 1 kHz near-end tone of `amplitude` alone, over seconds
// 1 to 3, through the canceller (or not).
double NearEndLevel(bool cancel, double amplitude, bool agc) {
    CORV_WebRTCAEC aec;
    aec.create(1, 2, 0, agc);
    std::vector<int16_t> render(960, 0), capture(480);
    double power = 0;
    size_t n = 0;
    for (size_t block = 0; block < 300; ++block) {
        if (cancel) aec.ProcessRender(render.data(), 480);
        for (size_t i = 0; i < 480; ++i)
            capture[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 1000 * double(block * 480 + i) / 48000));
        if (cancel) aec.ProcessCapture(capture.data(), 480);
        if (block < 100) continue;
        for (int16_t s : capture) power += double(s) * s;
        n += 480;
    }
    return 10 * std::log10(power / n / (32768.0 * 32768.0));
}

TEST(WebRTCAEC, NearEndSpeechAloneKeepsItsLevel) {
    EXPECT_GT(NearEndLevel(true, 6000, false), NearEndLevel(false, 6000, false) - 6.0);
}

// The gain controller (the library's adaptive digital one) lifts a quiet
// talker only when asked for.
TEST(WebRTCAEC, GainControlLiftsAQuietTalkerOnlyWhenOn) {
    const double input = NearEndLevel(false, 300, false);
    EXPECT_NEAR(NearEndLevel(true, 300, false), input, 0.5);
    EXPECT_GT(NearEndLevel(true, 300, true), input + 2.0);
}

}  // namespace
