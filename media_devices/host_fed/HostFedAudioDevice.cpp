/*
 * Implements an audio device without hardware or threads of its own: starting and stopping only
 * change flags under one lock. Audio moves when the host pulls, and that pull goes to the
 * endpoint's mixer and records the times that can be asked for afterwards. A pull gives nothing
 * until the speaker is started, and the lock is released while the mixer runs.
 */
#include "HostFedAudioDevice.h"

#include "JVEndPoint.h"

#include <cstring>

CORV_HostFedAudioDevice::CORV_HostFedAudioDevice(std::shared_ptr<CORV_EndPointBase> endpoint)
    : m_endpoint(std::dynamic_pointer_cast<CORV_JVEndPoint>(endpoint))
{
}

std::string CORV_HostFedAudioDevice::GetMicDeviceName()
{
    std::lock_guard lock(m_lock);
    // Stopping leaves the stored name in place, so the flag decides whether it is reported.
    return m_captureStarted ? m_mic : std::string();
}

std::string CORV_HostFedAudioDevice::GetSpeakerDeviceName()
{
    std::lock_guard lock(m_lock);
    return m_renderStarted ? m_speaker : std::string();
}

void CORV_HostFedAudioDevice::SetMicMute(bool mute) { store(m_micMuted, mute); }

void CORV_HostFedAudioDevice::SetSpeakerMute(bool mute) { store(m_speakerMuted, mute); }

bool CORV_HostFedAudioDevice::IsCaptureStarted() { return load(m_captureStarted); }

bool CORV_HostFedAudioDevice::IsRenderStarted() { return load(m_renderStarted); }

std::string CORV_HostFedAudioDevice::GetLastError() { return load(m_lastError); }

// Shared by both directions; the caller must hold m_lock. A refused name changes only the last
// error, so a direction that is already running keeps running under its current name.
bool CORV_HostFedAudioDevice::start(std::string name, std::string& current, bool& started)
{
    if (!name.empty() && name != kExternal) {
        m_lastError = "No audio device named " + name;
        return false;
    }
    current = kExternal;
    started = true;
    return true;
}

bool CORV_HostFedAudioDevice::StartCapture(std::string name)
{
    std::lock_guard lock(m_lock);
    // The mutex isn't recursive, so `start` writes the fields directly; going through `store`
    // while this lock is held would lock it twice.
    return start(std::move(name), m_mic, m_captureStarted);
}

void CORV_HostFedAudioDevice::StopCapture() { store(m_captureStarted, false); }

bool CORV_HostFedAudioDevice::StartRender(std::string name)
{
    std::lock_guard lock(m_lock);
    return start(std::move(name), m_speaker, m_renderStarted);
}

void CORV_HostFedAudioDevice::StopRender() { store(m_renderStarted, false); }

int CORV_HostFedAudioDevice::GetAudioMicDeviceList(std::string* names)
{
    // Writes entry 0 only, so the caller's array needs room for at least one name.
    names[0] = kExternal;
    return 1;
}

int CORV_HostFedAudioDevice::GetAudioSpeakerDeviceList(std::string* names)
{
    names[0] = kExternal;
    return 1;
}

float CORV_HostFedAudioDevice::GetMicVolume() { return load(m_micVolume); }

void CORV_HostFedAudioDevice::SetMicVolume(float volume) { store(m_micVolume, volume); }

float CORV_HostFedAudioDevice::GetSpeakerVolume() { return load(m_speakerVolume); }

void CORV_HostFedAudioDevice::SetSpeakerVolume(float volume) { store(m_speakerVolume, volume); }

bool CORV_HostFedAudioDevice::GetOutputAudioSample(unsigned selector, short* out, unsigned frames,
                                                   unsigned rate, unsigned channels, int format)
{
    bool muted = false;
    {
        std::lock_guard lock(m_lock);
        if (!m_renderStarted || !m_endpoint)
            return false;
        // The mute state is taken once per pull; a change made while the mixer runs takes effect
        // with the next pull.
        muted = m_speakerMuted;
    }
    // The mixer runs without this device's lock: it calls the host's
    // voice-activity callback, which may call back into the device.
    std::array<long long, CORV_EndPointBase::kChannels> times{};
    const bool mixed = m_endpoint->GetOutputAudioSample(selector, out, frames, rate, channels,
                                                        format, times.data());
    {
        std::lock_guard lock(m_lock);
        // Both values change under one lock, so GetTimestamps never pairs the channel times of one
        // pull with the moment of another.
        m_mediaTimes = times;
        m_pullTime = CORV_Time::GetTimestamp();
    }
    // Muting clears the buffer after the mix, so the times still advance while muted. For 480
    // frames, 2 channels and 2 bytes a sample that is 1920 bytes; starting from size_t keeps the
    // product out of 32-bit arithmetic.
    if (mixed && muted)
        std::memset(out, 0,
                    size_t{frames} * channels * CORV_JVEndPoint::SampleFormatBytes(format));
    return mixed;
}

void CORV_HostFedAudioDevice::GetTimestamps(unsigned channel, long long* mediaTime,
                                            long long* playTime)
{
    std::lock_guard lock(m_lock);
    // The channel is unsigned, so one comparison covers the range; an unknown channel gives 0 for
    // both times, and either pointer may be null.
    const bool known = channel < m_mediaTimes.size();
    if (mediaTime)
        *mediaTime = known ? m_mediaTimes[channel] : 0;
    if (playTime)
        *playTime = known ? m_pullTime : 0;
}

void ORV_RegisterHostFedAudioDevice()
{
    auto& factories = ORV_GetEngineFactories();
    // The first factory set wins, so a different device has to be registered before this call.
    if (factories.audioDevice)
        return;
    factories.audioDevice = [](std::shared_ptr<CORV_EndPointBase> endpoint, bool) {
        return std::make_shared<CORV_HostFedAudioDevice>(std::move(endpoint));
    };
}
