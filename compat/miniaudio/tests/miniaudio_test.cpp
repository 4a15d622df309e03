// The miniaudio stand-in against a PulseAudio daemon of the test's own:
// device lists against pactl, a tone played and recorded through parec and
// a Python spectrum, capture from a remapped source, the rerouted notice and
// the device states.
#include "miniaudio.h"

#include "Realtime.h"

#include "PulseDaemonTest.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using orv::testing::PulseDaemon;

const std::vector<std::string> kScript = {
    "load-module module-null-sink sink_name=spk sink_properties=device.description=Speaker_One",
    "load-module module-null-sink sink_name=spk2 sink_properties=device.description=Speaker_Two",
    "load-module module-null-sink sink_name=feed sink_properties=device.description=Feeder",
    "load-module module-remap-source source_name=mic master=feed.monitor channels=1 "
    "source_properties=device.description=Mic_One",
    "load-module module-remap-source source_name=mic2 master=feed.monitor channels=1 "
    "source_properties=device.description=Mic_Two",
    "load-module module-remap-source source_name=mic3 master=feed.monitor channels=1 "
    "source_properties=device.description=Mic_Three",
    "set-default-sink spk",
    "set-default-source mic",
};

class MiniaudioTest : public orv::testing::PulseDaemonTest {
protected:
    static void SetUpTestSuite() { StartDaemon(kScript); }
    void SetUp() override {
        PulseDaemonTest::SetUp();
        if (HasFatalFailure()) return;
        ma_backend backend = ma_backend_pulseaudio;
        ma_context_config config = ma_context_config_init();
        ASSERT_EQ(ma_context_init(&backend, 1, &config, &context), MA_SUCCESS);
        ma_log_register_callback(ma_context_get_log(&context), ma_log_callback_init(&OnLog, this));
        std::memset(&device, 0, sizeof device);
    }
    void TearDown() override {
        ma_device_uninit(&device);
        ma_context_uninit(&context);
    }

    static void OnLog(void* self, ma_uint32 level, const char* message) {
        auto* t = static_cast<MiniaudioTest*>(self);
        std::lock_guard<std::mutex> lock(t->logMutex);
        if (level == MA_LOG_LEVEL_ERROR) t->errors += message;
    }

    ma_context context{};
    ma_device device{};
    std::mutex logMutex;
    std::string errors;
};

// pactl's "list short" rows: index, name, ...; the descriptions come from
// the long form.
std::vector<std::string> PactlNames(const PulseDaemon& d, const std::string& what) {
    std::vector<std::string> names;
    std::string out = d.Pactl({"list", "short", what});
    std::size_t pos = 0;
    while (pos < out.size()) {
        std::size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end - pos);
        std::size_t tab = line.find('\t');
        if (tab != std::string::npos) names.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
        pos = end == std::string::npos ? out.size() : end + 1;
    }
    return names;
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The index of the module loaded with `argument`.
std::string ModuleOf(const PulseDaemon& d, const std::string& argument) {
    std::string out = d.Pactl({"list", "short", "modules"});
    std::size_t at = out.find(argument);
    if (at == std::string::npos) return {};
    std::size_t start = out.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return out.substr(start, out.find('\t', start) - start);
}

