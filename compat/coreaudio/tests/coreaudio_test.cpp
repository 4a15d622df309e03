// The CoreAudio stand-in against a PulseAudio daemon of the test's own:
// objects and properties against pactl, volumes, listeners, HAL output units
// capturing and playing a tone (checked by parec and a Python spectrum), the
// converter's pull semantics and the test switches.
#include "CoreAudio.h"
#include "CoreAudioTesting.h"

#include "PulseDaemonTest.h"
#include "PulseStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using orv::testing::PulseDaemon;

// Order matters: both remapped microphones take feed.monitor as their master, so feed has to be
// loaded before them, and the defaults name devices that must already exist. Adjacent literals
// without a comma join into one command, which is why the first half of each microphone line ends
// in a space. The two sinks run at different rates, so a rate read from the wrong sink shows.
const std::vector<std::string> kScript = {
    "load-module module-null-sink sink_name=spk rate=44100 sink_properties=device.description=Speaker_One",
    "load-module module-null-sink sink_name=feed rate=48000 sink_properties=device.description=Feeder",
    "load-module module-remap-source source_name=mic master=feed.monitor channels=1 "
    "source_properties=device.description=Mic_One",
    "load-module module-remap-source source_name=mic2 master=feed.monitor channels=2 "
    "source_properties=device.description=Mic_Two",
    "set-default-sink spk",
    "set-default-source mic",
};

// One daemon serves the whole suite, so server state outlives a test. A test that changes volumes,
// modules or the default source therefore puts them back itself, while TearDown resets only the
// switches held in this process.
class CoreAudioTest : public orv::testing::PulseDaemonTest {
protected:
    static void SetUpTestSuite() { StartDaemon(kScript); }
    // GoogleTest runs this after a failed ASSERT too, so a switch set by a test that ended early
    // does not reach the next one.
    void TearDown() override {
        orv_coreaudio_fail_call(nullptr);
        orv_coreaudio_set_buffer_frames(0);
    }
};

AudioObjectPropertyAddress Address(UInt32 selector, UInt32 scope = kAudioObjectPropertyScopeGlobal) {
    return {selector, scope, kAudioObjectPropertyElementMain};
}

// Asks for the size first and then for the data, so the list can have any length; 16 bytes make
// room for four ids. The second call may report fewer bytes than the first, hence the final
// resize. An error in either call gives an empty list, which callers cannot tell from a device
// that has no streams.
std::vector<AudioObjectID> Ids(AudioObjectID object, UInt32 selector, UInt32 scope = kAudioObjectPropertyScopeGlobal) {
    auto a = Address(selector, scope);
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(object, &a, 0, nullptr, &size) != noErr) return {};
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
    if (AudioObjectGetPropertyData(object, &a, 0, nullptr, &size, ids.data()) != noErr) return {};
    ids.resize(size / sizeof(AudioObjectID));
    return ids;
}

// T has to be the property's exact type, because its size is what the call is told: a sample rate
// needs a Float64 of 8 bytes, a transport type a UInt32 of 4. Callers start the value at something
// recognisable and check the status.
template <class T>
OSStatus Read(AudioObjectID object, UInt32 selector, T& value, UInt32 scope = kAudioObjectPropertyScopeGlobal) {
    auto a = Address(selector, scope);
    UInt32 size = sizeof value;
    return AudioObjectGetPropertyData(object, &a, 0, nullptr, &size, &value);
}

std::string Name(AudioObjectID device) {
    CFStringRef s = nullptr;
    if (Read(device, kAudioObjectPropertyName, s) != noErr || !s) return "";
    // The characters belong to the CFString, so they are copied into the std::string before the
    // release. The caller of the property read owns the string and has to release it.
    std::string name = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    CFRelease(s);
    return name;
}

// Searches by description, not by the server's own name, so the sink spk is found as
// "Speaker_One". The list is read afresh on each call, so a device loaded during a test is found
// as well. With no match the result is kAudioObjectUnknown, which tests check before using the id.
AudioObjectID Named(const std::string& name) {
    for (AudioObjectID id : Ids(kAudioObjectSystemObject, kAudioHardwarePropertyDevices))
        if (Name(id) == name) return id;
    return kAudioObjectUnknown;
}

// pactl's "list short <what>": server name to its sample spec column.
std::map<std::string, std::string> PactlSpecs(const PulseDaemon& d, const std::string& what) {
    std::map<std::string, std::string> specs;
    std::istringstream lines(d.Pactl({"list", "short", what}));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
        // The columns are index, name, driver, sample spec and state, so field 1 becomes the key
        // and field 3 the value, such as "s16le 2ch 44100Hz". Shorter lines are skipped, which
        // keeps the indexing in range.
        if (fields.size() >= 4) specs[fields[1]] = fields[3];
    }
    return specs;
}

