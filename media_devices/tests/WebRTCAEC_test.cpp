// The echo canceller: how create sets up the library's processor, the block
// rules, and the cancellation itself on a synthetic echo path.
#include "WebRTCAEC.h"

#include "AECTestSpeech.h"
#include "ORV_Message.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// The canceller's own switches, which the library exports.
extern "C" int WebRtcAec_extended_filter_enabled(AecCore* core);
extern "C" int WebRtcAec_delay_agnostic_enabled(AecCore* core);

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
        // The options given at creation are in force (they were looked up
        // under keys the library did not know).
        AecCore* core = aec.apm->echo_cancellation()->aec_core();
        ASSERT_NE(core, nullptr);
        EXPECT_EQ(WebRtcAec_extended_filter_enabled(core), 0);
        EXPECT_EQ(WebRtcAec_delay_agnostic_enabled(core), 1);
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

TEST(WebRTCAEC, CaptureTakesWholeBlocksAndTheFarEndWaitsForOne) {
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
        EXPECT_EQ(aec.ProcessRender(render.data(), c.frames), c.frames);
        EXPECT_EQ(aec.Pairing().queued, static_cast<int64_t>(c.frames / 480));
        EXPECT_EQ(aec.ProcessCapture(capture.data(), c.frames), c.processed);
        for (size_t i = c.processed; i < c.frames; ++i) ASSERT_EQ(capture[i], 8000) << i;
        if (c.processed) {
            EXPECT_NE(capture[c.processed - 1], 8000);
        }
    }
    // A partial far-end block is completed by the next call.
    CORV_WebRTCAEC aec;
    aec.create(1, 1, 0, false);
    std::vector<int16_t> render(300, 1000);
    aec.ProcessRender(render.data(), 300);
    EXPECT_EQ(aec.Pairing().queued, 0);
    aec.ProcessRender(render.data(), 300);
    EXPECT_EQ(aec.Pairing().queued, 1);
}

// A synthetic call through both devices. The speaker's callbacks write
// `renderBlocks` 10 ms blocks at a time, which play `renderLatencyMs` later;
// the microphone hears them again `echoMs` later at -6 dB and its callbacks
// hand over `captureBlocks` blocks at a time, `captureLatencyMs` after the
// last was heard. Every callback comes up to `jitterMs` late, and the times
// each callback tells are off by as much again, either way (the streams'
// latencies swing). The speaker may stall once (`stallAtMs`, `stallMs`):
// what it writes after that plays that much later. The far end is speech.
struct Timeline {
    const char* name;
    int renderBlocks;
    int captureBlocks;
    int jitterMs;
    int renderLatencyMs;
    int captureLatencyMs;
    int echoMs;
    int stallAtMs = -1;
    int stallMs = 0;
    int overReportedMs = 0;  // the speaker's stream reports its latency this much longer
    int captureLostAtMs = -1;  // the capture loses `captureLostMs` of audio there
    int captureLostMs = 0;
    double farClock = 1.0;     // the speaker's clock against the microphone's
    bool stallTold = false;    // the speaker tells the frames it played on through in the stall
};

struct CallResult {
    double erleDb = 0;  // over the last five seconds
    ORV_AECPairingCounts pairing;
    std::vector<short> microphone;  // what the canceller was given
    std::vector<short> out;         // and what it gave
};

