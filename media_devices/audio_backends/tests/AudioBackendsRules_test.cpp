// The rules of the audio back ends that need no audio system: initial state,
// echo-canceller type bounds, timestamps, latency estimates, the "external"
// microphone entry, and the watchdog's stop and restart-block guards.
#include "AudioCaptureRender.h"
#include "AudioCaptureRenderWD.h"
#include "MiniAudioCaptureRender.h"
#include "WebRTCAEC.h"

#include "JVEndPoint.h"
#include "SteppedClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

namespace {

// No test here may reach an audio server, least of all the machine's own.
const bool kNoServer = setenv("PULSE_SERVER", "unix:/nonexistent/orvanta-test", 1) == 0;

TEST(AudioBackendRules, NewDevicesStartWithAgcOnAndEverythingElseOff)
{
    ASSERT_TRUE(kNoServer);
    auto endpoint = std::make_shared<CORV_JVEndPoint>();
    CORV_MiniAudioCaptureRender mini(endpoint);
    CORV_AudioCaptureRender hal(endpoint);
    for (IORV_AudioCaptureRender* d : {static_cast<IORV_AudioCaptureRender*>(&mini),
                                       static_cast<IORV_AudioCaptureRender*>(&hal)}) {
        EXPECT_FALSE(d->IsMicMuted());
        EXPECT_FALSE(d->IsSpeakerMuted());
        EXPECT_FALSE(d->IsCaptureStarted());
        EXPECT_FALSE(d->IsRenderStarted());
        EXPECT_EQ(d->GetType(), 0);
        EXPECT_EQ(d->GetMicDeviceName(), "");
        long long media = -1, play = -1;
        d->GetTimestamps(20, &media, &play);
        EXPECT_EQ(media, 0);
        EXPECT_EQ(play, 0);
        d->GetTimestamps(0, &media, &play);
        EXPECT_EQ(media, 0);
        EXPECT_EQ(play, 0);
        EXPECT_FALSE(d->GetOutputAudioSample(0, nullptr, 0, 0, 0, 0));
    }
    // The HAL device mutes through its engine, which only a start makes.
    hal.SetMicMute(true);
    EXPECT_FALSE(hal.IsMicMuted());
    mini.SetMicMute(true);
    EXPECT_TRUE(mini.IsMicMuted());
}

TEST(AudioBackendRules, SetAECTypeKeepsOnlyZeroOneAndTwo)
{
    CORV_MiniAudioCaptureRender d(std::make_shared<CORV_JVEndPoint>());
    struct Case {
        int given;
        int stored;
    };
    const Case cases[] = {{1, 1}, {3, 1}, {-1, 1}, {2, 2}, {0, 0}, {7, 0}};
    for (const Case& c : cases) {
        d.SetAECType(static_cast<unsigned>(c.given));
        EXPECT_EQ(d.GetType(), c.stored) << c.given;
    }
}

TEST(AudioBackendRules, LatencyEstimatesAreLimitedTo500Ms)
{
    EXPECT_EQ(CORV_MiniAudioCaptureRender::CaptureLatencyMs(512, 48000), 21);
    EXPECT_EQ(CORV_MiniAudioCaptureRender::CaptureLatencyMs(960, 48000), 40);
    EXPECT_EQ(CORV_MiniAudioCaptureRender::CaptureLatencyMs(960, 0), 0);
    EXPECT_EQ(CORV_MiniAudioCaptureRender::PlaybackLatencyMs(4096, 2, 16000), 500); // 512, limited
    EXPECT_EQ(CORV_MiniAudioCaptureRender::PlaybackLatencyMs(960, 3, 48000), 60);
}

// The canceller is told what the streams report; a direction that reports
// nothing yet counts with its estimate.
TEST(AudioBackendRules, CancellerDelayIsTheReportedLatenciesOrTheEstimates)
{
    struct Case {
        long long captureUs;
        int captureEstimate;
        long long renderUs;
        int renderEstimate;
        int told;
    };
    const Case cases[] = {
        {12400, 40, 31600, 60, 44}, // both reported: the estimates are ignored
        {-1, 40, 31600, 60, 72},    // capture not reported yet
        {12400, 40, -1, 60, 72},    // playback not reported yet
        {-1, 40, -1, 60, 100},      // neither: the estimates alone
        {-1, -1, -1, -1, 0},        // nothing configured
        {0, 40, 0, 60, 0},          // reported as nothing waiting
    };
    for (const Case& c : cases)
        EXPECT_EQ(CORV_WebRTCAEC::DelayFromLatencies(c.captureUs, c.captureEstimate, c.renderUs, c.renderEstimate),
                  c.told)
            << c.captureUs << " " << c.renderUs;
}

TEST(AudioBackendRules, ExternalEndsTheMicrophoneListWithinTenEntries)
{
    struct Case {
        int used;  // entries filled before it
        int count; // count before it
        int at;
        int countAfter;
    };
    const Case cases[] = {
        {1, 0, 1, 2},    // no device at all: entry 0 stays empty, "external" is selectable
        {3, 2, 3, 4},    // no default counted: two devices after entry 0
        {3, 3, 3, 4},    // default and two devices
        {10, 10, 9, 10}, // full: it takes the last entry, the count stays
        {10, 14, 9, 14}, // more devices than entries (the CoreAudio count)
    };
    for (const Case& c : cases) {
        std::string list[10];
        for (int i = 0; i < c.used; ++i)
            list[i] = "device " + std::to_string(i);
        EXPECT_EQ(CORV_AudioCaptureRenderBase::AddExternalEntry(list, c.used, c.count), c.countAfter) << c.used;
        EXPECT_EQ(list[c.at], "external") << c.used;
    }
}

TEST(AudioBackendRules, ExternalCaptureOpensNoDeviceOnEitherBackEnd)
{
    auto endpoint = std::make_shared<CORV_JVEndPoint>();
    CORV_MiniAudioCaptureRender mini(endpoint);
    CORV_AudioCaptureRender hal(endpoint);
    for (IORV_AudioCaptureRender* d : {static_cast<IORV_AudioCaptureRender*>(&mini),
                                       static_cast<IORV_AudioCaptureRender*>(&hal)}) {
        ASSERT_TRUE(d->StartCapture("external"));
        EXPECT_TRUE(d->IsCaptureStarted());
        EXPECT_EQ(d->GetMicDeviceName(), "external");
        EXPECT_EQ(d->GetMicVolume(), 0.0f);
        d->StopCapture();
        EXPECT_FALSE(d->IsCaptureStarted());
    }
}

// A device that is not the HAL device is left alone by the restart block.
class OtherDevice : public CORV_AudioCaptureRenderBase {
public:
    bool StartCapture(std::string) override { return ++starts, true; }
    void StopCapture() override {}
    bool StartRender(std::string) override { return ++starts, true; }
    void StopRender() override {}
    void GetTimestamps(unsigned, long long*, long long*) override {}
    int GetAudioMicDeviceList(std::string*) override { return 0; }
    int GetAudioSpeakerDeviceList(std::string*) override { return 0; }
    float GetMicVolume() override { return 0; }
    void SetMicVolume(float) override {}
    float GetSpeakerVolume() override { return 0; }
    void SetSpeakerVolume(float) override {}
    int starts = 0;
};

TEST(AudioBackendRules, WatchdogRestartsOnlyTheHalDevice)
{
    OtherDevice other;
    CORV_AudioCaptureRenderWD::RestartDevices(&other, true, true);
    EXPECT_EQ(other.starts, 0);
}

TEST(AudioBackendRules, WatchdogStopIsFinal)
{
    CORV_AudioCaptureRenderWD watchdog(std::make_shared<OtherDevice>());
    EXPECT_TRUE(watchdog.Run());
    EXPECT_TRUE(watchdog.Stop());
    // A later Run starts a thread that ends at its first pass.
    watchdog.Run();
    for (int i = 0; i < 100 && watchdog.IsRunning(); ++i)
        CORV_Time::Sleep(10);
    EXPECT_FALSE(watchdog.IsRunning());
}

} // namespace

