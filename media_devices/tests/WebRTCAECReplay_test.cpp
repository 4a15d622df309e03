// Calls that went wrong on real devices, replayed through the echo
// canceller: each fixture holds every render, capture and skip call of one
// call of the devices' echo test (when it came, its frames, the time it
// told) and the echo's true delay, recorded with ORV_AECTrace. The replay
// gives the canceller the same calls in the same order with the test speech
// as the far end (silence where the speaker skipped) and its echo at that
// delay, -6 dB, and judges the echo loss over
// the echo test's window: seconds 5 to 10 of the far end.
#include "AECTrace.h"
#include "WebRTCAEC.h"

#include "AECTestSpeech.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string Fixture(const std::string& name) {
    const char* source = std::getenv("ORV_SOURCE_DIR");
    return (source ? std::string(source) + "/media_devices/tests" : std::string(".")) + "/data/" + name;
}

struct ReplayResult {
    double echoLossDb = 0;
    ORV_AECPairingCounts pairing;
};

// The trace's calls through a fresh canceller. `farClock`: the speaker's
// clock against the microphone's; its calls and times then come that much
// faster from the first render call on, and the echo follows the far end
// read at that rate. `seconds` (0: all) keeps the calls of that long from
// the first; `lastSeconds` (0: the echo test's window) judges the echo loss
// over the capture's last seconds instead.
ReplayResult Replay(const ORV_AECTraceData& trace, const std::vector<short>& speech, double farClock,
                    double seconds = 0, double lastSeconds = 0) {
    constexpr int64_t kRate = CORV_WebRTCAEC::kSampleRate;
    std::vector<ORV_AECTraceCall> calls = trace.calls;
    int64_t renderStartUs = INT64_MIN;
    for (ORV_AECTraceCall& c : calls) {
        if (c.kind == ORV_AECTraceCall::capture || farClock == 1.0) continue;
        if (renderStartUs == INT64_MIN) renderStartUs = c.callUs;
        const auto faster = [&](int64_t us) {
            return renderStartUs + static_cast<int64_t>(std::llround(static_cast<double>(us - renderStartUs) / farClock));
        };
        if (c.heardUs != CORV_WebRTCAEC::kUnknownTime) c.heardUs = faster(c.heardUs);
        c.callUs = faster(c.callUs);
    }
    std::stable_sort(calls.begin(), calls.end(),
                     [](const ORV_AECTraceCall& a, const ORV_AECTraceCall& b) { return a.callUs < b.callUs; });
    if (seconds > 0 && !calls.empty()) {
        const int64_t endUs = calls.front().callUs + static_cast<int64_t>(seconds * 1e6);
        calls.erase(std::find_if(calls.begin(), calls.end(), [&](const ORV_AECTraceCall& c) { return c.callUs > endUs; }),
                    calls.end());
    }

    // The far end as the speaker played it: the speech, and silence where it
    // skipped.
    std::vector<short> far;
    int64_t captureFrames = 0;
    size_t spoken = 0;
    for (const ORV_AECTraceCall& c : calls) {
        if (c.kind == ORV_AECTraceCall::capture) {
            captureFrames += c.frames;
        } else if (c.kind == ORV_AECTraceCall::skip) {
            far.insert(far.end(), c.frames, 0);
        } else {
            for (uint32_t i = 0; i < c.frames; ++i) far.push_back(speech[spoken++ % speech.size()]);
        }
    }
    far.resize(far.size() + 16, 0);
    // Capture frame c holds the echo of far-end frame c less the delay then.
    const auto delayAt = [&](int64_t c) {
        int64_t d = trace.delays.front().delayFrames;
        for (const ORV_AECTraceDelay& at : trace.delays)
            if (at.captureFrame <= c) d = at.delayFrames;
        return d;
    };
    std::vector<short> microphone(static_cast<size_t>(captureFrames), 0);
    for (int64_t c = 0; c < captureFrames; ++c) {
        const double x = static_cast<double>(c - delayAt(c)) * farClock;
        if (x < 4 || x + 5 >= static_cast<double>(far.size())) continue;
        const auto at = [&](int64_t k) { return static_cast<double>(far[static_cast<size_t>(k)]); };
        const double value = farClock == 1.0 ? at(static_cast<int64_t>(x)) : ORV_Interpolate(at, x);
        microphone[static_cast<size_t>(c)] = static_cast<short>(std::lround(value / 2));
    }
    std::vector<short> out(microphone);

    CORV_WebRTCAEC aec;
    // The fixtures come from this library's devices, which tell their skips.
    aec.SetSpeakerTellsSkips(true);
    aec.create(trace.captureChannels, trace.renderChannels, 0, false);
    EXPECT_NE(aec.apm, nullptr);
    const size_t renderChannels = aec.renderConfig.channels;
    const size_t captureChannels = aec.captureConfig.channels;
    std::vector<int16_t> buffer;
    int64_t rendered = 0, captured = 0;
    for (const ORV_AECTraceCall& c : calls) {
        if (c.kind == ORV_AECTraceCall::skip) {
            aec.SkipRender(c.frames);
            rendered += c.frames;
            continue;
        }
        buffer.assign(size_t{c.frames} * (c.kind == ORV_AECTraceCall::render ? renderChannels : captureChannels), 0);
        if (c.kind == ORV_AECTraceCall::render) {
            for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = far[static_cast<size_t>(rendered) + i / renderChannels];
            aec.ProcessRender(buffer.data(), c.frames, c.heardUs);
            rendered += c.frames;
        } else {
            for (size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = microphone[static_cast<size_t>(captured) + i / captureChannels];
            aec.ProcessCapture(buffer.data(), c.frames, c.heardUs);
            for (size_t i = 0; i < c.frames; ++i) out[static_cast<size_t>(captured) + i] = buffer[i * captureChannels];
            captured += c.frames;
        }
    }
    // The window as the far end's seconds 5 to 10 reach the capture, or the
    // capture's last seconds.
    const int64_t delay = delayAt(5 * kRate);
    auto from = static_cast<size_t>(std::max<int64_t>(delay + 5 * kRate, 0));
    auto to = static_cast<size_t>(std::max<int64_t>(delay + 10 * kRate, 0));
    if (lastSeconds > 0) {
        to = microphone.size();
        from = to - std::min(to, static_cast<size_t>(lastSeconds * kRate));
    }
    EXPECT_LE(to, microphone.size()) << "the trace is shorter than the window";
    ReplayResult result;
    result.echoLossDb = orv::testing::EnergyDb(microphone, from, std::min(to, microphone.size())) -
                        orv::testing::EnergyDb(out, from, std::min(to, out.size()));
    result.pairing = aec.Pairing();
    return result;
}

// The trace's callback pattern played on for `seconds`: after its first
// calls, a stretch of it where the far end was given (or skipped) as many
// frames as the capture again and again, its times continued. The stretch
// starts a second after the echo's last change of delay, so that delay holds
// throughout. `stretch`: where it starts and how long it is (capture
// seconds), and how many frames its two sides differ by.
struct Stretch {
    double fromSeconds = 0;
    double seconds = 0;
    int64_t unevenFrames = INT64_MAX;
};
ORV_AECTraceData Cycled(const ORV_AECTraceData& trace, double seconds, Stretch& stretch) {
    constexpr int64_t kRate = CORV_WebRTCAEC::kSampleRate;
    const std::vector<ORV_AECTraceCall>& calls = trace.calls;
    const int64_t startFrame = std::max<int64_t>(trace.delays.back().captureFrame, 0) + kRate;
    size_t first = 0;
    for (int64_t captured = 0; first < calls.size() && captured < startFrame; ++first)
        if (calls[first].kind == ORV_AECTraceCall::capture) captured += calls[first].frames;
    // The stretch's end where its sides differ least, the longest of those.
    size_t end = first;
    stretch = {};
    int64_t farGiven = 0, captured = 0, capturedBefore = 0;
    for (size_t i = 0; i < first; ++i)
        if (calls[i].kind == ORV_AECTraceCall::capture) capturedBefore += calls[i].frames;
    for (size_t i = first; i < calls.size(); ++i) {
        (calls[i].kind == ORV_AECTraceCall::capture ? captured : farGiven) += calls[i].frames;
        if (captured >= 3 * kRate && std::llabs(farGiven - captured) <= stretch.unevenFrames) {
            stretch.unevenFrames = std::llabs(farGiven - captured);
            end = i + 1;
        }
    }
    ORV_AECTraceData cycled = trace;
    cycled.calls.assign(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(end));
    if (end == first) return cycled;
    int64_t stretchFrames = 0;
    for (size_t i = first; i < end; ++i)
        if (calls[i].kind == ORV_AECTraceCall::capture) stretchFrames += calls[i].frames;
    // As long as the microphone's frames take: the capture keeps real time.
    const int64_t periodUs = stretchFrames * 1000000 / kRate;
    stretch.fromSeconds = static_cast<double>(capturedBefore) / kRate;
    stretch.seconds = static_cast<double>(stretchFrames) / kRate;
    const int64_t untilUs = calls.front().callUs + static_cast<int64_t>(seconds * 1e6);
    for (int64_t shiftUs = periodUs; cycled.calls.back().callUs < untilUs; shiftUs += periodUs) {
        for (size_t i = first; i < end; ++i) {
            ORV_AECTraceCall c = calls[i];
            c.callUs += shiftUs;
            if (c.heardUs != CORV_WebRTCAEC::kUnknownTime) c.heardUs += shiftUs;
            cycled.calls.push_back(c);
        }
    }
    return cycled;
}

// The recorder keeps each call as given, counts what did not fit, and finds
// the echo's delay where the audio says, a step in it included (the capture
// lost audio), from the audio alone, the silence a speaker skipped counted
// as far end.
TEST(WebRTCAECReplay, TheTraceKeepsTheCallsAndFindsTheEchoDelay) {
    const std::vector<short> speech = orv::testing::Speech();
    ASSERT_GE(speech.size(), 12u * 48000);
    constexpr int64_t kFirst = 9000, kThen = 12600, kStep = 6 * 48000;  // delays, and where it steps
    constexpr size_t kFrames = 960, kCalls = 2 * 12 * 50;
    ORV_AECTrace trace(kCalls - 3, 20);
    std::vector<int16_t> stereo(2 * kFrames), mono(kFrames);
    // Call 2: the speaker played a call's frames of silence.
    constexpr size_t kSkipCall = 2;
    const auto far = [&](int64_t f) {
        return f < int64_t{kFrames} ? speech[static_cast<size_t>(f)]
               : f < int64_t{2 * kFrames} ? short{0}
                                          : speech[static_cast<size_t>(f) - kFrames];
    };
    int64_t rendered = 0, captured = 0;
    for (size_t call = 0; call < kCalls; ++call) {
        const int64_t heard = call == 5 ? CORV_WebRTCAEC::kUnknownTime : 1000000 + static_cast<int64_t>(call) * 7;
        if (call == kSkipCall) {
            trace.Record(ORV_AECTraceCall::skip, nullptr, kFrames, 0, heard);
        } else if (call % 2 == 0) {
            for (size_t i = 0; i < kFrames; ++i) stereo[2 * i] = stereo[2 * i + 1] = speech[static_cast<size_t>(rendered) + i];
            trace.Record(ORV_AECTraceCall::render, stereo.data(), kFrames, 2, heard);
            rendered += kFrames;
        } else {
            for (size_t i = 0; i < kFrames; ++i) {
                const int64_t c = captured + static_cast<int64_t>(i);
                const int64_t f = c - (c < kStep ? kFirst : kThen);
                mono[i] = static_cast<int16_t>(f >= 0 ? far(f) / 2 : 0);
            }
            trace.Record(ORV_AECTraceCall::capture, mono.data(), kFrames, 1, heard);
            captured += kFrames;
        }
    }
    EXPECT_EQ(trace.Missed(), 3);
    char folder[] = "/tmp/orv_aec_trace_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/call.trace";
    ASSERT_TRUE(trace.Write(path));
    ORV_AECTraceData data;
    std::string why;
    ASSERT_TRUE(ORV_AECTrace::Read(path, data, &why)) << why;
    std::filesystem::remove_all(folder);
    EXPECT_EQ(data.renderChannels, 2u);
    EXPECT_EQ(data.captureChannels, 1u);
    EXPECT_EQ(data.missed, 3);
    ASSERT_EQ(data.calls.size(), trace.Calls().size());
    for (size_t i = 0; i < data.calls.size(); ++i) {
        EXPECT_EQ(data.calls[i].kind, i == kSkipCall ? ORV_AECTraceCall::skip
                                      : i % 2        ? ORV_AECTraceCall::capture
                                                     : ORV_AECTraceCall::render);
        EXPECT_EQ(data.calls[i].frames, kFrames);
        EXPECT_EQ(data.calls[i].callUs, trace.Calls()[i].callUs);
        EXPECT_EQ(data.calls[i].heardUs, trace.Calls()[i].heardUs);
    }
    EXPECT_EQ(data.calls[5].heardUs, CORV_WebRTCAEC::kUnknownTime);
    EXPECT_EQ(data.calls[kSkipCall].heardUs, CORV_WebRTCAEC::kUnknownTime);
    ASSERT_EQ(data.delays.size(), 2u);
    EXPECT_EQ(data.delays[0].captureFrame, 0);
    EXPECT_NEAR(static_cast<double>(data.delays[0].delayFrames), kFirst, 48);
    EXPECT_NEAR(static_cast<double>(data.delays[1].captureFrame), kStep, 48000);
    EXPECT_NEAR(static_cast<double>(data.delays[1].delayFrames), kThen, 48);
}

// Each fixture's call as recorded; the canceller must take 25 dB of the
// echo in every one.
TEST(WebRTCAECReplay, CancelsTheEchoOfRecordedCalls) {
    struct Case {
        const char* fixture;
        const char* how;
        bool met = true;
    };
    const Case cases[] = {
        {"aec_miniaudio_low.trace", "miniaudio back end, the lowest run as root"},
        {"aec_hal_low.trace", "HAL back end, the lowest run as root"},
        {"aec_hal_plain_user.trace", "HAL back end, the lowest run of a user without real-time priority"},
        // Its callbacks' times said the speaker paused 72 ms; the audio had
        // no pause. A canceller that believed the times queued that silence
        // and put the far end after its echo.
        {"aec_hal_false_pause.trace", "HAL back end, a pause found that was none"},
        // The echo 41 ms behind the far end it met from the start, where
        // the library hardly finds it, and the measure saw no need to move.
        {"aec_hal_early_echo.trace", "HAL back end, the echo 41 ms behind its far end"},
        // A run that went well: what the replay itself costs.
        {"aec_miniaudio_good.trace", "miniaudio back end, a good run as root"},
    };
    const std::vector<short> speech = orv::testing::Speech();
    ASSERT_GE(speech.size(), 14u * 48000);
    const bool all = std::getenv("ORV_AEC_REPLAY_ALL") != nullptr;
    for (const Case& c : cases) {
        if (!c.met && !all) continue;
        SCOPED_TRACE(c.fixture);
        ORV_AECTraceData trace;
        std::string why;
        ASSERT_TRUE(ORV_AECTrace::Read(Fixture(c.fixture), trace, &why)) << why;
        ASSERT_FALSE(trace.delays.empty()) << c.fixture << " holds no echo delay";
        const ReplayResult r = Replay(trace, speech, 1.0);
        char pairing[256];
        std::printf("%s (%s): echo loss %.1f dB, %s\n", c.fixture, c.how, r.echoLossDb,
                    ORV_AECDescribePairing(r.pairing, pairing, sizeof pairing));
        EXPECT_GE(r.echoLossDb, 25) << "the canceller leaves the echo of a recorded call";
    }
}

// A speaker whose clock runs 0.1 % fast: the far end drifts 1 ms a second
// against the microphone. The canceller follows a clock over 20 s of its
// windows, longer than a recorded call, so a recorded callback pattern plays
// on for a minute; it must take 25 dB of the echo over the last 5 s.
TEST(WebRTCAECReplay, FollowsAFastFarClockThroughARecordedPattern) {
    constexpr const char* kFixture = "aec_miniaudio_good.trace";
    constexpr double kSeconds = 60;
    const std::vector<short> speech = orv::testing::Speech();
    ORV_AECTraceData trace;
    std::string why;
    ASSERT_TRUE(ORV_AECTrace::Read(Fixture(kFixture), trace, &why)) << why;
    ASSERT_FALSE(trace.delays.empty()) << kFixture << " holds no echo delay";
    Stretch stretch;
    // Longer than the minute: the fast far end's calls end earlier.
    const ORV_AECTraceData cycled = Cycled(trace, kSeconds + 2, stretch);
    ASSERT_GE(stretch.seconds, 3) << kFixture << " holds no stretch to play on";
    ASSERT_LE(stretch.unevenFrames, int64_t{CORV_WebRTCAEC::kBlockFrames})
        << "the stretch's far end and capture differ by " << stretch.unevenFrames << " frames";
    const ReplayResult r = Replay(cycled, speech, 1.001, kSeconds, 5);
    char pairing[256];
    std::printf("%s, its %.1f s from %.1f s (sides %lld frames apart) played on for %.0f s, far clock 0.1 %% fast: "
                "echo loss %.1f dB over the last 5 s, %s\n",
                kFixture, stretch.seconds, stretch.fromSeconds, static_cast<long long>(stretch.unevenFrames), kSeconds,
                r.echoLossDb, ORV_AECDescribePairing(r.pairing, pairing, sizeof pairing));
    EXPECT_GE(r.echoLossDb, 25) << "the canceller loses the echo of a far end whose clock runs fast";
}

}  // namespace