// `near`, when given, is the near end's talker, heard by the microphone too;
// `log`, when given, the engine's log the canceller writes to.
CallResult RunCall(const Timeline& t, const std::vector<short>& speech, int seconds,
                   const std::vector<short>* near = nullptr, CORV_Message* log = nullptr) {
    constexpr int kRate = 48000;
    constexpr size_t kBlock = 480;
    const size_t blocks = static_cast<size_t>(seconds) * 100;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> late(0, std::max(t.jitterMs, 0));
    std::uniform_int_distribution<int> told(-t.jitterMs, t.jitterMs);
    // The speaker plays on (silence) after the last block measured.
    const size_t played = blocks + 100;
    // Speech over and over.
    std::vector<int16_t> far(played * kBlock, 0);
    for (size_t i = 0; i < far.size() && !speech.empty(); ++i) far[i] = speech[i % speech.size()];
    const auto stalled = [&](double ms) { return t.stallAtMs >= 0 && ms >= t.stallAtMs; };
    // When far-end block `b` is heard (ms on the microphone's clock): its
    // blocks last 10 ms of the speaker's clock.
    const auto farHeardMs = [&](size_t b) {
        const double written = static_cast<double>(b / t.renderBlocks * t.renderBlocks) * 10 / t.farClock;
        return static_cast<double>(b) * 10 / t.farClock + t.renderLatencyMs + (stalled(written) ? t.stallMs : 0);
    };
    // What the speaker plays, and so what the microphone hears; the capture
    // may lose a stretch, after which it hands over later audio.
    const size_t lostFrames = t.captureLostAtMs >= 0 ? static_cast<size_t>(t.captureLostMs) * 48 : 0;
    std::vector<int16_t> heard(blocks * kBlock + lostFrames + 2 * kRate, 0);
    if (t.farClock == 1.0) {
        for (size_t b = 0; b < played; ++b) {
            const auto at0 = static_cast<size_t>(std::lround((farHeardMs(b) + t.echoMs) * 48));
            for (size_t i = 0; i < kBlock && at0 + i < heard.size(); ++i)
                heard[at0 + i] = static_cast<int16_t>(far[b * kBlock + i] / 2);
        }
    } else {
        // The speaker's samples as the microphone's clock meets them.
        for (size_t j = 0; j < heard.size(); ++j) {
            const double x = (static_cast<double>(j) / 48 - t.renderLatencyMs - t.echoMs) * 48 * t.farClock;
            if (x < 4) continue;
            if (x + 5 >= static_cast<double>(far.size())) break;
            const auto at = [&](int64_t k) { return static_cast<double>(far[static_cast<size_t>(k)]); };
            heard[j] = static_cast<int16_t>(std::lround(ORV_Interpolate(at, x) / 2));
        }
    }
    if (near)
        for (size_t i = 0; i < std::min(near->size(), heard.size()); ++i)
            heard[i] = static_cast<int16_t>(std::clamp(heard[i] + (*near)[i], -32768, 32767));
    // Capture block `c` holds what was heard from `captureStartMs(c)` on.
    const auto captureStartMs = [&](size_t c) {
        const long long ms = static_cast<long long>(c) * 10;
        return t.captureLostAtMs >= 0 && ms >= t.captureLostAtMs ? ms + t.captureLostMs : ms;
    };
    std::vector<int16_t> microphone(blocks * kBlock, 0);
    for (size_t c = 0; c < blocks; ++c)
        std::copy_n(heard.begin() + captureStartMs(c) * 48, kBlock, microphone.begin() + c * kBlock);
    std::vector<int16_t> out(microphone);

    CORV_WebRTCAEC aec;
    aec.SetLog(log);
    aec.create(1, 2, 0, false);
    EXPECT_NE(aec.apm, nullptr);
    std::vector<int16_t> stereo(kBlock * 2 * static_cast<size_t>(t.renderBlocks));
    size_t rendered = 0, captured = 0;
    bool skipTold = false;
    constexpr int64_t kEpochUs = 1000000000;  // the clock does not start at 0
    while (captured < blocks) {
        // Each callback writes its blocks ahead of when they play.
        const double renderAt = farHeardMs(rendered) - t.renderLatencyMs + late(random);
        const double captureAt = static_cast<double>(captureStartMs(captured + t.captureBlocks - 1) + 10) +
                                 t.captureLatencyMs + late(random);
        if (rendered < played && renderAt <= captureAt) {
            const size_t n = std::min<size_t>(t.renderBlocks, played - rendered);
            if (t.stallTold && !skipTold && stalled(static_cast<double>(rendered) * 10 / t.farClock)) {
                aec.SkipRender(static_cast<size_t>(t.stallMs) * 48);
                skipTold = true;
            }
            for (size_t i = 0; i < n * kBlock; ++i) stereo[2 * i] = stereo[2 * i + 1] = far[rendered * kBlock + i];
            const double toldMs = farHeardMs(rendered) + t.overReportedMs + told(random);
            aec.ProcessRender(stereo.data(), n * kBlock, kEpochUs + static_cast<int64_t>(toldMs * 1000));
            rendered += n;
        } else {
            const size_t n = std::min<size_t>(t.captureBlocks, blocks - captured);
            const double toldMs = static_cast<double>(captureStartMs(captured)) + told(random);
            aec.ProcessCapture(out.data() + captured * kBlock, n * kBlock, kEpochUs + static_cast<int64_t>(toldMs * 1000));
            captured += n;
        }
    }
    double echo = 0, left = 0;
    for (size_t i = (blocks - 500) * kBlock; i < blocks * kBlock; ++i) {
        echo += double(microphone[i]) * microphone[i];
        left += double(out[i]) * out[i];
    }
    return {10 * std::log10(echo / std::max(left, 1.0)), aec.Pairing(), std::move(microphone), std::move(out)};
}

