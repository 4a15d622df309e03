// Both audio back ends against a PulseAudio daemon of the test's own: lists
// against the server, volumes as pactl's percent, a tone from a microphone
// source into the endpoint, the block rule of the HAL device at 44.1 kHz,
// following the default source when it goes away, and the watchdog.
#include "AECTrace.h"
#include "AudioCaptureRender.h"
#include "AudioCaptureRenderWD.h"
#include "CoreAudioTesting.h"
#include "MiniAudioCaptureRender.h"

#include "JVEndPoint.h"
#include "PulseDaemonTest.h"
#include "PulseStream.h"
#include "RigRealtime.h"
#include "TestSpeech.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using orv::testing::PulseDaemon;

// An endpoint that keeps what the device hands it.
class RecordingEndPoint : public CORV_JVEndPoint {
public:
    ~RecordingEndPoint() override { DeInit(); }
    void PutInputAudioSample(const short* samples, unsigned frames, unsigned channels, unsigned rate,
                             int format) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        blocks.push_back(frames);
        this->rate = rate;
        this->channels = channels;
        this->format = format;
        received.insert(received.end(), samples, samples + size_t{frames} * channels);
        policy = sched_getscheduler(0); // on the device's capture thread
    }
    size_t Received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }
    std::mutex mutex;
    std::vector<unsigned> blocks;
    std::vector<short> received;
    unsigned rate = 0;
    unsigned channels = 0;
    int format = 0;
    std::atomic<int> policy{-1};
};

// Speakers Speaker_1 (default), Speaker_2 and a DisplayPort one; feeders whose
// monitors carry the microphones Mic_1 (default), Mic_2 and Mic_44k.
std::vector<std::string> Script()
{
    return {
        "load-module module-null-sink sink_name=spk1 sink_properties=device.description=Speaker_1",
        "load-module module-null-sink sink_name=spk2 sink_properties=device.description=Speaker_2",
        "load-module module-null-sink sink_name=dp sink_properties=device.description=DisplayPort_Out",
        "load-module module-null-sink sink_name=feed1 sink_properties=device.description=Feeder_1",
        "load-module module-null-sink sink_name=feed2 sink_properties=device.description=Feeder_2",
        "load-module module-remap-source source_name=m1 master=feed1.monitor channels=1 "
        "source_properties=device.description=Mic_1",
        "load-module module-remap-source source_name=m2 master=feed2.monitor channels=1 "
        "source_properties=device.description=Mic_2",
        "load-module module-remap-source source_name=m44 master=feed1.monitor channels=1 rate=44100 "
        "source_properties=device.description=Mic_44k",
        "set-default-sink spk1",
        "set-default-source m1",
    };
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (done())
            return true;
        CORV_Time::Sleep(20);
    }
    return done();
}

class AudioBackendsPulseTest : public orv::testing::PulseDaemonTest {
protected:
    static void SetUpTestSuite() { StartDaemon(Script()); }

    void SetUp() override
    {
        PulseDaemonTest::SetUp();
        endpoint = std::make_shared<RecordingEndPoint>();
    }

    // pactl's volume of a source or sink in percent; -1 when unreadable.
    static int Percent(bool source, const std::string& name)
    {
        const std::string out = daemon->Pactl({source ? "get-source-volume" : "get-sink-volume", name});
        const auto pct = out.find('%');
        if (pct == std::string::npos)
            return -1;
        auto start = out.find_last_of(" /", pct - 1);
        return std::atoi(out.substr(start + 1, pct - start - 1).c_str());
    }

    std::unique_ptr<IORV_AudioCaptureRender> Device(bool miniaudio)
    {
        if (miniaudio)
            return std::make_unique<CORV_MiniAudioCaptureRender>(endpoint);
        return std::make_unique<CORV_AudioCaptureRender>(endpoint);
    }

    std::shared_ptr<RecordingEndPoint> endpoint;
};

std::vector<std::string> Entries(const std::string* list, int count)
{
    return std::vector<std::string>(list, list + count);
}

TEST_F(AudioBackendsPulseTest, MiniaudioListsNameTheDefaultTwiceAndLeaveMonitorsOut)
{
    ASSERT_EQ(daemon->Pactl({"get-default-source"}), "m1\n");
    CORV_MiniAudioCaptureRender device(endpoint);
    std::string mics[10];
    const int micCount = device.GetAudioMicDeviceList(mics);
    EXPECT_EQ(Entries(mics, micCount),
              (std::vector<std::string>{"default - Mic_1", "Mic_1", "Mic_2", "Mic_44k", "external"}));
    std::string speakers[10];
    const int speakerCount = device.GetAudioSpeakerDeviceList(speakers);
    EXPECT_EQ(Entries(speakers, speakerCount),
              (std::vector<std::string>{"default - Speaker_1", "Speaker_1", "Speaker_2", "Feeder_1", "Feeder_2"}));
}

TEST_F(AudioBackendsPulseTest, HalListsPutTheDefaultFirstOnce)
{
    CORV_AudioCaptureRender device(endpoint);
    std::string mics[10];
    const int micCount = device.GetAudioMicDeviceList(mics);
    EXPECT_EQ(Entries(mics, micCount), (std::vector<std::string>{"Mic_1", "Mic_2", "Mic_44k", "external"}));
    std::string speakers[10];
    const int speakerCount = device.GetAudioSpeakerDeviceList(speakers);
    EXPECT_EQ(Entries(speakers, speakerCount),
              (std::vector<std::string>{"Speaker_1", "Speaker_2", "DisplayPort_Out", "Feeder_1", "Feeder_2"}));
}

TEST_F(AudioBackendsPulseTest, VolumesAreTheServersPercentOverAHundred)
{
    for (bool miniaudio : {true, false}) {
        SCOPED_TRACE(miniaudio ? "miniaudio" : "HAL");
        daemon->Pactl({"set-source-volume", "m2", "40%"});
        auto device = Device(miniaudio);
        device->SetAECType(0);
        ASSERT_TRUE(device->StartCapture("Mic_2"));
        // Only the miniaudio device sets the microphone to 70 % on start.
        EXPECT_EQ(Percent(true, "m2"), miniaudio ? 70 : 40);
        daemon->Pactl({"set-source-volume", "m2", "120%"});
        EXPECT_EQ(device->GetMicVolume(), 0.0f);
        device->SetMicVolume(0.25f);
        EXPECT_EQ(Percent(true, "m2"), 25);
        EXPECT_NEAR(device->GetMicVolume(), 0.25f, 0.01f);
        device->SetMicVolume(1.5f);
        device->SetMicVolume(-0.1f);
        EXPECT_EQ(Percent(true, "m2"), 25);

        ASSERT_TRUE(device->StartRender("Speaker_2"));
        device->SetSpeakerVolume(0.5f);
        EXPECT_EQ(Percent(false, "spk2"), 50);
        EXPECT_NEAR(device->GetSpeakerVolume(), 0.5f, 0.01f);
        device->StopCapture();
        device->StopRender();
    }
}