// Pactl's output ends in a newline, which would spoil a comparison with "mic" or a module index
// handed back to unload-module. Leading spaces stay.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Takes pactl's listing as the reference and checks each device's streams, rate and channel count
// against it, then the defaults and two error codes.
TEST_F(CoreAudioTest, DevicesAreTheSinksAndTheSourcesThatMonitorNothing) {
    const auto sinks = PactlSpecs(*daemon, "sinks");
    const auto sources = PactlSpecs(*daemon, "sources");
    const auto devices = Ids(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
    ASSERT_EQ(devices.size(), 4u);  // spk, feed, mic, mic2; no monitor

    struct Row {
        const char* description;
        const char* server;
        bool input;
        UInt32 channels;
    };
    const Row rows[] = {
        {"Speaker_One", "spk", false, 2},
        {"Feeder", "feed", false, 2},
        {"Mic_One", "mic", true, 1},
        {"Mic_Two", "mic2", true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        AudioObjectID id = Named(row.description);
        ASSERT_NE(id, kAudioObjectUnknown);
        const auto in = Ids(id, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput);
        const auto out = Ids(id, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput);
        // These are ASSERTs because in[0] or out[0] is read just below; an empty list has to end
        // the test first.
        ASSERT_EQ(in.size(), row.input ? 1u : 0u);
        ASSERT_EQ(out.size(), row.input ? 0u : 1u);
        // Direction starts at 9, which is neither of the two expected values, so a read that
        // reports success without writing anything still fails the check.
        UInt32 direction = 9, terminal = 0, transport = 0;
        EXPECT_EQ(Read(row.input ? in[0] : out[0], kAudioStreamPropertyDirection, direction), noErr);
        EXPECT_EQ(direction, row.input ? 1u : 0u);
        EXPECT_EQ(Read(row.input ? in[0] : out[0], kAudioStreamPropertyTerminalType, terminal), noErr);
        EXPECT_NE(terminal, 512u);
        EXPECT_EQ(Read(id, kAudioDevicePropertyTransportType, transport), noErr);
        EXPECT_NE(transport, static_cast<UInt32>(kAudioDeviceTransportTypeAggregate));
        CFDictionaryRef composition = nullptr;
        // The composition belongs to aggregate devices, so a plain sink or source has to refuse
        // it. With the read expected to fail, there is no dictionary to release.
        EXPECT_NE(Read(id, kAudioAggregateDevicePropertyComposition, composition), noErr);
        Float64 rate = 0;
        ASSERT_EQ(Read(id, kAudioDevicePropertyNominalSampleRate, rate), noErr);
        // The method at() throws when pactl does not list the name, which fails the test instead
        // of comparing against an empty spec.
        const std::string spec = (row.input ? sources : sinks).at(row.server);
        // The cast drops the decimals: 44100.0 becomes "44100Hz", whereas std::to_string on the
        // double would give "44100.000000" and match nothing.
        EXPECT_NE(spec.find(std::to_string(static_cast<int>(rate)) + "Hz"), std::string::npos) << spec;
        EXPECT_NE(spec.find(std::to_string(row.channels) + "ch"), std::string::npos) << spec;
    }

    AudioObjectID in = 0, out = 0;
    ASSERT_EQ(Read(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice, in), noErr);
    ASSERT_EQ(Read(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, out), noErr);
    EXPECT_EQ(in, Named("Mic_One"));
    EXPECT_EQ(out, Named("Speaker_One"));
    EXPECT_EQ(Trim(daemon->Pactl({"get-default-source"})), "mic");

    // An object that is not a device, and a size too small for a value.
    Float64 rate = 0;
    EXPECT_EQ(Read(0x7FFFFFF0u, kAudioDevicePropertyNominalSampleRate, rate), kAudioHardwareBadObjectError);
    auto a = Address(kAudioDevicePropertyNominalSampleRate);
    // A Float64 needs 8 bytes, so an announced size of 4 has to be refused even though the
    // variable behind the pointer is large enough.
    UInt32 small = 4;
    EXPECT_EQ(AudioObjectGetPropertyData(out, &a, 0, nullptr, &small, &rate), kAudioHardwareBadPropertySizeError);
}

TEST_F(CoreAudioTest, VolumeIsPactlsPercentOverOneHundred) {
    const AudioObjectID speaker = Named("Speaker_One");
    const AudioObjectID mic = Named("Mic_One");
    auto out = Address(kAudioHardwareServiceDeviceProperty_VirtualMainVolume, kAudioObjectPropertyScopeOutput);
    auto in = Address(kAudioHardwareServiceDeviceProperty_VirtualMainVolume, kAudioObjectPropertyScopeInput);
    // The volume exists in the scope of the device's own direction: a sink has it for output and
    // not for input, a source has it for input.
    EXPECT_TRUE(AudioObjectHasProperty(speaker, &out));
    EXPECT_FALSE(AudioObjectHasProperty(speaker, &in));
    EXPECT_TRUE(AudioObjectHasProperty(mic, &in));
    Boolean settable = false;
    ASSERT_EQ(AudioHardwareServiceIsPropertySettable(speaker, &out, &settable), noErr);
    EXPECT_TRUE(settable);

    struct Case {
        const char* pactl;
        Float32 reads;
    };
    // A reading may lie above 1, since the server allows more than 100%; 120% has to come back as
    // 1.2 and not be cut to 1. The starting value of -1 matches none of the cases, so an unwritten
    // result is noticed.
    for (const Case c : {Case{"35%", 0.35f}, Case{"120%", 1.2f}, Case{"0%", 0.0f}}) {
        daemon->Pactl({"set-sink-volume", "spk", c.pactl});
        Float32 v = -1;
        ASSERT_EQ(Read(speaker, kAudioHardwareServiceDeviceProperty_VirtualMainVolume, v,
                       kAudioObjectPropertyScopeOutput),
                  noErr);
        EXPECT_NEAR(v, c.reads, 0.005) << c.pactl;
    }

    const Float32 half = 0.5f;
    ASSERT_EQ(AudioObjectSetPropertyData(mic, &in, 0, nullptr, sizeof half, &half), noErr);
    EXPECT_NE(daemon->Pactl({"get-source-volume", "mic"}).find("50%"), std::string::npos);
    // Writing is narrower than reading: values on either side of the range from 0 to 1 are
    // expected to return an error.
    for (Float32 bad : {1.5f, -0.1f}) {
        EXPECT_NE(AudioObjectSetPropertyData(mic, &in, 0, nullptr, sizeof bad, &bad), noErr);
        EXPECT_NE(daemon->Pactl({"get-source-volume", "mic"}).find("50%"), std::string::npos) << bad;
    }
    // Other tests use the same daemon and measure levels, so both volumes go back to 100%.
    daemon->Pactl({"set-sink-volume", "spk", "100%"});
    daemon->Pactl({"set-source-volume", "mic", "100%"});
}

// Collects the selectors that listeners are told about. Listen appends while the test takes them
// out, possibly on different threads, so both hold the mutex. Take empties the list as it reads
// it, so a notification is handed out once.
struct Heard {
    std::mutex mutex;
    std::vector<UInt32> selectors;
    std::vector<UInt32> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(selectors, {});
    }
};

// The client pointer must be the Heard given at registration, and that object has to live until
// the listener is removed. One call can carry several addresses, and all their selectors are kept
// in order.
OSStatus Listen(AudioObjectID, UInt32 count, const AudioObjectPropertyAddress* addresses, void* client) {
    auto* heard = static_cast<Heard*>(client);
    std::lock_guard<std::mutex> lock(heard->mutex);
    for (UInt32 i = 0; i < count; ++i) heard->selectors.push_back(addresses[i].mSelector);
    return noErr;
}

// Polls every 50 ms for at most 40 rounds, about 2 seconds, until enough selectors have come, and
// returns what it has even when that is too few. The extra 100 ms catches late or surplus
// notifications, so that tests for an exact list or for silence mean something. With atLeast 0 the
// loop is skipped and just those 100 ms pass, which also serves to drain old events.
std::vector<UInt32> WaitHeard(Heard& heard, std::size_t atLeast) {
    std::vector<UInt32> all;
    for (int i = 0; i < 40 && all.size() < atLeast; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto more = heard.Take();
        all.insert(all.end(), more.begin(), more.end());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto more = heard.Take();
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

bool Has(const std::vector<UInt32>& v, UInt32 x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST_F(CoreAudioTest, ListenersHearDeviceAndDefaultChanges) {
    Heard heard;
    const UInt32 selectors[] = {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultInputDevice,
                                kAudioHardwarePropertyDefaultOutputDevice};
    for (UInt32 s : selectors) {
        auto a = Address(s);
        ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &a, Listen, &heard), noErr);
    }
    daemon->Pactl({"set-default-source", "mic2"});
    auto got = WaitHeard(heard, 1);
    // The whole list is compared, so a repeated notification fails here, as does one about the
    // device list or the default output.
    EXPECT_EQ(got, std::vector<UInt32>{kAudioHardwarePropertyDefaultInputDevice});

    int status = -1;
    // On success load-module prints the new module's index, which is kept to unload exactly this
    // module later.
    const std::string module = Trim(daemon->Pactl(
        {"load-module", "module-null-sink", "sink_name=extra", "sink_properties=device.description=Extra"}, &status));
    ASSERT_EQ(status, 0);
    got = WaitHeard(heard, 1);
    EXPECT_TRUE(Has(got, kAudioHardwarePropertyDevices));
    EXPECT_FALSE(Has(got, kAudioHardwarePropertyDefaultInputDevice));

    // Removed before the next changes so that the last check can expect silence, and before heard
    // goes out of scope, because the registration holds its address.
    for (UInt32 s : selectors) {
        auto a = Address(s);
        EXPECT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &a, Listen, &heard), noErr);
    }
    // These two commands undo the test's changes and are at the same time the events that removed
    // listeners must not hear.
    daemon->Pactl({"unload-module", module});
    daemon->Pactl({"set-default-source", "mic"});
    EXPECT_TRUE(WaitHeard(heard, 0).empty());
}