int64_t Alignments(const ORV_AECPairingCounts& p, ORV_AECAlignCause cause) {
    return p.byCause[static_cast<int>(cause)];
}

using orv::testing::Speech;

// Callbacks of any size, late by up to 8 ms and telling times off by as
// much, a speaker that stalls, a capture that loses audio, a latency
// reported too long or too short, a speaker whose clock runs fast: the far
// end meets the echo it caused, and the alignment moves only for the stall,
// the loss, the error and the drift.
TEST(WebRTCAEC, CancelsTheEchoWhateverTheCallbacksSizesAndTimes) {
    using Cause = ORV_AECAlignCause;
    struct Case {
        Timeline t;
        Cause moved;         // the cause expected to move it once at least
        int64_t mostMoves;   // alignments after the start, at most
        int seconds = 14;
        double farRatePpm = 0;  // the speaker's clock as it should be followed
        double leastDb = 40;
    };
    const Case cases[] = {
        {{"one block each, on time", 1, 1, 0, 20, 10, 25}, Cause::start, 0},
        {{"two blocks each (the miniaudio device)", 2, 2, 6, 60, 20, 25}, Cause::start, 0},
        {{"six blocks to two", 6, 2, 8, 60, 10, 25}, Cause::start, 0},
        {{"two blocks to six", 2, 6, 8, 40, 10, 25}, Cause::start, 0},
        {{"long latencies", 2, 2, 8, 150, 60, 25}, Cause::start, 0},
        // The silence it played is far end too: nothing moves.
        {{"a 300 ms speaker stall", 2, 2, 6, 60, 20, 25, 6000, 300}, Cause::start, 0},
        {{"a 300 ms speaker stall it tells", 2, 2, 6, 60, 20, 25, 6000, 300, 0, -1, 0, 1.0, true}, Cause::start, 0},
        {{"a capture that lost 200 ms", 2, 2, 6, 60, 20, 25, -1, 0, 0, 5000, 200}, Cause::jump, 2},
        {{"a speaker latency reported 120 ms too long", 2, 2, 6, 20, 10, 5, -1, 0, 120}, Cause::echoDelay, 3, 30},
        // The times alone would pair it 40 ms too early: the echo came
        // 105 ms after the far end it met, past the library's reach.
        {{"a speaker latency reported 40 ms too short", 2, 2, 6, 60, 20, 25, -1, 0, -40}, Cause::echoDelay, 1},
        // Followed by reading the far end faster, with no move; the goal is
        // 25 dB.
        {{"a speaker clock 0.1 % fast for a minute", 2, 2, 6, 60, 20, 25, -1, 0, 0, -1, 0, 1.001},
         Cause::start, 0, 60, 1000, 30},
    };
    const std::vector<short> speech = Speech();
    ASSERT_GE(speech.size(), 14u * 48000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t.name);
        const CallResult r = RunCall(c.t, speech, c.seconds);
        EXPECT_GE(r.erleDb, c.leastDb);
        EXPECT_NEAR(r.pairing.farRatePpm, c.farRatePpm, 100) << "the speaker's clock followed wrong";
        EXPECT_GE(Alignments(r.pairing, c.moved), 1);
        EXPECT_GE(Alignments(r.pairing, Cause::start), 1);
        EXPECT_LE(r.pairing.alignments - Alignments(r.pairing, Cause::start), c.mostMoves);
        if (c.t.stallAtMs < 0 && c.t.overReportedMs == 0 && c.t.captureLostAtMs < 0) {
            // Late callbacks move nothing: no far-end block misses its turn.
            EXPECT_LE(r.pairing.silent, 1);
        }
        EXPECT_EQ(r.pairing.paired, c.seconds * 100);
        // A stall told is filled as told, one not told as the times show.
        EXPECT_EQ(r.pairing.skippedFrames / 48, c.t.stallTold ? c.t.stallMs : 0) << "the speaker's skip taken wrong";
        EXPECT_NEAR(r.pairing.gapFrames / 48, c.t.stallTold ? 0 : c.t.stallMs, 10) << "the speaker's gap filled wrong";
        char pairing[256];
        std::printf("%s: echo loss %.1f dB, %s, far clock followed at %+.0f ppm\n", c.t.name, r.erleDb,
                    ORV_AECDescribePairing(r.pairing, pairing, sizeof pairing), r.pairing.farRatePpm);
        for (int i = 0; i < r.pairing.lastCount; ++i) {
            const ORV_AECAlignment& a = r.pairing.last[i];
            std::printf("  at %.2f s: %s, lead %d ms, moved %d blocks\n", a.captureBlock / 100.0,
                        ORV_AECAlignCauseName(a.cause), a.leadMs, a.shiftBlocks);
        }
    }
}