TEST_F(AudioBackendsPulseTest, StartsFollowTheNamedOrDefaultDevice)
{
    CORV_AudioCaptureRender hal(endpoint);
    hal.SetAECType(1);
    EXPECT_FALSE(hal.StartCapture("Nobody"));
    EXPECT_EQ(hal.GetMicDeviceName(), "");
    ASSERT_TRUE(hal.StartCapture(""));
    EXPECT_EQ(hal.GetMicDeviceName(), "Mic_1");
    EXPECT_TRUE(hal.CaptureFollowsDefault());
    hal.StopCapture();
    ASSERT_TRUE(hal.StartCapture("Mic_2"));
    EXPECT_FALSE(hal.CaptureFollowsDefault());
    hal.StopCapture();

    CORV_MiniAudioCaptureRender mini(endpoint);
    // An empty name is no device's name; a stale default entry neither.
    EXPECT_FALSE(mini.StartCapture(""));
    EXPECT_FALSE(mini.StartCapture("default - Mic_2"));
    EXPECT_FALSE(mini.IsCaptureStarted());
    EXPECT_TRUE(mini.StartCapture("default - Mic_1"));
    mini.StopCapture();
}

TEST_F(AudioBackendsPulseTest, StoppingCaptureLeavesPlaybackRunning)
{
    // One stopping flag per direction: stopping capture must not silence
    // playback (the opposite of a shared flag's behaviour).
    CORV_AudioCaptureRender hal(endpoint);
    hal.SetAECType(1);
    ASSERT_TRUE(hal.StartRender("Speaker_2"));
    ASSERT_TRUE(hal.StartCapture("Mic_1"));
    hal.StopCapture();
    long long media = 0, before = 0, after = 0;
    ASSERT_TRUE(WaitFor([&] { return hal.GetTimestamps(0, &media, &before), before > 0; }, 2000));
    ASSERT_TRUE(WaitFor([&] { return hal.GetTimestamps(0, &media, &after), after > before; }, 2000))
        << "playback callbacks stopped with capture";
    hal.StopRender();
}

TEST_F(AudioBackendsPulseTest, AToneInTheMicrophoneReachesTheEndpoint)
{
    const std::string tone = Path("tone1k.raw");
    ASSERT_TRUE(PulseDaemon::WriteTone(tone, 1000, 8000, 4));
    for (bool miniaudio : {true, false}) {
        SCOPED_TRACE(miniaudio ? "miniaudio" : "HAL");
        endpoint = std::make_shared<RecordingEndPoint>();
        auto device = Device(miniaudio);
        device->SetAECType(0);
        pid_t player = daemon->StartPlaying("feed1", tone);
        ASSERT_TRUE(device->StartCapture(miniaudio ? "Mic_1" : ""));
        ASSERT_TRUE(WaitFor([&] { return endpoint->Received() >= 48000 * 2; }, 10000));
        EXPECT_TRUE(WaitFor([&] { return device->GetMicLevel() > 0; }, 2000));
        device->StopCapture();
        daemon->Stop(player);
        std::vector<short> samples;
        {
            std::lock_guard<std::mutex> lock(endpoint->mutex);
            samples = endpoint->received;
            EXPECT_EQ(endpoint->rate, 48000u);
            EXPECT_EQ(endpoint->channels, 1u);
            EXPECT_EQ(endpoint->format, 1);
        }
        const std::string file = Path(miniaudio ? "mini_in.raw" : "hal_in.raw");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
        double hz = 0, dbfs = -100;
        ASSERT_TRUE(PulseDaemon::MeasureTone(file, 48000, hz, dbfs));
        EXPECT_NEAR(hz, 1000, 5);
        EXPECT_GT(dbfs, -30);
    }
}

TEST_F(AudioBackendsPulseTest, HalCaptureAt44kHandsWhole480SampleBlocks)
{
    for (UInt32 frames : {512u, 441u}) {
        SCOPED_TRACE(frames);
        endpoint = std::make_shared<RecordingEndPoint>();
        orv_coreaudio_set_buffer_frames(frames);
        CORV_AudioCaptureRender hal(endpoint);
        hal.SetAECType(1);
        ASSERT_TRUE(hal.StartCapture("Mic_44k"));
        ASSERT_TRUE(WaitFor([&] { return endpoint->Received() >= 48000; }, 4000));
        hal.StopCapture();
        orv_coreaudio_set_buffer_frames(0);
        std::lock_guard<std::mutex> lock(endpoint->mutex);
        for (unsigned b : endpoint->blocks)
            ASSERT_EQ(b, 480u);
        EXPECT_EQ(endpoint->rate, 48000u);
    }
}

TEST_F(AudioBackendsPulseTest, CaptureFollowsTheNewDefaultWhenTheDefaultSourceGoes)
{
    for (bool miniaudio : {true, false}) {
        SCOPED_TRACE(miniaudio ? "miniaudio" : "HAL");
        const std::string module =
            daemon->Pactl({"load-module", "module-remap-source", "source_name=gone", "master=feed2.monitor",
                           "channels=1", "source_properties=device.description=Gone_Mic"});
        ASSERT_FALSE(module.empty());
        daemon->Pactl({"set-default-source", "gone"});
        endpoint = std::make_shared<RecordingEndPoint>();
        std::shared_ptr<IORV_AudioCaptureRender> device = Device(miniaudio);
        device->SetAECType(1);
        std::string list[10];
        device->GetAudioMicDeviceList(list);
        ASSERT_TRUE(device->StartCapture(list[0]));
        CORV_AudioCaptureRenderWD watchdog(device);
        if (!miniaudio)
            watchdog.Run();
        ASSERT_TRUE(WaitFor([&] { return endpoint->Received() > 4800; }, 3000));

        testing::internal::CaptureStdout();
        daemon->Pactl({"unload-module", module.substr(0, module.find('\n'))});
        const std::string fallback = daemon->Pactl({"get-default-source"});
        const size_t before = endpoint->Received();
        const bool resumed = WaitFor([&] { return endpoint->Received() > before + 48000; }, 6000);
        watchdog.Stop();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(resumed) << "no capture after the default went; new default " << fallback;
        EXPECT_TRUE(device->IsCaptureStarted());
        if (!miniaudio) {
            EXPECT_NE(out.find("DEVICES : restart capture on <default>\n"), std::string::npos) << out;
            EXPECT_NE(device->GetMicDeviceName(), "Gone_Mic");
        }
        device->StopCapture();
        daemon->Pactl({"set-default-source", "m1"});
    }
}