TEST_F(MiniaudioTest, ListsSinksAndSourcesInTheServersOrderWithTheDefaultFlagged) {
    ma_device_info* playback = nullptr;
    ma_device_info* capture = nullptr;
    ma_uint32 playbackCount = 0, captureCount = 0;
    ASSERT_EQ(ma_context_get_devices(&context, &playback, &playbackCount, &capture, &captureCount), MA_SUCCESS);

    const auto sinks = PactlNames(*daemon, "sinks");
    const auto sources = PactlNames(*daemon, "sources");
    ASSERT_EQ(playbackCount, sinks.size());
    ASSERT_EQ(captureCount, sources.size());
    const std::string defaultSink = Trim(daemon->Pactl({"get-default-sink"}));
    const std::string defaultSource = Trim(daemon->Pactl({"get-default-source"}));
    for (ma_uint32 i = 0; i < playbackCount; ++i) {
        EXPECT_EQ(playback[i].id.pulse, sinks[i]);
        EXPECT_EQ(playback[i].isDefault != 0, sinks[i] == defaultSink) << sinks[i];
    }
    std::vector<std::string> names;
    for (ma_uint32 i = 0; i < captureCount; ++i) {
        EXPECT_EQ(capture[i].id.pulse, sources[i]);
        EXPECT_EQ(capture[i].isDefault != 0, sources[i] == defaultSource) << sources[i];
        names.push_back(capture[i].name);
    }
    // Users see descriptions; a sink's monitor is "Monitor of" the sink.
    EXPECT_EQ(std::string(playback[0].name), "Speaker_One");
    EXPECT_NE(std::find(names.begin(), names.end(), "Mic_One"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Monitor of Speaker_One"), names.end());
}

TEST_F(MiniaudioTest, ContextWithoutThePulseAudioBackEndFails) {
    ma_context other;
    ma_backend coreaudio = ma_backend_coreaudio;
    EXPECT_EQ(ma_context_init(&coreaudio, 1, nullptr, &other), MA_NO_BACKEND);
}

struct ToneSource {
    std::atomic<ma_uint32> callbacks{0};
    std::atomic<ma_uint32> badSizes{0};
    double phase = 0;
    ma_uint32 channels = 2;
};

void PlayTone(ma_device* d, void* out, const void*, ma_uint32 frames) {
    auto* t = static_cast<ToneSource*>(d->pUserData);
    if (frames != 960) ++t->badSizes;
    auto* s = static_cast<int16_t*>(out);
    for (ma_uint32 i = 0; i < frames; ++i) {
        auto v = static_cast<int16_t>(10000 * std::sin(t->phase));
        t->phase += 2 * M_PI * 1000 / 48000;
        for (ma_uint32 c = 0; c < t->channels; ++c) s[i * t->channels + c] = v;
    }
    ++t->callbacks;
}

// 48 kHz stereo 16-bit playback in periods of 20 ms, fed by `callback`.
ma_device_config PlaybackConfig(ma_device_data_proc callback, void* user) {
    ma_device_config config = ma_device_config_init(ma_device_type_playback);
    config.sampleRate = 48000;
    config.periodSizeInFrames = 960;
    config.playback.format = ma_format_s16;
    config.playback.channels = 2;
    config.dataCallback = callback;
    config.pUserData = user;
    return config;
}

TEST_F(MiniaudioTest, PlaysAOneKilohertzToneHeardOnTheSinksMonitor) {
    ToneSource tone;
    ma_device_config config = PlaybackConfig(PlayTone, &tone);
    ASSERT_EQ(ma_device_get_state(&device), ma_device_state_uninitialized);
    ASSERT_EQ(ma_device_init(&context, &config, &device), MA_SUCCESS) << errors;
    EXPECT_EQ(ma_device_get_state(&device), ma_device_state_stopped);
    EXPECT_EQ(device.playback.internalSampleRate, 48000u);
    EXPECT_GT(device.playback.internalPeriodSizeInFrames, 0u);
    EXPECT_GT(device.playback.internalPeriods, 0u);
    EXPECT_STREQ(device.playback.name, "spk");

    const std::string file = Path("played.raw");
    pid_t recorder = daemon->StartRecording("spk.monitor", file);
    ASSERT_EQ(ma_device_start(&device), MA_SUCCESS);
    EXPECT_EQ(ma_device_get_state(&device), ma_device_state_started);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    daemon->Stop(recorder);
    ASSERT_EQ(ma_device_stop(&device), MA_SUCCESS);
    EXPECT_EQ(ma_device_get_state(&device), ma_device_state_stopped);

    EXPECT_GT(tone.callbacks.load(), 25u);  // 75 when nothing else runs
    EXPECT_EQ(tone.badSizes.load(), 0u);
    double hz = 0, dbfs = 0;
    ASSERT_TRUE(PulseDaemon::MeasureTone(file, 48000, hz, dbfs)) << std::filesystem::file_size(file) << " bytes";
    EXPECT_NEAR(hz, 1000, 5);
    // Unity gain; a loaded machine may drop a period or two of the recording.
    EXPECT_NEAR(dbfs, 20 * std::log10(10000 / 32768.0 / std::sqrt(2.0)), 3.0);
}

struct Captured {
    std::mutex mutex;
    std::vector<int16_t> samples;
    std::atomic<ma_uint32> callbacks{0};
    std::atomic<ma_uint32> badSizes{0};
    std::atomic<ma_uint32> rerouted{0};
};

void KeepCaptured(ma_device* d, void*, const void* in, ma_uint32 frames) {
    auto* c = static_cast<Captured*>(d->pUserData);
    if (frames != 960) ++c->badSizes;
    std::lock_guard<std::mutex> lock(c->mutex);
    const auto* s = static_cast<const int16_t*>(in);
    c->samples.insert(c->samples.end(), s, s + frames);
    ++c->callbacks;
}

void CountReroutes(const ma_device_notification* n) {
    if (n->type == ma_device_notification_type_rerouted)
        ++static_cast<Captured*>(n->pDevice->pUserData)->rerouted;
}

ma_device_config CaptureConfig(Captured& captured, const ma_device_id* id) {
    ma_device_config config = ma_device_config_init(ma_device_type_capture);
    config.sampleRate = 48000;
    config.periodSizeInFrames = 960;
    config.capture.format = ma_format_s16;
    config.capture.channels = 1;
    config.capture.pDeviceID = id;
    config.dataCallback = KeepCaptured;
    config.notificationCallback = CountReroutes;
    config.pUserData = &captured;
    return config;
}

TEST_F(MiniaudioTest, CapturesWholePeriodsOfWhatTheSourceHears) {
    const std::string tone = Path("tone.raw");
    ASSERT_TRUE(PulseDaemon::WriteTone(tone, 1000, 8000, 1.5));
    Captured captured;
    ma_device_id mic2{};
    std::strcpy(mic2.pulse, "mic2");
    ma_device_config config = CaptureConfig(captured, &mic2);
    ASSERT_EQ(ma_device_init(&context, &config, &device), MA_SUCCESS) << errors;
    EXPECT_STREQ(device.capture.name, "mic2");
    EXPECT_EQ(device.capture.internalSampleRate, 48000u);
    EXPECT_GT(device.capture.internalPeriodSizeInFrames, 0u);
    ASSERT_EQ(ma_device_start(&device), MA_SUCCESS);
    ASSERT_TRUE(daemon->Play("feed", tone));
    ASSERT_EQ(ma_device_stop(&device), MA_SUCCESS);

    const std::string file = Path("captured.raw");
    {
        std::lock_guard<std::mutex> lock(captured.mutex);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(captured.samples.data()),
                   static_cast<std::streamsize>(captured.samples.size() * 2));
    }
    double hz = 0, dbfs = 0;
    ASSERT_TRUE(PulseDaemon::MeasureTone(file, 48000, hz, dbfs, 0.2));
    EXPECT_NEAR(hz, 1000, 5);
    EXPECT_EQ(captured.badSizes.load(), 0u);
    EXPECT_GT(captured.callbacks.load(), 40u);
}

TEST_F(MiniaudioTest, UnloadingTheDefaultSourceReroutesAndCaptureGoesOn) {
    // A source made the default, then unloaded while capturing. (A remap
    // source loaded once the daemon runs delivers nothing: it comes from
    // the start-up script.)
    const std::string module = ModuleOf(*daemon, "source_name=mic3");
    ASSERT_FALSE(module.empty());
    daemon->Pactl({"set-default-source", "mic3"});
    const std::string tone = Path("long_tone.raw");
    ASSERT_TRUE(PulseDaemon::WriteTone(tone, 1000, 8000, 4));
    pid_t player = daemon->StartPlaying("feed", tone);
    Captured captured;
    ma_device_config config = CaptureConfig(captured, nullptr);
    ASSERT_EQ(ma_device_init(&context, &config, &device), MA_SUCCESS) << errors;
    EXPECT_STREQ(device.capture.name, "mic3");
    ASSERT_EQ(ma_device_start(&device), MA_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    daemon->Pactl({"unload-module", module});
    for (int i = 0; i < 40 && captured.rerouted == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(captured.rerouted.load(), 1u);
    const ma_uint32 before = captured.callbacks;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_GT(captured.callbacks.load(), before + 5);
    EXPECT_EQ(ma_device_get_state(&device), ma_device_state_started);
    ma_device_uninit(&device);  // before `captured` goes
    daemon->Stop(player);
    daemon->Pactl({"set-default-source", "mic"});
}

// A capture callback that stalls once, as a reader that falls behind, and
// notes each delivery with the latency and drops the stream reported then.
struct Stalling {
    struct Delivery {
        std::chrono::steady_clock::time_point at;
        ma_uint32 frames;
        ma_int64 latencyUs;
        ma_uint64 dropped;
    };
    std::mutex mutex;
    std::vector<Delivery> deliveries;
    std::chrono::steady_clock::time_point stallStart{}, stallEnd{};
    ma_uint64 droppedBefore = 0;
    bool realtime = false;
};

void StallOnce(ma_device* d, void*, const void*, ma_uint32 frames) {
    auto* s = static_cast<Stalling*>(d->pUserData);
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->deliveries.empty()) {
        // As the engine's device callbacks do: real-time where allowed.
        s->realtime = orv::pulse::EnterRealtime().error == 0;
    }
    s->deliveries.push_back({std::chrono::steady_clock::now(), frames, orv_ma_device_get_latency_us(d),
                             orv_ma_device_get_dropped_frames(d)});
    if (s->deliveries.size() == 20) {
        s->droppedBefore = orv_ma_device_get_dropped_frames(d);
        s->stallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        s->stallEnd = std::chrono::steady_clock::now();
    }
}

// After a 600 ms stall the reader gets at most the backlog bound (3 periods)
// at once, not the whole stall: what waited longer was dropped, oldest
// first, and counted, however late the reader came back. The latency the
// stream reports with each period is that of the bound, not of the stall.
TEST_F(MiniaudioTest, ACaptureThatFellBehindGetsABoundedBacklog) {
    Stalling stalling;
    Captured unused;
    ma_device_config config = CaptureConfig(unused, nullptr);
    config.dataCallback = StallOnce;
    config.pUserData = &stalling;
    ASSERT_EQ(ma_device_init(&context, &config, &device), MA_SUCCESS) << errors;
    const std::string tone = Path("stall_tone.raw");
    ASSERT_TRUE(PulseDaemon::WriteTone(tone, 1000, 8000, 4));
    pid_t player = daemon->StartPlaying("feed", tone);
    ASSERT_EQ(ma_device_start(&device), MA_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    ASSERT_EQ(ma_device_stop(&device), MA_SUCCESS);
    daemon->Stop(player);

    using std::chrono::milliseconds;
    std::lock_guard<std::mutex> lock(stalling.mutex);
    ASSERT_GT(stalling.deliveries.size(), 30u)
        << "product: the capture did not run past its stall: " << stalling.deliveries.size()
        << " periods in 2.2 s, its thread " << (stalling.realtime ? "with" : "without") << " real-time priority";
    constexpr ma_uint64 kPeriod = 960, kBound = 3 * kPeriod;
    const auto ms = [](auto d) { return std::chrono::duration_cast<milliseconds>(d).count(); };
    const auto stall = stalling.stallEnd - stalling.stallStart;
    // The first delivery after the stall carries what was dropped during it.
    auto first = std::find_if(stalling.deliveries.begin(), stalling.deliveries.end(),
                              [&](const Stalling::Delivery& d) { return d.at >= stalling.stallEnd; });
    ASSERT_NE(first, stalling.deliveries.end()) << "nothing delivered after the stall";
    const ma_uint64 droppedInStall = first->dropped - stalling.droppedBefore;
    // Frames handed over in the 300 ms after the stall: what arrived then
    // plus at most the bound and the period being gathered.
    ma_uint64 after = 0;
    for (auto d = first; d != stalling.deliveries.end() && d->at < stalling.stallEnd + milliseconds(300); ++d)
        after += d->frames;
    EXPECT_LE(after, 48000u * 300 / 1000 + kBound + kPeriod)
        << "product: a backlog of the " << ms(stall) << " ms stall was delivered; " << droppedInStall
        << " frames counted as dropped";
    // The source made 48 frames a millisecond of the stall; the product kept
    // the bound and the period it was gathering, and what the server still
    // held when the stall ended, which the latency then reported tells
    // (judged below).
    const auto stallFrames = static_cast<ma_uint64>(ms(stall)) * 48;
    const auto held = static_cast<ma_uint64>(std::max<ma_int64>(first->latencyUs, 0)) * 48 / 1000;
    EXPECT_GE(droppedInStall + kBound + kPeriod + held + kPeriod, stallFrames)
        << "product: of a " << ms(stall) << " ms stall (" << stallFrames << " frames) only " << droppedInStall
        << " frames were counted as dropped, the latency reported after it was " << first->latencyUs / 1000
        << " ms: audio was lost uncounted";
    // The latency reported with each period is that of the bound at most,
    // before the stall, right after it and once caught up: what waits on
    // the server counts too. A reader thread that starts late (a loaded
    // machine) is handed what gathered meanwhile at once, nothing lost, and
    // reports it truly; the periods count from the first one it had to wait
    // for.
    auto settled = std::adjacent_find(
        stalling.deliveries.begin(), stalling.deliveries.end(),
        [](const Stalling::Delivery& a, const Stalling::Delivery& b) { return b.at - a.at >= milliseconds(10); });
    if (settled != stalling.deliveries.end())
        ++settled;
    const auto startBurst = settled - stalling.deliveries.begin();
    auto worst = std::max_element(
        settled, stalling.deliveries.end(),
        [](const Stalling::Delivery& a, const Stalling::Delivery& b) { return a.latencyUs < b.latencyUs; });
    EXPECT_GE(first->latencyUs, 0) << "the stream reported no latency";
    // The burst's periods waited one behind the other: the first reports at
    // most what the burst held beyond it and the bound's latency.
    EXPECT_LT(stalling.deliveries.front().latencyUs, startBurst * 20000 + 200000)
        << "product: the first period reported a latency of " << stalling.deliveries.front().latencyUs / 1000
        << " ms, handed over with " << startBurst << " periods at once";
    ASSERT_NE(worst, stalling.deliveries.end()) << "rig: the capture never waited for audio";
    EXPECT_LT(worst->latencyUs, 200000)
        << "product: reported stream latency " << worst->latencyUs / 1000 << " ms, bound 200 ms, "
        << ms(worst->at - stalling.stallEnd) << " ms after the end of a " << ms(stall) << " ms stall (after "
        << startBurst << " periods handed over at once at the start, the first reporting "
        << stalling.deliveries.front().latencyUs / 1000 << " ms)";
}

// The server stalls now and then (stopped for 300 ms, its timing updates
// and fragments held back, then brought at once) while the reader keeps up:
// the capture drops nothing, and the latency it reports with each period
// stays that of what it really held, not an estimate run away.
struct KeepingUp {
    std::mutex mutex;
    ma_uint64 frames = 0;
    ma_int64 worstLatencyUs = 0;
    ma_uint64 dropped = 0;
};

void CountFrames(ma_device* d, void*, const void*, ma_uint32 frames) {
    auto* k = static_cast<KeepingUp*>(d->pUserData);
    std::lock_guard<std::mutex> lock(k->mutex);
    k->frames += frames;
    k->worstLatencyUs = std::max<ma_int64>(k->worstLatencyUs, orv_ma_device_get_latency_us(d));
    k->dropped = orv_ma_device_get_dropped_frames(d);
}

TEST_F(MiniaudioTest, ACaptureThatKeepsUpDropsNothingWhenTheServerStalls) {
    KeepingUp keeping;
    Captured unused;
    ma_device_config config = CaptureConfig(unused, nullptr);
    config.dataCallback = CountFrames;
    config.pUserData = &keeping;
    ASSERT_EQ(ma_device_init(&context, &config, &device), MA_SUCCESS) << errors;
    const std::string tone = Path("stalling_server_tone.raw");
    ASSERT_TRUE(PulseDaemon::WriteTone(tone, 1000, 8000, 4));
    pid_t player = daemon->StartPlaying("feed", tone);
    ASSERT_EQ(ma_device_start(&device), MA_SUCCESS);
    for (int stall = 0; stall < 3; ++stall) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(kill(daemon->Pid(), SIGSTOP), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(kill(daemon->Pid(), SIGCONT), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(ma_device_stop(&device), MA_SUCCESS);
    daemon->Stop(player);
    std::lock_guard<std::mutex> lock(keeping.mutex);
    EXPECT_GT(keeping.frames, 48000u) << "rig: the capture delivered only " << keeping.frames << " frames in 2.9 s";
    EXPECT_EQ(keeping.dropped, 0u) << "product: a reader that kept up lost " << keeping.dropped
                                   << " frames to the backlog bound across the server's stalls";
    EXPECT_LT(keeping.worstLatencyUs, 1000000) << "product: a latency of " << keeping.worstLatencyUs / 1000
                                               << " ms reported across 300 ms stalls";
}

// A playback callback that comes 300 ms late once: the device plays on
// through the time it was not fed, as hardware does, counts those frames as
// skipped, and does not ask for them: from then on what it is handed is
// heard right after the frames skipped. So frames handed plus skipped keep
// the pace of the clock however often it runs dry (load included), where a
// stream that paused to fill up again would fall behind by each stall.
struct Feeding {
    std::mutex mutex;
    std::chrono::steady_clock::time_point first, last;
    ma_uint64 handed = 0;        // up to the last callback, excluded
    ma_uint64 lastFrames = 0;
    ma_uint64 skipped = 0;       // as the last callback saw it
    int calls = 0;
};

void FeedLateOnce(ma_device* d, void* output, const void*, ma_uint32 frames) {
    auto* f = static_cast<Feeding*>(d->pUserData);
    std::memset(output, 0, static_cast<size_t>(frames) * 2 * sizeof(std::int16_t));
    std::lock_guard<std::mutex> lock(f->mutex);
    const auto now = std::chrono::steady_clock::now();
    if (f->calls++ == 0) f->first = now;
    f->handed += f->lastFrames;
    f->lastFrames = frames;
    f->last = now;
    f->skipped = orv_ma_device_get_skipped_frames(d);
    if (f->calls == 25) std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST_F(MiniaudioTest, APlaybackFedLatePlaysOnAndSkipsWhatItMissed) {
    Feeding feeding;
    ma_device_config config = PlaybackConfig(FeedLateOnce, &feeding);
    ASSERT_EQ(ma_device_init(&context, &config, &device), MA_SUCCESS) << errors;
    ASSERT_EQ(ma_device_start(&device), MA_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_EQ(ma_device_stop(&device), MA_SUCCESS);
    std::lock_guard<std::mutex> lock(feeding.mutex);
    ASSERT_GT(feeding.calls, 30) << "rig: the playback ran only " << feeding.calls << " callbacks in 2.5 s";
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(feeding.last - feeding.first).count();
    // The last callback's first frame is heard a buffer (3 periods) after
    // it comes at most; the first callback's, as long after the first.
    const auto timeline = static_cast<ma_int64>(feeding.handed + feeding.skipped);
    const ma_int64 clock = elapsedMs * 48;
    constexpr ma_int64 kSlack = 4 * 960 + 960;  // a buffer, a period, and the callbacks' own lateness
    EXPECT_GE(feeding.skipped, 48u * (300 - 60 - 20)) << "product: a 300 ms late callback skipped only "
                                                      << feeding.skipped << " frames";
    EXPECT_NEAR(timeline, clock, kSlack) << "product: handed " << feeding.handed << " and skipped "
                                         << feeding.skipped << " frames in " << elapsedMs
                                         << " ms of callbacks: its time line left the clock's";
}

TEST_F(MiniaudioTest, UnknownDeviceFailsWithAnErrorOnTheLog) {
    Captured captured;
    ma_device_id none{};
    std::strcpy(none.pulse, "no_such_source");
    ma_device_config config = CaptureConfig(captured, &none);
    EXPECT_EQ(ma_device_init(&context, &config, &device), MA_FAILED_TO_OPEN_BACKEND_DEVICE);
    EXPECT_EQ(ma_device_get_state(&device), ma_device_state_uninitialized);
    std::lock_guard<std::mutex> lock(logMutex);
    EXPECT_NE(errors.find("no_such_source"), std::string::npos) << errors;
}

void StopFromCallback(ma_device* d, void*, const void*, ma_uint32) {
    auto* result = static_cast<std::atomic<int>*>(d->pUserData);
    if (*result == 1) *result = ma_device_stop(d);
}

TEST_F(MiniaudioTest, StoppingFromItsOwnCallbackIsRefused) {
    std::atomic<int> result{1};
    ma_device_config config = ma_device_config_init(ma_device_type_capture);
    config.capture.format = ma_format_s16;
    config.capture.channels = 1;
    config.dataCallback = StopFromCallback;
    config.pUserData = &result;
    ASSERT_EQ(ma_device_init(&context, &config, &device), MA_SUCCESS) << errors;
    ASSERT_EQ(ma_device_start(&device), MA_SUCCESS);
    for (int i = 0; i < 40 && result == 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(result.load(), MA_INVALID_OPERATION);
    EXPECT_EQ(ma_device_get_state(&device), ma_device_state_started);
    ma_device_uninit(&device);  // before `result` goes
}

}  // namespace