// ---- HAL output units ----

AudioUnit NewUnit() {
    // A null first argument starts the search at the beginning of the component list. The caller
    // receives a unit that is not yet initialised and has to dispose of it; null means that the
    // search or the creation failed.
    AudioComponentDescription d{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
    AudioComponent c = AudioComponentFindNext(nullptr, &d);
    AudioUnit u = nullptr;
    if (!c || AudioComponentInstanceNew(c, &u) != noErr) return nullptr;
    return u;
}

// State shared between a capture unit's callback and the test. The callback reads unit, list and
// after without a lock, so they are set before the unit starts and left alone while it runs;
// samples and sizes are guarded by the mutex. The sink must outlive the unit's callbacks, which
// hold a pointer to it.
struct CaptureSink {
    AudioUnit unit = nullptr;
    // Points into storage owned by the test, which must have room for as many buffers as
    // mNumberBuffers says.
    AudioBufferList* list = nullptr;
    std::mutex mutex;
    std::vector<float> samples;  // first channel
    std::vector<UInt32> sizes;
    std::atomic<int> errors{0};
    // Runs after each callback's frames are kept, with no lock held: the
    // callbacks so far.
    std::function<void(std::size_t)> after;
};

OSStatus OnInput(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                 AudioBufferList*) {
    auto* s = static_cast<CaptureSink*>(ref);
    // A null mData asks AudioUnitRender to supply its own buffers. This is repeated on each
    // callback because the previous render left its pointers and sizes in the list. One float is 4
    // bytes, so 441 frames make 1764 bytes per channel.
    for (UInt32 b = 0; b < s->list->mNumberBuffers; ++b) {
        s->list->mBuffers[b].mData = nullptr;
        s->list->mBuffers[b].mDataByteSize = frames * 4;
    }
    // A failed render is counted and noErr returned, so the failure shows in the test's check of
    // errors rather than inside the callback.
    if (AudioUnitRender(s->unit, flags, time, bus, frames, s->list) != noErr) {
        ++s->errors;
        return noErr;
    }
    const auto* f = static_cast<const float*>(s->list->mBuffers[0].mData);
    std::size_t calls = 0;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // The format is non-interleaved, so buffer 0 holds the first channel alone and its byte
        // count divided by 4 is the number of samples.
        s->samples.insert(s->samples.end(), f, f + s->list->mBuffers[0].mDataByteSize / 4);
        s->sizes.push_back(frames);
        calls = s->sizes.size();
    }
    // Called after the lock is released: the handler may sleep for hundreds of milliseconds, and
    // the test thread needs the mutex meanwhile to look at sizes.
    if (s->after) s->after(calls);
    return noErr;
}