namespace {

class BlockEndPoint : public CORV_JVEndPoint {
public:
    ~BlockEndPoint() override { DeInit(); }
    void PutInputAudioSample(const short* samples, unsigned frames, unsigned, unsigned, int) override
    {
        handed.assign(samples, samples + frames);
    }
    std::vector<short> handed;
};

// The miniaudio capture path, driven directly on a host-fed capture (no
// system device): whole 480-frame blocks go through the canceller, a shorter
// callback is handed over as it came, and a muted microphone hands nothing
// but still has its level measured.
TEST(AudioBackendRules, MiniaudioCapturePathProcessesWholeBlocksOnly)
{
    auto endpoint = std::make_shared<BlockEndPoint>();
    CORV_MiniAudioCaptureRender device(endpoint);
    device.SetAECType(1);
    ASSERT_TRUE(device.StartCapture("external"));
    ASSERT_TRUE(device.HasEchoCanceller());
    std::vector<short> tone(960);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<short>(8000 * std::sin(2 * M_PI * 1000 * double(i) / 48000));

    struct Case {
        unsigned frames;
        bool processed;
    };
    for (const Case& c : {Case{400, false}, Case{960, true}}) {
        SCOPED_TRACE(c.frames);
        std::vector<short> block(tone.begin(), tone.begin() + c.frames);
        device.PutInputAudioSample(block.data(), c.frames);
        ASSERT_EQ(endpoint->handed.size(), c.frames);
        const std::vector<short> original(tone.begin(), tone.begin() + c.frames);
        EXPECT_EQ(endpoint->handed == original, !c.processed);
    }
    device.SetMicMute(true);
    endpoint->handed.clear();
    std::vector<short> block(tone);
    device.PutInputAudioSample(block.data(), 960);
    EXPECT_TRUE(endpoint->handed.empty());
    EXPECT_GT(device.GetMicLevel(), 0);
    device.StopCapture();
}

} // namespace

