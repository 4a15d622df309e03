// An audio device whose microphone is the host: its one microphone,
// "external", takes what the host puts in, and its speaker plays nothing by
// itself: each pull of the host mixes the received channels there and then.
#pragma once

#include "ORV_EngineServices.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

class CORV_JVEndPoint;

class CORV_HostFedAudioDevice : public IORV_AudioCaptureRender {
public:
    static constexpr const char* kExternal = "external";

    explicit CORV_HostFedAudioDevice(std::shared_ptr<CORV_EndPointBase> endpoint);

    std::string GetMicDeviceName() override;
    std::string GetSpeakerDeviceName() override;
    void SetMicMute(bool mute) override;
    void SetSpeakerMute(bool mute) override;
    int GetMicLevel() override { return 0; }
    void SetAGC(bool) override {}
    void SetAECType(unsigned) override {}
    bool IsCaptureStarted() override;
    bool IsRenderStarted() override;
    std::string GetLastError() override;
    // "external" or the empty name (the default microphone) start; any other
    // name fails.
    bool StartCapture(std::string name) override;
    void StopCapture() override;
    bool StartRender(std::string name) override;
    void StopRender() override;
    int GetAudioMicDeviceList(std::string* names) override;
    int GetAudioSpeakerDeviceList(std::string* names) override;
    float GetMicVolume() override;
    void SetMicVolume(float volume) override;
    float GetSpeakerVolume() override;
    void SetSpeakerVolume(float volume) override;

    // The host's pull while the speaker runs: the endpoint's mix of `frames`
    // frames at the given rate, channels and sample format. True when
    // samples were written (silence while the speaker is muted).
    bool GetOutputAudioSample(unsigned selector, short* out, unsigned frames, unsigned rate,
                              unsigned channels, int format) override;
    // The read time of the channel's samples in the last pull and when that
    // pull happened; both 0 before one.
    void GetTimestamps(unsigned channel, long long* mediaTime, long long* playTime) override;

private:
    bool start(std::string name, std::string& current, bool& started);
    template <class T>
    T load(const T& field)
    {
        std::lock_guard lock(m_lock);
        return field;
    }
    template <class T>
    void store(T& field, T value)
    {
        std::lock_guard lock(m_lock);
        field = value;
    }

    std::shared_ptr<CORV_JVEndPoint> m_endpoint;
    std::mutex m_lock; // guards the members below
    bool m_captureStarted = false;
    bool m_renderStarted = false;
    bool m_micMuted = false;
    bool m_speakerMuted = false;
    float m_micVolume = 1.0f;
    float m_speakerVolume = 1.0f;
    std::string m_mic;
    std::string m_speaker;
    std::string m_lastError;
    std::array<long long, CORV_EndPointBase::kChannels> m_mediaTimes{};
    long long m_pullTime = 0;
};

// Makes the host-fed device the engine's audio device, unless a device
// factory is already set.
void ORV_RegisterHostFedAudioDevice();