bool WriteS16(const std::string& file, const std::vector<float>& samples) {
    std::ofstream out(file, std::ios::binary);
    for (float f : samples) {
        auto s = static_cast<int16_t>(std::lround(std::clamp(f, -1.0f, 1.0f) * 32767));
        out.write(reinterpret_cast<const char*>(&s), 2);
    }
    return static_cast<bool>(out);
}

TEST_F(CoreAudioTest, CaptureUnitDeliversFixedCallbacksOfTheMicrophone) {
    // Set ahead of the unit's creation and initialisation, as the size applies to units
    // initialised afterwards. At 44100 Hz, 441 frames are 10 ms.
    orv_coreaudio_set_buffer_frames(441);
    CaptureSink sink;
    sink.unit = NewUnit();
    ASSERT_NE(sink.unit, nullptr);
    const UInt32 on = 1, off = 0;
    // On a HAL output unit, bus 1 is the input side and bus 0 the output side. Capture turns the
    // first on and the second off before the device is chosen, because a microphone has no output
    // stream.
    ASSERT_EQ(AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, 4), noErr);
    ASSERT_EQ(AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &off, 4), noErr);
    AudioObjectID mic = Named("Mic_Two");
    ASSERT_EQ(AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &mic,
                                   sizeof mic),
              noErr);
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    // The output scope of bus 1 is the side that faces the client: the format in which the
    // callback receives captured audio, as opposed to the device's own.
    ASSERT_EQ(AudioUnitGetProperty(sink.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, &size), noErr);
    EXPECT_EQ(f.mChannelsPerFrame, 2u);
    EXPECT_TRUE(f.mFormatFlags & kAudioFormatFlagIsFloat);
    EXPECT_TRUE(f.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
    // The feed sink behind this microphone runs at 48000, so asking for 44100 brings rate
    // conversion into the captured path while the rest of the format stays as reported.
    f.mSampleRate = 44100;
    ASSERT_EQ(AudioUnitSetProperty(sink.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, sizeof f),
              noErr);
    UInt32 frames = 0;
    size = sizeof frames;
    ASSERT_EQ(AudioUnitGetProperty(sink.unit, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 1, &frames,
                                   &size),
              noErr);
    EXPECT_EQ(frames, 441u);
    // AudioBufferList already contains one AudioBuffer, so this leaves room for the two that are
    // used, one per channel.
    std::vector<unsigned char> storage(sizeof(AudioBufferList) + 2 * sizeof(AudioBuffer));
    sink.list = reinterpret_cast<AudioBufferList*>(storage.data());
    sink.list->mNumberBuffers = 2;
    AURenderCallbackStruct callback{OnInput, &sink};
    ASSERT_EQ(AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1,
                                   &callback, sizeof callback),
              noErr);
    ASSERT_EQ(AudioUnitInitialize(sink.unit), noErr);
    // Rendering outside the input callback is refused.
    EXPECT_EQ(AudioUnitRender(sink.unit, nullptr, nullptr, 1, 441, sink.list), kAudioUnitErr_CannotDoInCurrentContext);

    const std::string tone = Path("capture_tone.raw");
    ASSERT_TRUE(PulseDaemon::WriteTone(tone, 1000, 8000, 1.5));
    // Capture starts before the tone is played, so the beginning of the tone is not missed; the
    // recording may hold silence around it.
    ASSERT_EQ(AudioOutputUnitStart(sink.unit), noErr);
    ASSERT_TRUE(daemon->Play("feed", tone));
    // From here on samples and sizes are read without the mutex, which relies on no callback
    // running once the unit is stopped and disposed of.
    ASSERT_EQ(AudioOutputUnitStop(sink.unit), noErr);
    ASSERT_EQ(AudioUnitUninitialize(sink.unit), noErr);
    ASSERT_EQ(AudioComponentInstanceDispose(sink.unit), noErr);

    EXPECT_EQ(sink.errors.load(), 0);
    // More than 100 callbacks of 441 frames is more than one second of audio at 44100 Hz.
    ASSERT_GT(sink.sizes.size(), 100u);
    for (UInt32 s : sink.sizes) ASSERT_EQ(s, 441u);
    const std::string file = Path("captured.raw");
    ASSERT_TRUE(WriteS16(file, sink.samples));
    double hz = 0, dbfs = 0;
    // Measured at the rate asked of the unit. Frames left at 48000 but read as 44100 would show
    // the tone near 919 Hz, well outside the 5 Hz allowed.
    ASSERT_TRUE(PulseDaemon::MeasureTone(file, 44100, hz, dbfs, 0.2));
    EXPECT_NEAR(hz, 1000, 5);
}