// The watchdog's cases, one pass each, on the HAL device.
TEST_F(AudioBackendsPulseTest, WatchdogRestartsWhatChangedOnItsDeviceOrTheDefault)
{
    struct Case {
        const char* what;
        bool capture;
        bool render;
        std::atomic<bool>* flag;
        const char* speaker; // started on it, then unloaded when "Gone_Out"
        const char* expected;
    };
    const Case cases[] = {
        {"device list: both, playback first", true, true, &acr_devices_changed, "Speaker_2",
         "DEVICES : restart render on Speaker_2\nDEVICES : restart capture on Mic_2\n"},
        {"default output only", true, true, &acr_default_output_changed, "Speaker_2",
         "DEVICES : restart render on Speaker_2\n"},
        {"named speaker unplugged", false, true, &acr_devices_changed, "Gone_Out",
         "DEVICES : restart render on <default>\n"},
        {"nothing runs", false, false, &acr_devices_changed, "Speaker_2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string module;
        if (std::string(c.speaker) == "Gone_Out")
            module = daemon->Pactl({"load-module", "module-null-sink", "sink_name=gone_out",
                                    "sink_properties=device.description=Gone_Out"});
        auto device = std::make_shared<CORV_AudioCaptureRender>(endpoint);
        device->SetAECType(1);
        if (c.render) {
            ASSERT_TRUE(device->StartRender(c.speaker));
        }
        if (c.capture) {
            ASSERT_TRUE(device->StartCapture("Mic_2"));
        }
        if (!module.empty())
            daemon->Pactl({"unload-module", module.substr(0, module.find('\n'))});
        CORV_AudioCaptureRenderWD watchdog(device);
        CORV_Time::Sleep(200); // let the listener's own notices arrive first
        acr_devices_changed = false;
        acr_default_input_changed = false;
        acr_default_output_changed = false;
        *c.flag = true;
        testing::internal::CaptureStdout();
        EXPECT_EQ(watchdog.MediaThread(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
        EXPECT_FALSE(c.flag->load());
        EXPECT_EQ(device->IsRenderStarted(), c.render);
        EXPECT_EQ(device->IsCaptureStarted(), c.capture);
        if (!module.empty()) {
            EXPECT_EQ(device->GetSpeakerDeviceName(), "Speaker_1");
        }
    }
}

// The texts the endpoint's error queue holds now (the host's error callback
// gets them from there).
std::vector<std::string> TakeErrors(CORV_JVEndPoint& endpoint)
{
    std::vector<std::string> texts;
    std::string text;
    while (endpoint.Messages().GetErrorMessage(text))
        texts.push_back(text);
    return texts;
}

// A start that fails, on either back end, reaches the host's error queue
// with the device and the reason, once.
TEST_F(AudioBackendsPulseTest, FailedStartsReachTheErrorQueueWithTheirReason)
{
    struct Case {
        bool miniaudio;
        bool capture;
        const char* name;
        const char* failing; // a HAL call made to fail, or null
        const char* reason;
    };
    const Case cases[] = {
        {true, true, "Nobody", nullptr, "Failed to retrieve recording audio device name"},
        {true, false, "Nobody", nullptr, "Failed to retrieve playing audio device name"},
        {false, true, "Nobody", nullptr, "Audio input device not found"},
        {false, false, "Nobody", nullptr, "Audio output device not found"},
        {false, false, "Speaker_1", "AudioOutputUnitStart", "Could not start the audio render unit!"},
        {false, true, "Mic_1", "AudioUnitInitialize", "Failed to initialize the Voice output unit."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.miniaudio ? "miniaudio " : "HAL ") + (c.capture ? "capture on " : "render on ") +
                     c.name);
        TakeErrors(*endpoint);
        auto device = Device(c.miniaudio);
        device->SetAECType(1);
        orv_coreaudio_fail_call(c.failing);
        EXPECT_FALSE(c.capture ? device->StartCapture(c.name) : device->StartRender(c.name));
        orv_coreaudio_fail_call(nullptr);
        EXPECT_EQ(device->GetLastError(), c.reason);
        EXPECT_EQ(TakeErrors(*endpoint), (std::vector<std::string>{CORV_AudioCaptureRenderBase::StartFailureText(
                                             c.capture, c.name, c.reason)}));
    }
}

// A restart that fails (the device cannot start for now) is tried again at
// the next passes until the device starts.
TEST_F(AudioBackendsPulseTest, WatchdogTriesAFailedRestartAgainUntilItStarts)
{
    auto device = std::make_shared<CORV_AudioCaptureRender>(endpoint);
    device->SetAECType(1);
    ASSERT_TRUE(device->StartRender("Speaker_2"));
    CORV_AudioCaptureRenderWD watchdog(device);
    CORV_Time::Sleep(200);
    acr_devices_changed = false;
    acr_default_input_changed = false;
    acr_default_output_changed = false;
    TakeErrors(*endpoint);
    testing::internal::CaptureStdout();
    orv_coreaudio_fail_call("AudioOutputUnitStart");
    acr_default_output_changed = true;
    EXPECT_EQ(watchdog.MediaThread(), 0);
    EXPECT_FALSE(device->IsRenderStarted());
    EXPECT_EQ(watchdog.MediaThread(), 0); // no new change: a retry, failing too
    EXPECT_FALSE(device->IsRenderStarted());
    orv_coreaudio_fail_call(nullptr);
    EXPECT_EQ(watchdog.MediaThread(), 0);
    EXPECT_TRUE(device->IsRenderStarted());
    EXPECT_EQ(device->GetSpeakerDeviceName(), "Speaker_2");
    EXPECT_EQ(watchdog.MediaThread(), 0); // started: nothing more to do
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DEVICES : restart render on Speaker_2\n"
                                                      "DEVICES : restart render on Speaker_2\n"
                                                      "DEVICES : restart render on Speaker_2\n");
    const std::string failure = CORV_AudioCaptureRenderBase::StartFailureText(
        false, "Speaker_2", "Could not start the audio render unit!");
    EXPECT_EQ(TakeErrors(*endpoint), (std::vector<std::string>{failure, failure}));

    // A direction the host stops after a failed restart stays stopped.
    orv_coreaudio_fail_call("AudioOutputUnitStart");
    acr_default_output_changed = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(watchdog.MediaThread(), 0);
    orv_coreaudio_fail_call(nullptr);
    EXPECT_FALSE(device->IsRenderStarted());
    device->StopRender();
    EXPECT_EQ(watchdog.MediaThread(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DEVICES : restart render on Speaker_2\n");
    EXPECT_FALSE(device->IsRenderStarted());
    TakeErrors(*endpoint);
}

// The capture threads of both back ends run FIFO where the system grants it
// and as before where not; the outcome is logged once in the process.
TEST_F(AudioBackendsPulseTest, AudioThreadsRunRealTimeWhereGranted)
{
    // The rig's probe asks the system as a thread of the test's own would.
    const bool granted = orv::testing::RigRealtimePriority() > 0;
    std::vector<std::string> said;
    for (bool miniaudio : {true, false}) {
        SCOPED_TRACE(miniaudio ? "miniaudio" : "HAL");
        endpoint->policy = -1;
        auto device = Device(miniaudio);
        device->SetAECType(1);
        ASSERT_TRUE(device->StartCapture("Mic_1"));
        EXPECT_TRUE(WaitFor([&] { return endpoint->policy.load() >= 0; }, 3000));
        device->StopCapture();
        EXPECT_EQ(endpoint->policy.load(), granted ? SCHED_FIFO : SCHED_OTHER);
        std::string text;
        while (endpoint->Messages().GetLogMessage(text))
            if (text.find("Audio threads run") == 0)
                said.push_back(text);
    }
    // Once in the process: an earlier test of this run may have said it.
    ASSERT_LE(said.size(), 1u);
    if (!said.empty()) {
        EXPECT_EQ(said[0].find(granted ? "with real-time" : "without real-time") != std::string::npos, true)
            << said[0];
    }
}

// The rig's sound server carries every stream through its main thread,
// which PulseAudio puts back to normal priority as it starts: the rig gives
// it real time again where granted, so that other work cannot starve the
// sinks, and leaves it as it is where not.
TEST_F(AudioBackendsPulseTest, TheRigsSoundServerRunsRealTimeWhereGranted)
{
    const bool granted = orv::testing::RigRealtimePriority() > 0;
    const std::string tasks = "/proc/" + std::to_string(daemon->Pid()) + "/task";
    int threads = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::stoi(task.path().filename().string()));
        const int policy = sched_getscheduler(tid);
        if (policy < 0)
            continue;  // ended meanwhile
        ++threads;
        if (granted)
            EXPECT_NE(policy, SCHED_OTHER) << "thread " << tid << " of the sound server";
        else
            EXPECT_EQ(policy, SCHED_OTHER) << "thread " << tid << " of the sound server";
    }
    EXPECT_GE(threads, 2) << "the sound server's main thread and its sinks' threads";
}

// A HAL device whose playback stop takes a while, to stop the watchdog while
// its pass runs the restart block.
class SlowStopDevice : public CORV_AudioCaptureRender {
public:
    using CORV_AudioCaptureRender::CORV_AudioCaptureRender;
    void StopRender() override
    {
        inBlock = true;
        CORV_Time::Sleep(500);
        CORV_AudioCaptureRender::StopRender();
    }
    std::atomic<bool> inBlock{false};
};

TEST_F(AudioBackendsPulseTest, WatchdogStopReturnsSoonDuringARestart)
{
    auto device = std::make_shared<SlowStopDevice>(endpoint);
    device->SetAECType(1);
    ASSERT_TRUE(device->StartRender("Speaker_2"));
    CORV_AudioCaptureRenderWD watchdog(device);
    ASSERT_TRUE(watchdog.Run());
    acr_default_output_changed = true;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(WaitFor([&] { return device->inBlock.load(); }, 3000));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(watchdog.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(device->IsRenderStarted()); // the block finished its restart
    // No change is handled any more.
    acr_default_output_changed = true;
    watchdog.Run();
    CORV_Time::Sleep(1300);
    EXPECT_TRUE(acr_default_output_changed.exchange(false));
    device->StopRender();
}

} // namespace

namespace {

TEST_F(AudioBackendsPulseTest, MiniaudioRestartWorkerRebuildsTheCancellerAndEndsWithItsDevice)
{
    auto device = std::make_unique<CORV_MiniAudioCaptureRender>(endpoint);
    device->SetAECType(1);
    ASSERT_TRUE(device->StartCapture("Mic_1"));
    ASSERT_TRUE(device->HasEchoCanceller());
    ASSERT_TRUE(WaitFor([&] { return endpoint->Received() > 0; }, 3000));
    // Callbacks keep arriving: nothing is restarted, the canceller is rebuilt.
    device->RequestCaptureRestart();
    device->RequestCaptureRestart(); // pending: no second worker
    CORV_Time::Sleep(1300);
    EXPECT_TRUE(device->IsCaptureStarted());
    EXPECT_TRUE(device->HasEchoCanceller());
    EXPECT_EQ(device->GetMicDeviceName(), "Mic_1");

    // A device freed while its worker waits wakes and joins that worker
    // first, well before the worker's second is over.
    device->RequestCaptureRestart();
    CORV_Time::Sleep(50);
    const auto started = std::chrono::steady_clock::now();
    device.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800));
}

} // namespace