namespace {

using orv::test::SteppedClock;

// The try times of a restart, in whole seconds of a stepped clock from
// `start`.
std::vector<long long> Seconds(const std::vector<long long>& times, long long start)
{
    std::vector<long long> out;
    for (long long t : times)
        out.push_back((t - start) / 1000);
    return out;
}

std::vector<long long> Range(long long first, long long last)
{
    std::vector<long long> out;
    for (long long s = first; s <= last; ++s)
        out.push_back(s);
    return out;
}

// A HAL device that plays while the test says so and whose playback starts
// then fail, each try noted at the time of the watchdog's clock. It touches
// no audio system.
class RefusingHalDevice : public CORV_AudioCaptureRender {
public:
    RefusingHalDevice(std::shared_ptr<CORV_JVEndPoint> endpoint, SteppedClock& clock)
        : CORV_AudioCaptureRender(std::move(endpoint)), clock(clock)
    {
    }
    ~RefusingHalDevice() override { renderStarted = false; }
    void Playing()
    {
        renderWanted = true;
        renderStarted = true;
    }
    bool StartRender(std::string) override
    {
        renderWanted = true;
        tries.push_back(clock.now);
        return false;
    }
    void StopRender() override
    {
        renderWanted = false;
        renderStarted = false;
    }
    SteppedClock& clock;
    std::vector<long long> tries;
};

// A failed restart is tried again at each pass of the watchdog, a second
// apart, ten times in all, and then left; a new change of the device starts
// the count again, while the tries of an earlier one go on and after they ran
// out, but not for a direction the host stopped.
TEST(AudioBackendRules, WatchdogTriesAFailedRestartTenTimesASecondApart)
{
    SteppedClock clock;
    auto device = std::make_shared<RefusingHalDevice>(std::make_shared<CORV_JVEndPoint>(), clock);
    device->Playing();
    CORV_AudioCaptureRenderWD watchdog(device);
    watchdog.SetClock(&clock);
    const long long start = clock.now;
    enum Host { kNothing, kStarts, kStops };
    struct Step {
        const char* what;
        Host host; // before the change
        int passes;
        std::vector<long long> tries; // the seconds of this step's tries
    };
    const Step steps[] = {
        {"a change", kNothing, 12, Range(1, 10)},
        {"the host starts it again, a change", kStarts, 4, Range(13, 16)},
        {"a change while the tries go on", kNothing, 12, Range(17, 26)},
        {"a change after the tries ran out", kNothing, 12, Range(29, 38)},
        {"the host stops it after they ran out, a change", kStops, 3, {}},
    };
    acr_devices_changed = false;
    acr_default_input_changed = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.host == kStarts)
            device->Playing();
        if (step.host == kStops)
            device->StopRender();
        const size_t before = device->tries.size();
        acr_default_output_changed = true;
        int stopped = 0;
        testing::internal::CaptureStdout(); // the restart block announces each try
        for (int i = 0; i < step.passes; ++i)
            stopped += watchdog.MediaThread() != 0;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(stopped, 0);
        EXPECT_EQ(Seconds({device->tries.begin() + before, device->tries.end()}, start), step.tries)
            << "product: seconds at which a restart was tried";
    }
    EXPECT_EQ(clock.now - start, 43 * CORV_AudioCaptureRenderWD::kPassMs) << "a pass is a second of its clock";
}