// Every move of the alignment puts one line in the engine's log, in the
// order of the moves, with its cause, the lead that moved it and the shift:
// the lines name each cause as often as the canceller counted it, and the
// last lines are the moves it kept, one for one.
TEST(WebRTCAEC, LogsEachMoveOfTheAlignmentWithItsCause) {
    using Cause = ORV_AECAlignCause;
    struct Case {
        Timeline t;
        Cause moved;  // a cause the call moves it for, besides the start
    };
    const Case cases[] = {
        {{"a capture that lost 200 ms", 2, 2, 6, 60, 20, 25, -1, 0, 0, 5000, 200}, Cause::jump},
        {{"a speaker latency reported 40 ms too short", 2, 2, 6, 60, 20, 25, -1, 0, -40}, Cause::echoDelay},
    };
    const std::vector<short> speech = Speech();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t.name);
        CORV_Message log;
        const ORV_AECPairingCounts p = RunCall(c.t, speech, 14, nullptr, &log).pairing;
        std::vector<std::string> lines;
        for (std::string line; log.GetLogMessage(line);) lines.push_back(line);
        ASSERT_GE(Alignments(p, c.moved), 1) << "the call no longer moves the alignment for "
                                             << ORV_AECAlignCauseName(c.moved);
        ASSERT_LE(p.alignments, static_cast<int64_t>(CORV_Message::kMaxWaiting)) << "more moves than the log keeps";
        ASSERT_EQ(static_cast<int64_t>(lines.size()), p.alignments) << "not one log line per move";
        for (int i = 0; i < kAECAlignCauses; ++i) {
            const std::string cause = std::string("(") + ORV_AECAlignCauseName(static_cast<Cause>(i)) + ")";
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.find(cause) != std::string::npos; }),
                      p.byCause[i])
                << "lines naming " << cause;
        }
        const size_t first = lines.size() - static_cast<size_t>(p.lastCount);
        for (int i = 0; i < p.lastCount; ++i) {
            const ORV_AECAlignment& a = p.last[i];
            char expected[160];
            std::snprintf(expected, sizeof expected,
                          "Echo canceller: far end aligned (%s): lead %d ms, shift %d blocks, capture block %lld",
                          ORV_AECAlignCauseName(a.cause), a.leadMs, a.shiftBlocks,
                          static_cast<long long>(a.captureBlock));
            EXPECT_EQ(lines[first + static_cast<size_t>(i)], expected) << "move " << i << " of those kept";
        }
    }
}

// The call of the devices' echo test on a perfect machine: the far end
// talks alone (0 to 10 s), both talk (10 to 14 s, the near end a 700 Hz
// tone), the near end alone (14 to 18 s), the echo a steady 25 ms at -6 dB.
// What the canceller takes here is what the devices' test compares with.
TEST(WebRTCAEC, OnASteadyEchoTheNearTalkerKeepsItsLevel) {
    std::vector<short> speech = Speech();
    ASSERT_GE(speech.size(), 14u * 48000);
    speech.resize(14 * 48000);
    speech.resize(20 * 48000, 0);  // then the far end is silent
    std::vector<short> near(18 * 48000, 0);
    for (size_t i = 10 * 48000; i < near.size(); ++i)
        near[i] = static_cast<short>(std::lround(6000 * std::sin(2 * M_PI * 700 * double(i) / 48000)));
    const CallResult r = RunCall({"steady", 1, 1, 0, 10, 0, 25}, speech, 18, &near);
    const double echoLoss = orv::testing::EnergyDb(r.microphone, 5 * 48000, 10 * 48000) -
                            orv::testing::EnergyDb(r.out, 5 * 48000, 10 * 48000);
    const double nearIn = orv::testing::MedianToneDb(r.microphone, 15, 17.5, 700);
    const double nearAlone = orv::testing::MedianToneDb(r.out, 15, 17.5, 700);
    const double doubleTalk = orv::testing::MedianToneDb(r.out, 11, 13.5, 700);
    std::printf("steady echo: echo loss %.1f dB, near end %.1f dB below the microphone alone, %.1f dB lower in "
                "double talk\n",
                echoLoss, nearIn - nearAlone, nearAlone - doubleTalk);
    EXPECT_GE(echoLoss, 35);
    EXPECT_LT(nearIn - nearAlone, 1);
    EXPECT_LT(nearAlone - doubleTalk, 6);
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