namespace {

// A UDP port pair base on loopback that nobody holds now (multiple of 4: the
// audio goes to the base + 2).
unsigned short FreeRtpPort()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return static_cast<unsigned short>(ntohs(address.sin_port) & ~3u);
}

// Two endpoints in one process, as two hosts of a call: the sender captures
// Mic_1 with one device, the receiver plays channel 1 on Speaker_2 with
// another; the test listens to Speaker_2's monitor.
class CallTest : public AudioBackendsPulseTest {
protected:
    void StartCall(bool miniaudio, int receiverAecType = 1, const std::string& receiverSettings = "",
                   int senderAecType = 1, const std::string& speaker = "Speaker_2")
    {
        const unsigned short port = FreeRtpPort();
        const std::string common = "audio_codec_idx=6?s_dest_address=127.0.0.1?r_local_address=127.0.0.1";
        sender = std::make_shared<RecordingCallEnd>();
        receiver = std::make_shared<RecordingEndPoint>();
        ASSERT_EQ(sender->SetProperties((common + "?s_dest_port=" + std::to_string(port) + "?r_local_port=1 " +
                                         std::to_string(port + 40))
                                            .c_str()),
                  0);
        ASSERT_EQ(receiver->SetProperties((common + "?s_dest_port=" + std::to_string(port + 80) +
                                           "?r_local_port=1 " + std::to_string(port) + receiverSettings)
                                              .c_str()),
                  0);
        receiver->RunJoviraAudioReceiver(0);
        sender->RunJoviraAudioSender();
        if (miniaudio) {
            capture = std::make_unique<CORV_MiniAudioCaptureRender>(sender);
            render = std::make_unique<CORV_MiniAudioCaptureRender>(receiver);
        } else {
            capture = std::make_unique<CORV_AudioCaptureRender>(sender);
            render = std::make_unique<CORV_AudioCaptureRender>(receiver);
        }
        capture->SetAECType(static_cast<unsigned>(senderAecType));
        render->SetAECType(static_cast<unsigned>(receiverAecType));
        render->SetAGC(false);
        // The speaker first, as a host starts it: what arrives before it
        // plays would stay in the receiver's buffer as delay.
        ASSERT_TRUE(render->StartRender(speaker));
        ASSERT_TRUE(capture->StartCapture(miniaudio ? "Mic_1" : ""));
    }

