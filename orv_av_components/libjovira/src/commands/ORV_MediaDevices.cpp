// The device commands and the device starts of the media command layer.
#include "ORV_MediaCommandHelpers.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <tuple>

using namespace orv_media_commands;

namespace {
// Between stopping a device and starting it with a new index.
constexpr auto kDeviceRestartPause = std::chrono::milliseconds(100);
} // namespace

int CORV_MediaCommands::StartVideoCapture()
{
    // The settings are copied out in one step, so the device is started without holding on to
    // them. The current camera name changes only for an index in range and otherwise keeps its
    // last value.
    const auto [skip, count, index, name, mute, mirror] = m_engine.WithSettings([](S& s) {
        const bool inRange = s.cameras.index >= 0 && s.cameras.index < s.cameras.Selectable();
        if (inRange)
            s.cameras.current = s.cameras.names[s.cameras.index];
        return std::tuple(s.sessionPlayerRunning || s.audioOnly, s.cameras.Selectable(),
                          s.cameras.index, s.cameras.current, s.videoMute, s.previewMirror);
    });
    // This comes before the index check, so a running session player or an audio-only session
    // gives 0 even when no camera exists.
    if (skip)
        return 0;
    // With two selectable cameras, 0 and 1 pass and 2 gives -2. There is no fallback to the first
    // camera, unlike the microphone and speaker starts.
    if (count == 0 || index < 0 || index >= count)
        return -2;
    m_engine.QueueLog(("Starting video device(" + std::to_string(index) + ") : " + name).c_str(), 2);
    const auto camera = m_engine.VideoCapture();
    if (!camera || !camera->Start(static_cast<unsigned>(index))) {
        m_engine.QueueLog("Starting video capture error.", 5);
        return -2;
    }
    camera->SetMute(mute);
    camera->SetMirror(mirror);
    return 0;
}

int CORV_MediaCommands::StartAudioCapture()
{
    const auto device = m_engine.CreateAudioDevice();
    if (!device)
        return kNoAudioDevice;
    // A capture that already runs is left as it is with 0, so a new index takes effect only after
    // StopCapture, which is why selectDevice and startDevice stop first.
    const bool playerRunning = m_engine.WithSettings([](S& s) { return s.sessionPlayerRunning; });
    if (playerRunning || device->IsCaptureStarted())
        return 0;
    // An index out of range is replaced by 0 in the settings themselves, so later reads of the
    // index see the device really chosen.
    auto [index, name, agc, micMute] = m_engine.WithSettings([](S& s) {
        if (s.mics.index < 0 || s.mics.index >= s.mics.Selectable())
            s.mics.index = 0;
        return std::tuple(s.mics.index, s.mics.names[s.mics.index], s.agc, s.micMute);
    });
    // An empty list name is replaced by the one the device reports, and that resolved name is what
    // gets stored and started.
    if (name.empty())
        name = device->GetMicDeviceName();
    // The init-capture is needed because name is a structured binding, which a lambda cannot
    // capture directly before C++20.
    m_engine.WithSettings([&name = name](S& s) { s.mics.current = name; });
    const int aec = m_engine.EndPoint()->GetPropertyAsInt("enable_aec");
    device->SetAECType(static_cast<unsigned>(aec));
    m_engine.QueueLog(("Starting audio Capture device(" + std::to_string(index) + ") : " + name +
                       ", AEC : " + std::to_string(aec))
                          .c_str(),
                      2);
    device->SetAECType(1);
    device->SetAGC(agc);
    if (!device->StartCapture(name)) {
        m_engine.QueueLog(("Start capture audio error: " + device->GetLastError()).c_str(), 5);
        return -2;
    }
    device->SetMicMute(micMute);
    // The watchdog is started only after the capture has started, so a failed start does not set
    // it running.
    if (const auto watchdog = m_engine.AudioWatchdog())
        watchdog->Run();
    return 0;
}