// A capture unit whose handler is away keeps what waits up to 60 ms,
// however short its callbacks: a handler away 35 ms once (a call's first
// periods can take that long) loses nothing, one away 600 ms is handed the
// last 60 ms and the rest is dropped and counted.
TEST_F(CoreAudioTest, CaptureUnitKeepsWhatWaitsUpTo60ms) {
    // At 48000 Hz, 512 frames last about 10.7 ms, so the 60 ms limit of 2880 frames spans between
    // five and six callbacks and a 35 ms absence between three and four.
    orv_coreaudio_set_buffer_frames(512);
    CaptureSink sink;
    sink.unit = NewUnit();
    ASSERT_NE(sink.unit, nullptr);
    const UInt32 on = 1, off = 0;
    ASSERT_EQ(AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, 4), noErr);
    ASSERT_EQ(AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &off, 4), noErr);
    AudioObjectID mic = Named("Mic_Two");
    ASSERT_EQ(AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &mic,
                                   sizeof mic),
              noErr);
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    ASSERT_EQ(AudioUnitGetProperty(sink.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, &size), noErr);
    f.mSampleRate = 48000;
    ASSERT_EQ(AudioUnitSetProperty(sink.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, sizeof f),
              noErr);
    std::vector<unsigned char> storage(sizeof(AudioBufferList) + 2 * sizeof(AudioBuffer));
    sink.list = reinterpret_cast<AudioBufferList*>(storage.data());
    sink.list->mNumberBuffers = 2;
    AURenderCallbackStruct callback{OnInput, &sink};
    ASSERT_EQ(AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1,
                                   &callback, sizeof callback),
              noErr);
    ASSERT_EQ(AudioUnitInitialize(sink.unit), noErr);

    // Counted in callbacks, so the short stall comes after roughly 0.2 s of audio. The 40
    // callbacks between the stalls give the unit time to catch up before the long one.
    constexpr std::size_t kShortAt = 20, kLongAt = 60;
    // The counter covers the whole process, including streams of earlier tests, so the checks use
    // differences and not its absolute value.
    const std::uint64_t droppedBefore = orv::pulse::Stream::DroppedFramesInProcess();
    std::atomic<std::uint64_t> droppedAfterShort{0}, droppedBeforeLong{0};
    std::atomic<long long> longMs{0};
    // The handler writes to local variables by reference from within the callback, hence the
    // atomics; the unit has to be stopped before they go out of scope. The count after the short
    // stall is read ten callbacks later, so that a delayed loss is included. The long sleep is
    // timed because it can last longer than the 600 ms requested.
    sink.after = [&](std::size_t calls) {
        if (calls == kShortAt) std::this_thread::sleep_for(std::chrono::milliseconds(35));
        if (calls == kShortAt + 10) droppedAfterShort = orv::pulse::Stream::DroppedFramesInProcess();
        if (calls == kLongAt) {
            droppedBeforeLong = orv::pulse::Stream::DroppedFramesInProcess();
            const auto from = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            longMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from)
                         .count();
        }
    };
    ASSERT_EQ(AudioOutputUnitStart(sink.unit), noErr);
    // Waits for 30 callbacks after the long stall, with 10 seconds as the limit. The lock is
    // confined to the inner block so that it is not held during the sleep, which would hold up the
    // callback.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(sink.mutex);
            if (sink.sizes.size() >= kLongAt + 30) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(AudioOutputUnitStop(sink.unit), noErr);
    const std::uint64_t droppedAfter = orv::pulse::Stream::DroppedFramesInProcess();
    ASSERT_EQ(AudioUnitUninitialize(sink.unit), noErr);
    ASSERT_EQ(AudioComponentInstanceDispose(sink.unit), noErr);

    ASSERT_GE(sink.sizes.size(), kLongAt + 30) << "product: the capture stopped delivering";
    EXPECT_EQ(droppedAfterShort - droppedBefore, 0u) << "product: a handler away 35 ms once lost audio";
    // Of the long stall, what waited beyond 60 ms went: give or take the
    // period being gathered and what the server still held.
    const std::uint64_t stallFrames = static_cast<std::uint64_t>(longMs.load()) * 48;
    const std::uint64_t dropped = droppedAfter - droppedBeforeLong;
    // The allowance is 60 ms kept plus 150 ms of slack, 210 ms or 10080 frames. For a 600 ms stall
    // at least 18720 frames must therefore have been dropped, and by the next check at most 29312.
    EXPECT_GE(dropped + (60 + 150) * 48, stallFrames)
        << "product: of a " << longMs.load() << " ms stall only " << dropped / 48 << " ms were dropped";
    EXPECT_LE(dropped, stallFrames + 512) << "product: more was dropped than the " << longMs.load() << " ms stall held";
}