    void EndCall()
    {
        if (capture)
            capture->StopCapture();
        if (render)
            render->StopRender();
        capture.reset();
        render.reset();
        if (sender)
            sender->DeInit();
        if (receiver)
            receiver->DeInit();
    }

    void TearDown() override { EndCall(); }

    // Records Speaker_2's monitor for `seconds` and measures it.
    static void Listen(const std::string& name, double seconds, double& hz, double& dbfs)
    {
        const std::string file = Path(name);
        pid_t recorder = daemon->StartRecording("spk2.monitor", file);
        CORV_Time::Sleep(static_cast<long long>(seconds * 1000));
        daemon->Stop(recorder);
        hz = 0;
        dbfs = -200;
        PulseDaemon::MeasureTone(file, 48000, hz, dbfs, 0.5);
    }

    class RecordingCallEnd : public CORV_JVEndPoint {
    public:
        ~RecordingCallEnd() override { DeInit(); }
    };

    std::shared_ptr<RecordingCallEnd> sender;
    std::shared_ptr<RecordingEndPoint> receiver; // also keeps what its microphone hands over
    std::unique_ptr<IORV_AudioCaptureRender> capture;
    std::unique_ptr<IORV_AudioCaptureRender> render;
};

TEST_F(CallTest, AToneSentByOneHostIsHeardInTheOthersSpeakerAndMuteSilencesOnlyMiniaudio)
{
    const std::string tone = Path("call_tone.raw");
    ASSERT_TRUE(PulseDaemon::WriteTone(tone, 1000, 8000, 20));
    for (bool miniaudio : {true, false}) {
        SCOPED_TRACE(miniaudio ? "miniaudio" : "HAL");
        StartCall(miniaudio);
        pid_t player = daemon->StartPlaying("feed1", tone);
        // The call has settled once the receiver mixes the sender's audio.
        long long mixed = 0, playing = 0;
        EXPECT_TRUE(WaitFor([&] { return render->GetTimestamps(0, &mixed, &playing), mixed > 0; }, 8000));
        CORV_Time::Sleep(500);
        double hz = 0, dbfs = -200;
        Listen(miniaudio ? "heard_mini.raw" : "heard_hal.raw", 2.5, hz, dbfs);
        EXPECT_NEAR(hz, 1000, 5);
        // A -12 dBFS tone arrives well above silence (a muted device's is
        // below -70) after the microphone volume, the noise suppressor (a
        // steady tone is what it takes away), the gain control and the
        // codec: about -55 dBFS.
        EXPECT_GT(dbfs, -62);
        // Lip-sync times stay known from one device buffer to the next.
        int unknown = 0;
        for (int i = 0; i < 50; ++i) {
            long long media = 0, play = 0;
            render->GetTimestamps(0, &media, &play);
            unknown += media == 0 || play == 0;
            CORV_Time::Sleep(7);
        }
        EXPECT_EQ(unknown, 0);

        render->SetSpeakerMute(true);
        CORV_Time::Sleep(300);
        double mutedHz = 0, mutedDbfs = -200;
        Listen(miniaudio ? "muted_mini.raw" : "muted_hal.raw", 2.0, mutedHz, mutedDbfs);
        if (miniaudio) {
            EXPECT_LT(mutedDbfs, -70) << "the muted miniaudio device still plays";
        } else {
            // The HAL device does not consult the speaker mute.
            EXPECT_GT(mutedDbfs, -62);
        }
        daemon->Stop(player);
        EndCall();
    }
}

// A 1 kHz tone of `seconds`, silent for the first 200 ms of every second,
// as signed 16-bit mono at 48 kHz.
bool WriteGappedTone(const std::string& file, int seconds)
{
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < seconds * 48000; ++i) {
        const bool gap = i % 48000 < 9600;
        const auto s = static_cast<int16_t>(gap ? 0 : std::lround(8000 * std::sin(2 * M_PI * 1000.0 * i / 48000)));
        out.write(reinterpret_cast<const char*>(&s), sizeof s);
    }
    return static_cast<bool>(out);
}

// The times in ms at which the tone of a 48 kHz recording starts after a
// gap: a 5 ms window above 30 % of the loud windows' level after 100 ms
// below a tenth of it.
std::vector<double> ToneOnsets(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t count = bytes.size() / 2;
    std::vector<int16_t> data(count);
    if (count)
        std::memcpy(data.data(), bytes.data(), count * 2);
    constexpr size_t kWindow = 240;
    std::vector<double> levels;
    for (size_t at = 0; at + kWindow <= count; at += kWindow) {
        double sum = 0;
        for (size_t i = at; i < at + kWindow; ++i)
            sum += static_cast<double>(data[i]) * data[i];
        levels.push_back(std::sqrt(sum / kWindow));
    }
    std::vector<double> sorted(levels);
    std::sort(sorted.begin(), sorted.end());
    const double threshold = sorted.empty() ? 0 : 0.3 * sorted[sorted.size() * 95 / 100];
    // An onset ends at least 100 ms of quiet (the gaps last 200 ms).
    std::vector<double> onsets;
    int quiet = 0;
    for (size_t w = 0; w < levels.size(); ++w) {
        if (levels[w] < threshold / 3) {
            ++quiet;
        } else if (levels[w] > threshold) {
            if (quiet >= 20)
                onsets.push_back(w * 5.0);
            quiet = 0;
        }
    }
    return onsets;
}