int CORV_MediaCommands::StartAudioRender()
{
    const auto device = m_engine.CreateAudioDevice();
    if (!device)
        return kNoAudioDevice;
    // Unlike the capture, a running session player does not prevent the render start; it only
    // changes the echo setting below.
    if (device->IsRenderStarted())
        return 0;
    // Handed over before StartRender so that the events are in place when rendering begins.
    device->SetAudioRenderEvents(m_engine.audioRender.load());
    auto [index, name, agc, playerRunning] = m_engine.WithSettings([](S& s) {
        if (s.speakers.index < 0 || s.speakers.index >= s.speakers.Selectable())
            s.speakers.index = 0;
        return std::tuple(s.speakers.index, s.speakers.names[s.speakers.index], s.agc,
                          s.sessionPlayerRunning);
    });
    if (name.empty())
        name = device->GetSpeakerDeviceName();
    m_engine.WithSettings([&name = name](S& s) { s.speakers.current = name; });
    const int aec = m_engine.EndPoint()->GetPropertyAsInt("enable_aec");
    device->SetAECType(static_cast<unsigned>(aec));
    m_engine.QueueLog(("Starting audio speaker device(" + std::to_string(index) + ") : " + name +
                       ", AEC : " + std::to_string(aec))
                          .c_str(),
                      2);
    device->SetAECType(1);
    // Replaces the type set just before, so a render started during session playback uses 2 and
    // any other uses 1.
    if (playerRunning)
        device->SetAECType(2);
    device->SetAGC(agc);
    if (!device->StartRender(name)) {
        m_engine.QueueLog(("Start render audio error: " + device->GetLastError()).c_str(), 5);
        return -2;
    }
    if (const auto watchdog = m_engine.AudioWatchdog())
        watchdog->Run();
    return 0;
}

int CORV_MediaCommands::selectDevice(unsigned id, std::string& value)
{
    const int n = ORV_ReadInt(value);
    const auto list = DeviceList(id);
    // The range check and the store share one settings call. With three selectable devices 0 to 2
    // are stored, while 3 or -1 returns -1 and leaves the running device untouched.
    const bool valid = m_engine.WithSettings([&](S& s) {
        if (n < 0 || n >= (s.*list).Selectable())
            return false;
        (s.*list).index = n;
        return true;
    });
    if (!valid)
        return -1;
    const auto device = m_engine.AudioDevice();
    switch (id) {
    case 46:
        if (const auto camera = m_engine.VideoCapture())
            camera->Stop();
        break;
    case 49:
        if (device)
            device->StopCapture();
        break;
    default:
        if (device)
            device->StopRender();
        break;
    }
    // Blocks the calling thread, so a valid selection takes at least 100 ms, even if the device
    // was not running.
    std::this_thread::sleep_for(kDeviceRestartPause);
    // The result is that of the start: an index can be stored and the item still end with -2 or
    // -4.
    return id == 46 ? StartVideoCapture() : id == 49 ? StartAudioCapture() : StartAudioRender();
}

int CORV_MediaCommands::startDevice(unsigned id, std::string& value)
{
    // The device is stopped for either value, so switching on a running device restarts it, here
    // without the pause that selectDevice makes. Switching off gives 0 even when there is no
    // device.
    const bool on = On(value);
    if (id == 60) {
        if (const auto camera = m_engine.VideoCapture())
            camera->Stop();
        return on ? StartVideoCapture() : 0;
    }
    const auto device = m_engine.AudioDevice();
    if (id == 61) {
        if (device)
            device->StopCapture();
        return on ? StartAudioCapture() : 0;
    }
    if (device)
        device->StopRender();
    return on ? StartAudioRender() : 0;
}

int CORV_MediaCommands::volume(unsigned id, std::string& value)
{
    const char* text = value.c_str();
    char* end = nullptr;
    // strtof reads a leading number and ignores what follows: "0.5x" gives 0.5, while "x" leaves
    // end at the start and is refused. The level is passed on without a range check.
    const float level = std::strtof(text, &end);
    if (end == text)
        return -1;
    if (const auto device = m_engine.AudioDevice()) {
        if (id == 51)
            device->SetMicVolume(level);
        else
            device->SetSpeakerVolume(level);
    }
    return 0;
}

int CORV_MediaCommands::speakerMute(unsigned, std::string& value)
{
    // Without an audio device the item still succeeds, but the value is not kept for a device
    // created later.
    if (const auto device = m_engine.AudioDevice())
        device->SetSpeakerMute(On(value));
    return 0;
}