// A unit stays on its device: when the device goes, its callbacks end (it
// does not follow the new default) and the listeners hear of the change.
TEST_F(CoreAudioTest, CaptureUnitEndsWithItsDeviceAndListenersHearIt) {
    int status = -1;
    const std::string module = Trim(daemon->Pactl({"load-module", "module-null-source", "source_name=gone",
                                                   "description=Gone"},
                                                  &status));
    ASSERT_EQ(status, 0);
    daemon->Pactl({"set-default-source", "gone"});
    Heard heard;
    for (UInt32 s : {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultInputDevice}) {
        auto a = Address(s);
        ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &a, Listen, &heard), noErr);
    }
    // Making the new source the default may still cause notifications; they are discarded here so
    // that those heard later come from the unload.
    WaitHeard(heard, 0);

    CaptureSink sink;
    sink.unit = NewUnit();
    ASSERT_NE(sink.unit, nullptr);
    const UInt32 on = 1, off = 0;
    AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, 4);
    AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &off, 4);
    AudioObjectID device = Named("Gone");  // the default, named
    ASSERT_NE(device, kAudioObjectUnknown);
    ASSERT_EQ(AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                   &device, sizeof device),
              noErr);
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    ASSERT_EQ(AudioUnitGetProperty(sink.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, &size),
              noErr);
    // The channel count comes from the unit, since the load command does not state one; list and
    // storage both follow it.
    std::vector<unsigned char> storage(sizeof(AudioBufferList) + f.mChannelsPerFrame * sizeof(AudioBuffer));
    sink.list = reinterpret_cast<AudioBufferList*>(storage.data());
    sink.list->mNumberBuffers = f.mChannelsPerFrame;
    AURenderCallbackStruct callback{OnInput, &sink};
    AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1, &callback,
                         sizeof callback);
    ASSERT_EQ(AudioUnitInitialize(sink.unit), noErr);
    ASSERT_EQ(AudioOutputUnitStart(sink.unit), noErr);
    // Lets the unit run long enough to deliver callbacks, otherwise an unchanged count after the
    // unload would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    daemon->Pactl({"unload-module", module});
    const auto got = WaitHeard(heard, 2);
    EXPECT_TRUE(Has(got, kAudioHardwarePropertyDevices));
    EXPECT_TRUE(Has(got, kAudioHardwarePropertyDefaultInputDevice));
    // The first count is taken after WaitHeard, when callbacks under way at the unload have had
    // time to finish. In the next 300 ms a running unit would add many more, so equal counts show
    // that the callbacks have ended.
    std::size_t before = 0, after = 0;
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        before = sink.sizes.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        after = sink.sizes.size();
    }
    EXPECT_GT(before, 0u);
    EXPECT_EQ(after, before);
    EXPECT_NE(AudioOutputUnitStart(sink.unit), noErr);  // nothing to start again on
    // The unit goes before sink and heard leave scope, as its callback holds a pointer to sink.
    AudioComponentInstanceDispose(sink.unit);
    for (UInt32 s : {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultInputDevice}) {
        auto a = Address(s);
        AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &a, Listen, &heard);
    }
    // Unloading the default source made the server choose another, so the one later tests expect
    // is named again.
    daemon->Pactl({"set-default-source", "mic"});
}