// Playback delay of the HAL device on a 44.1 kHz speaker with fixed 441- and
// 512-frame callbacks, measured on what arrives: the time from each tone
// onset in the sender's microphone to the same onset in the receiver's
// speaker stays within one codec frame of its value at 5 s. A real-time run
// of a minute: bench/hal_playback_delay.sh runs it (ORV_PLAYBACK_DELAY_SECONDS
// sets the length, 60 s there), never CTest.
TEST_F(CallTest, DISABLED_HalPlaybackDelayHoldsAt44kWithFixedCallbacks)
{
    const char* text = std::getenv("ORV_PLAYBACK_DELAY_SECONDS");
    const int seconds = std::max(text ? std::atoi(text) : 60, 8);
    const std::string tone = Path("delay_tone.raw");
    ASSERT_TRUE(WriteGappedTone(tone, seconds + 4));
    int status = -1;
    const std::string module =
        daemon->Pactl({"load-module", "module-null-sink", "sink_name=spk44", "rate=44100",
                       "sink_properties=device.description=Speaker_44k"},
                      &status);
    ASSERT_EQ(status, 0) << module;
    daemon->KeepSinksRunning();
    for (UInt32 frames : {441u, 512u}) {
        SCOPED_TRACE(frames);
        orv_coreaudio_set_buffer_frames(frames);
        StartCall(false, 1, "", 1, "Speaker_44k");
        orv_coreaudio_set_buffer_frames(0);
        long long media = 0, play = 0;
        pid_t warmup = daemon->StartPlaying("feed1", tone);
        ASSERT_TRUE(WaitFor([&] { return render->GetTimestamps(0, &media, &play), media > 0; }, 8000));
        daemon->Stop(warmup);
        const std::string sent = Path("delay_sent_" + std::to_string(frames) + ".raw");
        const std::string heard = Path("delay_heard_" + std::to_string(frames) + ".raw");
        pid_t microphone = daemon->StartRecording("m1", sent);
        pid_t speaker = daemon->StartRecording("spk44.monitor", heard);
        CORV_Time::Sleep(300);
        pid_t player = daemon->StartPlaying("feed1", tone);
        CORV_Time::Sleep(seconds * 1000LL + 500);
        daemon->Stop(player);
        daemon->Stop(microphone);
        daemon->Stop(speaker);
        const long long frameMs = receiver->GetAudioFrameInMilliseconds();
        EndCall();

        const std::vector<double> in = ToneOnsets(sent);
        const std::vector<double> out = ToneOnsets(heard);
        ASSERT_GE(in.size(), static_cast<size_t>(seconds - 1));
        ASSERT_GE(out.size(), static_cast<size_t>(seconds - 1));
        // Each onset heard belongs to the last onset sent before it.
        std::vector<double> delays;
        for (double o : out) {
            double match = -1;
            for (double i : in)
                if (i <= o)
                    match = i;
            if (match >= 0 && o - match < 1000)
                delays.push_back(o - match);
        }
        ASSERT_GE(delays.size(), static_cast<size_t>(seconds - 2));
        std::string trace;
        for (double d : delays)
            trace += std::to_string(std::lround(d)) + " ";
        const double atFive = delays[4];
        for (size_t k = 5; k < delays.size(); ++k)
            EXPECT_LE(std::fabs(delays[k] - atFive), static_cast<double>(frameMs)) << "onset " << k << ": " << trace;
        std::printf("playback delay per second (%u-frame callbacks, %lld ms codec frame): %s\n", frames,
                    frameMs, trace.c_str());
    }
    const std::string index = module.substr(0, module.find_first_of("\r\n"));
    daemon->Pactl({"unload-module", index});
}

} // namespace

namespace {

using orv::testing::EnergyDb;
using orv::testing::MedianToneDb;
using orv::testing::ReadSamples;
using orv::testing::WriteSamples;

// The receiving host's speaker (Speaker_2) leaks into its microphone (Mic_2)
// through a loop-back about 25 ms long. One call with the receiver's canceller
// on runs three phases: the far end talks alone (seconds 0 to 10, the echo
// measured once the canceller settled, from 5), both talk (10 to 14, the near
// end a 700 Hz tone), the near end alone (14 to 18). What the microphone
// heard before the canceller is recorded beside the call.
class EchoTest : public CallTest {
protected:
    static constexpr double kNearHz = 700;
    static constexpr std::size_t kRate = 48000;

    void SetUp() override
    {
        CallTest::SetUp();
        loopback = daemon->Pactl({"load-module", "module-loopback", "source=spk2.monitor", "sink=feed2",
                                  "latency_msec=25", "adjust_time=0", "source_dont_move=true",
                                  "sink_dont_move=true"});
        ASSERT_FALSE(loopback.empty());
        std::string why;
        ASSERT_TRUE(orv::testing::WriteSpeech(Path("far_speech.raw"), &why)) << why;
        std::vector<short> far = ReadSamples(Path("far_speech.raw"));
        ASSERT_GE(far.size(), 14 * kRate);
        far.resize(14 * kRate);
        far.resize(20 * kRate, 0);
        ASSERT_TRUE(WriteSamples(Path("far_phases.raw"), far));
        std::vector<short> near(20 * kRate, 0);
        for (std::size_t i = 10 * kRate; i < 18 * kRate; ++i)
            near[i] = static_cast<short>(std::lround(6000 * std::sin(2 * M_PI * kNearHz * double(i) / kRate)));
        ASSERT_TRUE(WriteSamples(Path("near_phases.raw"), near));
    }
    void TearDown() override
    {
        CallTest::TearDown();
        daemon->Pactl({"unload-module", loopback.substr(0, loopback.find('\n'))});
    }

    struct Heard {
        std::vector<short> captured;   // what the receiver's device handed over
        std::vector<short> microphone; // Mic_2 itself, before the canceller
        double capturedShare = 0;      // of the call's length, by the product
        double recordedShare = 0;      // by the test's recorder
        std::uint64_t droppedFrames = 0; // by the captures, as backlog
        double seconds = 0;
        ORV_AECReport canceller;
        // A restart of the microphone in mid-call: the samples handed over
        // before it, and when the device ran again (s into the call).
        std::size_t beforeRestart = 0;
        double restartedAt = -1;
    };

