// The device queries against a PulseAudio daemon of the test's own: the
// lists in their fixed form against pactl, name look-ups and volumes.
#include "DeviceQueries.h"

#include "PulseDaemonTest.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace orv::devices;
using orv::testing::PulseDaemon;

// Twelve speakers, the default third in the server's order; two microphones
// over a feeder's monitor, the default second.
std::vector<std::string> Script() {
    std::vector<std::string> script;
    for (int i = 1; i <= 12; ++i)
        script.push_back("load-module module-null-sink sink_name=s" + std::to_string(i) +
                         " sink_properties=device.description=Speaker_" + std::to_string(i));
    // A remapped source is a source in its own right, not a monitor, so it counts as a microphone
    // although its sound comes from s1.monitor.
    script.push_back("load-module module-remap-source source_name=m1 master=s1.monitor channels=1 "
                     "source_properties=device.description=Mic_1");
    script.push_back("load-module module-remap-source source_name=m2 master=s1.monitor channels=1 "
                     "source_properties=device.description=Mic_2");
    // The defaults come last because the devices they name must already be loaded.
    script.push_back("set-default-sink s3");
    script.push_back("set-default-source m2");
    return script;
}

class DeviceQueriesTest : public orv::testing::PulseDaemonTest {
protected:
    // Runs once for the suite, so the tests share one daemon and a volume set by one test stays
    // set for the next.
    static void SetUpTestSuite() { StartDaemon(Script(), false); }
};

TEST_F(DeviceQueriesTest, SpeakerListHasTheDefaultFirstAndNineOthers) {
    std::string list[kDeviceListSize];
    // The last slot starts with old text to show that the call overwrites it.
    list[9] = "stale";
    // The return value counts all the speakers, not the filled slots: Speaker_11 and Speaker_12
    // are counted but find no room in the list.
    EXPECT_EQ(GetDeviceList(false, list), 12);  // every speaker, the default included
    const std::vector<std::string> expected = {"Speaker_3", "Speaker_1", "Speaker_2", "Speaker_4", "Speaker_5",
                                               "Speaker_6", "Speaker_7", "Speaker_8", "Speaker_9", "Speaker_10"};
    for (int i = 0; i < kDeviceListSize; ++i) EXPECT_EQ(list[i], expected[i]) << i;
}

TEST_F(DeviceQueriesTest, MicrophoneListLeavesMonitorsOut) {
    std::string list[kDeviceListSize];
    EXPECT_EQ(GetDeviceList(true, list), 2);
    EXPECT_EQ(list[0], "Mic_2");
    EXPECT_EQ(list[1], "Mic_1");
    for (int i = 2; i < kDeviceListSize; ++i) EXPECT_EQ(list[i], "") << i;
}

TEST_F(DeviceQueriesTest, NamesFindDevicesOfTheirDirectionOnly) {
    struct Case {
        const char* name;
        bool input;
        bool found;
    };
    // Each name is asked for in one direction. Speaker_12 must be found although the list has no
    // room for it, a microphone must not be found as an output, and the monitor of a speaker must
    // not pass for a microphone.
    const Case cases[] = {
        {"Mic_1", true, true},        {"Speaker_12", false, true}, {"Mic_1", false, false},
        {"Speaker_1", true, false},   {"Monitor of Speaker_1", true, false},
        {"", true, false},            {"Nobody", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioObjectID id = GetDeviceId(c.name, c.input);
        EXPECT_EQ(id != kAudioObjectUnknown, c.found);
        if (c.found) {
            EXPECT_EQ(GetDeviceStringProperty(id), c.name);
            EXPECT_EQ(IsInputDevice(id), c.input);
            EXPECT_FALSE(IsPrivateAggregateDevice(id));
        }
    }
}

TEST_F(DeviceQueriesTest, VolumesReadAndWritePactlsPercent) {
    const AudioObjectID mic = GetDeviceId("Mic_1", true);
    const AudioObjectID speaker = GetDeviceId("Speaker_2", false);
    ASSERT_NE(mic, kAudioObjectUnknown);
    ASSERT_NE(speaker, kAudioObjectUnknown);

    struct Case {
        const char* pactl;
        float reads;
    };
    // Volumes read as a fraction of 100%; a server volume above that, such as 120%, is expected to
    // read as 0 and not as 1.2 or a clamped 1.
    for (const Case c : {Case{"35%", 0.35f}, Case{"100%", 1.0f}, Case{"120%", 0.0f}}) {
        daemon->Pactl({"set-sink-volume", "s2", c.pactl});
        EXPECT_NEAR(GetDeviceVolume(speaker, false), c.reads, 0.005) << c.pactl;
    }
    EXPECT_EQ(GetDeviceVolume(speaker, true), 0.0f);  // no input volume
    EXPECT_EQ(GetDeviceVolume(kAudioObjectUnknown, false), 0.0f);

    SetDeviceVolume(mic, true, 0.7f);
    // pactl gives the server's own view, so a write is not judged merely by the code that made it.
    EXPECT_NE(daemon->Pactl({"get-source-volume", "m1"}).find("70%"), std::string::npos);
    // Values outside 0 to 1 must be dropped, not clamped: clamping would show 100% or 0% here in
    // place of the earlier 70%.
    for (float bad : {1.5f, -0.1f}) {
        SetDeviceVolume(mic, true, bad);
        EXPECT_NE(daemon->Pactl({"get-source-volume", "m1"}).find("70%"), std::string::npos) << bad;
    }
    EXPECT_NEAR(GetDeviceVolume(mic, true), 0.7f, 0.005);
}

}  // namespace