// A 16-bit mono 1 kHz tone at 48 kHz, handed out in whatever amounts the
// converter asks for.
struct ToneFeed {
    // Owned by the feed and not local to FeedTone, because the converter reads the samples after
    // that function has returned. The next call overwrites them.
    std::vector<int16_t> block;
    // Carried from call to call, so the blocks join into one unbroken sine whatever their sizes.
    double phase = 0;
    std::vector<UInt32> asked;
    UInt32 limit = 0xFFFFFFFF;  // packets left before it answers none
    AudioConverterRef converter = nullptr;
};

OSStatus FeedTone(AudioConverterRef, UInt32* packets, AudioBufferList* data, AudioStreamPacketDescription**, void* user) {
    auto* t = static_cast<ToneFeed*>(user);
    t->asked.push_back(*packets);
    // Hands out no more than is left in limit and lowers it by that amount. With limit at 100 and
    // 512 packets asked for, 100 are given and later calls get 0 with noErr, which means no data
    // rather than a failure.
    UInt32 n = std::min(*packets, t->limit);
    t->limit -= n;
    // At least one element is kept so that data() gives a valid pointer even when no packets are
    // handed out.
    t->block.resize(std::max<std::size_t>(n, 1));
    for (UInt32 i = 0; i < n; ++i) {
        t->block[i] = static_cast<int16_t>(10000 * std::sin(t->phase));
        // The step is about 0.131 radians, which makes 48 samples per period: 1000 Hz at 48000 Hz.
        t->phase += 2 * M_PI * 1000 / 48000;
    }
    data->mBuffers[0].mData = t->block.data();
    data->mBuffers[0].mDataByteSize = n * 2;
    *packets = n;
    return noErr;
}

AudioStreamBasicDescription MonoS16(Float64 rate) {
    return {rate, kAudioFormatLinearPCM, 0x2C, 2, 1, 2, 1, 16, 0};
}
AudioStreamBasicDescription PlanarFloat(Float64 rate, UInt32 channels) {
    // Bytes per packet and per frame stay at 4 for any number of channels, because in a
    // non-interleaved format they describe a single channel's buffer.
    return {rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved,
            4, 1, 4, channels, 32, 0};
}

TEST_F(CoreAudioTest, ConverterPullsWhatTheOutputNeedsAndMonoFillsEveryChannel) {
    AudioConverterRef converter = nullptr;
    const auto in = MonoS16(48000), out = PlanarFloat(44100, 2);
    ASSERT_EQ(AudioConverterNew(&in, &out, &converter), noErr);
    ToneFeed feed;
    std::vector<float> left(512), right(512);
    std::vector<unsigned char> storage(sizeof(AudioBufferList) + sizeof(AudioBuffer));
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    double sumLeft = 0, sumRight = 0;
    UInt32 total = 0;
    for (int call = 0; call < 50; ++call) {
        // The list is rebuilt for each call, since the fill writes the byte counts it produced
        // back into it. Likewise packets goes in as the room available, 512, and comes out as the
        // number delivered.
        list->mNumberBuffers = 2;
        list->mBuffers[0] = {1, 512 * 4, left.data()};
        list->mBuffers[1] = {1, 512 * 4, right.data()};
        UInt32 packets = 512;
        ASSERT_EQ(AudioConverterFillComplexBuffer(converter, FeedTone, &feed, &packets, list, nullptr), noErr);
        ASSERT_EQ(packets, 512u) << "call " << call;
        ASSERT_EQ(list->mBuffers[0].mDataByteSize, 512u * 4);
        // The first five calls are left out of the level so that the converter's start does not
        // affect it; the other 45 give 23040 frames. The feed's asked list still covers all 50
        // calls.
        if (call < 5) continue;
        for (int i = 0; i < 512; ++i) {
            sumLeft += left[i] * left[i];
            sumRight += right[i] * right[i];
            EXPECT_EQ(left[i], right[i]);
        }
        total += 512;
    }
    // Unity level: the tone's amplitude is 10000 of 32768 on each channel.
    EXPECT_NEAR(std::sqrt(2 * sumLeft / total), 10000 / 32768.0, 0.01);
    EXPECT_NEAR(std::sqrt(2 * sumRight / total), 10000 / 32768.0, 0.01);
    // About 48000 / 44100 input packets per output packet, never far ahead.
    UInt32 asked = 0;
    for (UInt32 a : feed.asked) asked += a;
    // The 50 calls produce 25600 packets, which need about 27864 at the input. A tolerance of 64
    // leaves room for the converter's small read-ahead, not for a full extra block.
    EXPECT_NEAR(asked, 50 * 512 * 48000.0 / 44100, 64);

    // An input procedure that runs dry ends the fill short.
    feed.limit = 100;
    list->mBuffers[0] = {1, 512 * 4, left.data()};
    list->mBuffers[1] = {1, 512 * 4, right.data()};
    UInt32 packets = 512;
    EXPECT_EQ(AudioConverterFillComplexBuffer(converter, FeedTone, &feed, &packets, list, nullptr), noErr);
    EXPECT_LT(packets, 512u);
    EXPECT_GT(packets, 0u);
    EXPECT_EQ(AudioConverterDispose(converter), noErr);

    // Matches the accepted mono layout in sizes and channel count, so the byte order flag is what
    // the refusal is about.
    const auto big = AudioStreamBasicDescription{48000, kAudioFormatLinearPCM, kAudioFormatFlagIsBigEndian | 0x0C, 2, 1, 2, 1, 16, 0};
    EXPECT_EQ(AudioConverterNew(&big, &out, &converter), kAudioConverterErr_FormatNotSupported);
}