    // One call of the three phases; false when the test's own chain did not
    // keep real time.
    Heard RunCall(bool miniaudio, double restartAt = -1)
    {
        Heard heard;
        // The receiver's canceller without its noise suppressor: what it
        // removes is the echo alone. The benchmark sets the suppressor's
        // level too (ORV_ECHO_TEST_DENOISE, the product's default is 1).
        const char* denoise = std::getenv("ORV_ECHO_TEST_DENOISE");
        const std::uint64_t droppedBefore = orv::pulse::Stream::DroppedFramesInProcess();
        StartCall(miniaudio, 1, std::string("?s_audio_aec_denoise=") + (denoise && *denoise ? denoise : "0"), 0);
        if (HasFatalFailure())
            return heard;
        // Every call of the receiver's canceller, to replay a call that went
        // wrong (written where ORV_AEC_TRACE_DIR says).
        trace = std::make_unique<ORV_AECTrace>();
        SetTrace(miniaudio, trace.get());
        EXPECT_TRUE(render->StartCapture("Mic_2"));
        // The far end's microphone at full level (a miniaudio start sets
        // 70 %); the echo returns at -6 dB (79 % is half the amplitude).
        daemon->Pactl({"set-source-volume", "m1", "100%"});
        daemon->Pactl({"set-source-volume", "m2", "79%"});
        const std::string microphone = Path(miniaudio ? "mic2_mini.raw" : "mic2_hal.raw");
        {
            std::lock_guard<std::mutex> lock(receiver->mutex);
            receiver->received.clear();
        }
        pid_t recorder = daemon->StartRecording("m2", microphone);
        const auto started = std::chrono::steady_clock::now();
        pid_t farPlayer = daemon->StartPlaying("feed1", Path("far_phases.raw"));
        pid_t nearPlayer = daemon->StartPlaying("feed2", Path("near_phases.raw"));
        const auto since = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        };
        if (restartAt > 0) {
            // As the watchdog or a reroute restarts it: the device anew, its
            // canceller built again.
            CORV_Time::Sleep(static_cast<long long>(restartAt * 1000));
            heard.beforeRestart = receiver->Received();
            render->StopCapture();
            EXPECT_TRUE(render->StartCapture("Mic_2"));
            if (miniaudio)
                static_cast<CORV_MiniAudioCaptureRender*>(render.get())->resetWebRTCAec();
            heard.restartedAt = since();
        }
        CORV_Time::Sleep(static_cast<long long>((18.5 - since()) * 1000));
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        {
            std::lock_guard<std::mutex> lock(receiver->mutex);
            heard.captured = receiver->received;
        }
        // The canceller was told what the streams report.
        const int told = miniaudio ? static_cast<CORV_MiniAudioCaptureRender*>(render.get())->CancellerDelayMs()
                                   : static_cast<CORV_AudioCaptureRender*>(render.get())->CancellerDelayMs();
        heard.canceller = miniaudio ? static_cast<CORV_MiniAudioCaptureRender*>(render.get())->CancellerReport()
                                    : static_cast<CORV_AudioCaptureRender*>(render.get())->CancellerReport();
        SetTrace(miniaudio, nullptr);
        RecordProperty(miniaudio ? "canceller_delay_ms_miniaudio" : "canceller_delay_ms_hal", told);
        EXPECT_GT(told, 0) << "the canceller was told no delay";
        daemon->Stop(farPlayer);
        daemon->Stop(nearPlayer);
        daemon->Stop(recorder);
        EndCall();
        heard.droppedFrames = orv::pulse::Stream::DroppedFramesInProcess() - droppedBefore;
        heard.microphone = ReadSamples(microphone);
        heard.seconds = elapsed;
        heard.capturedShare = double(heard.captured.size()) / (elapsed * kRate);
        heard.recordedShare = double(heard.microphone.size()) / (elapsed * kRate);
        const ORV_AECReport& c = heard.canceller;
        char pairing[256];
        std::printf("canceller: stream delay %d ms, %s; the library's echo loss %d dB, delay %d ms (spread %d)\n",
                    c.streamDelayMs, ORV_AECDescribePairing(c.pairing, pairing, sizeof pairing), c.erleDb,
                    c.delayMedianMs, c.delayStdMs);
        for (int i = 0; i < c.pairing.lastCount; ++i)
            std::printf("  alignment at %.2f s: %s, lead %d ms, moved %d blocks\n", c.pairing.last[i].captureBlock / 100.0,
                        ORV_AECAlignCauseName(c.pairing.last[i].cause), c.pairing.last[i].leadMs,
                        c.pairing.last[i].shiftBlocks);
        std::printf("the device handed over %.1f %% and the recorder %.1f %% of %.1f s; the captures dropped %llu "
                    "frames\n",
                    heard.capturedShare * 100, heard.recordedShare * 100, heard.seconds,
                    static_cast<unsigned long long>(heard.droppedFrames));
        return heard;
    }

    void CheckEchoCancellation(bool miniaudio)
    {
        // The product's capture must keep real time whatever the load; the
        // test's recorder (parec) may fall behind once, and the call then
        // runs again.
        Heard heard = RunCall(miniaudio);
        if (HasFatalFailure())
            return;
        if (heard.capturedShare > 0.95 && heard.recordedShare <= 0.95) {
            std::printf("the test's recorder fell behind real time (%.1f %% of %.1f s recorded): running the call "
                        "again\n",
                        heard.recordedShare * 100, heard.seconds);
            heard = RunCall(miniaudio);
            if (HasFatalFailure())
                return;
        }
        WriteTrace(miniaudio, heard);
        ASSERT_GT(heard.capturedShare, 0.95) << "the product's capture fell behind: the device handed over "
                                             << heard.capturedShare * 100 << " % of the call's " << heard.seconds
                                             << " s";
        ASSERT_GT(heard.recordedShare, 0.95) << "the test's recorder (parec) fell behind twice: it recorded "
                                             << heard.recordedShare * 100 << " % of " << heard.seconds << " s";
        const auto at = [](double seconds) { return static_cast<std::size_t>(seconds * kRate); };
        const double echoBefore = EnergyDb(heard.microphone, at(5), at(10));
        const double echoAfter = EnergyDb(heard.captured, at(5), at(10));
        EXPECT_GT(echoBefore, 30) << "no echo reached the microphone";
        RecordProperty("erle_db", std::to_string(echoBefore - echoAfter));
        EXPECT_GE(echoBefore - echoAfter, 15) << "the canceller leaves the echo";
        // The near end keeps its level while the far end talks too: the
        // median of its 100 ms levels, as a listener hears it most of the
        // time.
        const auto median = [&](const std::vector<short>& samples, double from, double to) {
            return MedianToneDb(samples, from, to, kNearHz);
        };
        const double nearAlone = median(heard.captured, 15, 17.5);
        const double doubleTalk = median(heard.captured, 11, 13.5);
        const double nearAtMicrophone = median(heard.microphone, 15, 17.5);
        // From 2 s on, what a call's first seconds sound like (a figure).
        const double fromStart = EnergyDb(heard.microphone, at(2), at(10)) - EnergyDb(heard.captured, at(2), at(10));
        std::printf("echo loss %.1f dB (%.1f dB from 2 s), near end %.1f dB below the microphone alone, %.1f dB lower "
                    "in double talk\n",
                    echoBefore - echoAfter, fromStart, nearAtMicrophone - nearAlone, nearAlone - doubleTalk);
        RecordProperty("double_talk_loss_db", std::to_string(nearAlone - doubleTalk));
        EXPECT_LT(nearAtMicrophone - nearAlone, 3) << "the canceller eats the near-end talker";
        EXPECT_LT(nearAlone - doubleTalk, 6) << "the canceller eats the near-end talker in double talk";
    }