// The miniaudio device whose capture starts fail, each try noted at the time
// of its restart workers' clock. It touches no audio system.
class RefusingMiniaudioDevice : public CORV_MiniAudioCaptureRender {
public:
    RefusingMiniaudioDevice(std::shared_ptr<CORV_JVEndPoint> endpoint, SteppedClock& clock)
        : CORV_MiniAudioCaptureRender(std::move(endpoint)), clock(clock)
    {
        SetRestartClock(&clock);
        captureWanted = true; // as a start leaves it, a failed one too
    }
    // A worker that would try on for ever ends at its next try: the host
    // no longer wants the capture.
    ~RefusingMiniaudioDevice() override
    {
        closing = true;
        captureWanted = false;
        Settled(5000);
    }
    bool StartCapture(std::string) override
    {
        captureWanted = true;
        if (closing)
            captureWanted = false;
        size_t count = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            tries.push_back(clock.now);
            count = tries.size();
        }
        if (count == rerouteAt)
            RequestCaptureRestart(); // the system reroutes the device again
        return false;
    }
    void StopCapture() override { captureWanted = false; }
    std::vector<long long> Tries()
    {
        std::lock_guard<std::mutex> guard(lock);
        return tries;
    }
    // Until the restart worker has ended, for at most `ms` of real time.
    bool Settled(int ms)
    {
        for (int waited = 0; IsRestartPending(true) && waited < ms; waited += 10)
            CORV_Time::Sleep(10);
        return !IsRestartPending(true);
    }
    SteppedClock& clock;
    // The try (counted from the first) during which a new reroute comes; set
    // before the request whose worker makes it.
    size_t rerouteAt = 0;

private:
    std::atomic<bool> closing{false};
    std::mutex lock;
    std::vector<long long> tries;
};

// A rerouted device whose restart fails is tried again each second, ten
// times in all; a later reroute starts ten tries again, and so does one that
// comes while the tries go on, up to their last, with no second worker.
TEST(AudioBackendRules, MiniaudioTriesAFailedRestartTenTimesASecondApart)
{
    ASSERT_TRUE(kNoServer);
    SteppedClock clock;
    RefusingMiniaudioDevice device(std::make_shared<CORV_JVEndPoint>(), clock);
    const long long start = clock.now;
    struct Step {
        const char* what;
        size_t rerouteAt; // the try of this worker during which a reroute comes, 0: none
        std::vector<long long> tries; // the seconds of this worker's tries
    };
    const Step steps[] = {
        {"a reroute", 0, Range(1, 10)},
        {"a later reroute", 0, Range(11, 20)},
        {"another during the fourth try", 4, Range(21, 34)},
        {"another during the last try", 10, Range(35, 54)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t before = device.Tries().size();
        device.rerouteAt = step.rerouteAt ? before + step.rerouteAt : 0;
        device.RequestCaptureRestart();
        ASSERT_TRUE(device.Settled(5000)) << "product: still trying after " << device.Tries().size() << " tries";
        const std::vector<long long> tries = device.Tries();
        EXPECT_EQ(Seconds({tries.begin() + before, tries.end()}, start), step.tries)
            << "product: seconds at which a restart was tried";
    }
}

} // namespace