// Everything the render callback needs. The unit holds a pointer to it, so it has to outlive the
// unit's callbacks, and the converter must be created before the unit starts.
struct RenderSource {
    ToneFeed feed;
    AudioConverterRef converter = nullptr;
    std::atomic<int> calls{0};
};

OSStatus OnRender(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                  AudioBufferList* data) {
    auto* r = static_cast<RenderSource*>(ref);
    UInt32 packets = frames;
    // The unit's own buffer list is passed straight on, so the converter writes the tone into the
    // buffers that will be played. One packet is one frame in linear PCM, so the number of frames
    // serves as the number of packets. The converter's status becomes the callback's result.
    OSStatus s = AudioConverterFillComplexBuffer(r->converter, FeedTone, &r->feed, &packets, data, nullptr);
    ++r->calls;
    return s;
}

TEST_F(CoreAudioTest, PlaybackUnitThroughTheConverterIsHeardOnTheSinksMonitor) {
    orv_coreaudio_set_buffer_frames(512);
    AudioUnit unit = NewUnit();
    ASSERT_NE(unit, nullptr);
    AudioObjectID speaker = Named("Speaker_One");
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &speaker,
                                   sizeof speaker),
              noErr);
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, &size), noErr);
    EXPECT_EQ(f.mSampleRate, 44100.0);
    RenderSource source;
    const auto in = MonoS16(48000);
    // The output side is the format the unit reported, so what the converter writes fits the
    // unit's buffers without another setting.
    ASSERT_EQ(AudioConverterNew(&in, &f, &source.converter), noErr);
    AURenderCallbackStruct callback{OnRender, &source};
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                                   sizeof callback),
              noErr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    const std::string file = Path("played.raw");
    // The recorder starts before the unit and stops before it as well, so the recording takes in
    // the start of playback and ends while the tone is still sounding.
    pid_t recorder = daemon->StartRecording("spk.monitor", file);
    ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    daemon->Stop(recorder);
    EXPECT_EQ(AudioOutputUnitStop(unit), noErr);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
    // Released after the unit, because OnRender uses the converter for as long as callbacks can
    // run.
    AudioConverterDispose(source.converter);

    // In 1.5 s at 44100 Hz about 129 blocks of 512 frames are due; 50 of them are about 0.6 s.
    EXPECT_GT(source.calls.load(), 50);  // 130 when nothing else runs
    double hz = 0, dbfs = 0;
    ASSERT_TRUE(PulseDaemon::MeasureTone(file, 48000, hz, dbfs));
    EXPECT_NEAR(hz, 1000, 5);
    // Unity gain; a loaded machine may drop a period or two of the recording.
    EXPECT_NEAR(dbfs, 20 * std::log10(10000 / 32768.0 / std::sqrt(2.0)), 3.0);
}

TEST_F(CoreAudioTest, TheTestSwitchFailsOnlyTheNamedCall) {
    const AudioObjectID speaker = Named("Speaker_One");
    Float64 rate = 0;
    UInt32 transport = 0;
    // The part after the colon is the property's four characters, so reading the transport type
    // through the same function still succeeds.
    orv_coreaudio_fail_call("AudioObjectGetPropertyData:nsrt");
    EXPECT_EQ(Read(speaker, kAudioDevicePropertyNominalSampleRate, rate), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(Read(speaker, kAudioDevicePropertyTransportType, transport), noErr);

    AudioUnit unit = NewUnit();
    ASSERT_NE(unit, nullptr);
    const UInt32 on = 1;
    // The property to enable I/O has a number without four printable characters, so it is named in
    // decimal. This call also replaces the earlier name, as one failing call is held at a time.
    orv_coreaudio_fail_call("AudioUnitSetProperty:2003");
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, 4),
              kAudioHardwareUnspecifiedError);
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &speaker,
                                   sizeof speaker),
              noErr);
    orv_coreaudio_fail_call("AudioUnitInitialize");
    EXPECT_EQ(AudioUnitInitialize(unit), kAudioHardwareUnspecifiedError);
    orv_coreaudio_fail_call(nullptr);
    // The same unit is tried again once the switch is cleared, which shows that a forced failure
    // does not leave it unusable.
    EXPECT_EQ(AudioUnitInitialize(unit), noErr);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);

    // Type and manufacturer match those in NewUnit, so the subtype alone is what makes the search
    // find nothing.
    AudioComponentDescription other{kAudioUnitType_Output, ORV_FOURCC('v', 'p', 'i', 'o'), kAudioUnitManufacturer_Apple, 0, 0};
    EXPECT_EQ(AudioComponentFindNext(nullptr, &other), nullptr);
}

}  // namespace