    // The microphone restarts 5 s into the call, while the far end talks
    // alone; 2 s after it runs again the new canceller takes the echo.
    void CheckCancellingAfterARestart(bool miniaudio)
    {
        const Heard heard = RunCall(miniaudio, 5);
        if (HasFatalFailure())
            return;
        ASSERT_GT(heard.restartedAt, 0);
        ASSERT_LT(heard.restartedAt, 6) << "the microphone took " << heard.restartedAt - 5 << " s to restart";
        const auto at = [](double seconds) { return static_cast<std::size_t>(seconds * kRate); };
        // Handed over after the restart: from when the device ran again.
        const std::size_t from = heard.beforeRestart + at(2);
        ASSERT_GT(heard.captured.size(), from + at(2))
            << "the product's capture fell behind after its restart: " << heard.captured.size() << " samples";
        const double echo = EnergyDb(heard.microphone, at(heard.restartedAt + 2), at(heard.restartedAt + 4));
        const double left = EnergyDb(heard.captured, from, from + at(2));
        std::printf("2 to 4 s after the restart: echo loss %.1f dB\n", echo - left);
        EXPECT_GT(echo, 30) << "no echo reached the microphone";
        EXPECT_GE(echo - left, 15) << "the rebuilt canceller leaves the echo 2 s after the restart";
    }

    void SetTrace(bool miniaudio, ORV_AECTrace* to)
    {
        if (miniaudio)
            static_cast<CORV_MiniAudioCaptureRender*>(render.get())->SetCancellerTrace(to);
        else
            static_cast<CORV_AudioCaptureRender*>(render.get())->SetCancellerTrace(to);
    }

    // The call's trace and audio, named by its back end, echo loss and
    // share handed over, when ORV_AEC_TRACE_DIR asks for it.
    void WriteTrace(bool miniaudio, const Heard& heard)
    {
        if (!trace)
            return;
        const auto at = [](double seconds) { return static_cast<std::size_t>(seconds * kRate); };
        const double loss = heard.captured.size() >= at(10) && heard.microphone.size() >= at(10)
                                ? EnergyDb(heard.microphone, at(5), at(10)) - EnergyDb(heard.captured, at(5), at(10))
                                : -99;
        char name[128];
        std::snprintf(name, sizeof name, "%s-%lld-loss%.1f-share%.0f", miniaudio ? "miniaudio" : "hal",
                      static_cast<long long>(CORV_WebRTCAEC::NowUs()), loss, heard.capturedShare * 100);
        const std::string path = trace->WriteIfAsked(name);
        if (path.empty())
            return;
        // Beside it, what the device handed over and what the microphone
        // heard (48 kHz mono s16le), to look at the call's audio itself.
        const std::string stem = path.substr(0, path.size() - std::string(".trace").size());
        WriteSamples(stem + ".captured.raw", heard.captured);
        WriteSamples(stem + ".microphone.raw", heard.microphone);
        std::printf("trace: %s\n", path.c_str());
    }

    std::string loopback;
    std::unique_ptr<ORV_AECTrace> trace;
};

TEST_F(EchoTest, MiniaudioCancelsAgain2sAfterARestart)
{
    CheckCancellingAfterARestart(true);
}

TEST_F(EchoTest, HalCancelsAgain2sAfterARestart)
{
    CheckCancellingAfterARestart(false);
}

TEST_F(EchoTest, MiniaudioKeepsTheNearTalkerThroughItsCanceller)
{
    CheckEchoCancellation(true);
}

TEST_F(EchoTest, HalKeepsTheNearTalkerThroughItsCanceller)
{
    CheckEchoCancellation(false);
}

} // namespace

namespace {

// Every failing HAL call a start or stop can meet, with the text the device
// then reports; each failure leaves the device able to start once the call
// works again.
TEST_F(AudioBackendsPulseTest, EveryFailingHalCallGivesItsErrorText)
{
    struct Case {
        const char* call;
        bool capture;
        const char* text;
    };
    const Case cases[] = {
        {"AudioComponentFindNext", true, "Could not find AudioComponent instance!"},
        {"AudioComponentInstanceNew", false, "Could not create AudioComponent instance!"},
        {"AudioUnitSetProperty:2003", true, "Could not enable AudioComponent input!"},
        {"AudioUnitSetProperty:2003", false, "Could not enable AudioComponent output!"},
        {"AudioUnitSetProperty:2000", true, "Could not set input audio device!"},
        {"AudioUnitSetProperty:2000", false, "Could not set output audio device!"},
        {"AudioUnitGetProperty:8", true, "Could not get stream format on mic!"},
        {"AudioUnitGetProperty:8", false, "Could not get stream format on speaker!"},
        {"AudioObjectGetPropertyData:nsrt", true, "Could not get stream samplerate on mic!"},
        {"AudioUnitSetProperty:8", true, "Could not set stream samplerate on mic!"},
        {"AudioUnitGetProperty:fsiz", true, "Could not get bufer size!"},
        {"AudioUnitSetProperty:2005", true, "Could not set capturing callback!"},
        {"AudioConverterNew", false, "Could not create output audio converter!"},
        {"AudioUnitSetProperty:23", false, "Could not set rendering callback!"},
        {"AudioUnitInitialize", true, "Failed to initialize the Voice output unit."},
        {"AudioUnitInitialize", false, "Failed to initialize the Voice output unit."},
        {"AudioOutputUnitStart", true, "Could not start the audio capture unit!"},
        {"AudioOutputUnitStart", false, "Could not start the audio render unit!"},
    };
    CORV_AudioCaptureRender device(endpoint);
    device.SetAECType(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.capture ? " capture" : " render"));
        orv_coreaudio_fail_call(c.call);
        EXPECT_FALSE(c.capture ? device.StartCapture("Mic_1") : device.StartRender("Speaker_1"));
        orv_coreaudio_fail_call(nullptr);
        EXPECT_EQ(device.GetLastError(), c.text);
        EXPECT_FALSE(c.capture ? device.IsCaptureStarted() : device.IsRenderStarted());
        ASSERT_TRUE(c.capture ? device.StartCapture("Mic_1") : device.StartRender("Speaker_1"));
        c.capture ? device.StopCapture() : device.StopRender();
    }
    // Stops report through the same text.
    ASSERT_TRUE(device.StartCapture("Mic_1"));
    orv_coreaudio_fail_call("AudioOutputUnitStop");
    device.StopCapture();
    orv_coreaudio_fail_call(nullptr);
    EXPECT_EQ(device.GetLastError(), "Could not stop the audio capture unit!");
    EXPECT_FALSE(device.IsCaptureStarted());
}

} // namespace
