// What both audio back ends share of the audio device: the state every device
// keeps (names, mute flags, formats, level, echo-canceller type, AGC, started
// flags, last error) and the operations that only read or set it.
//
// Both microphone lists end with the entry "external": selecting it starts a
// capture that opens no system device, so the host can feed the endpoint
// itself while the device reports "external" as its microphone.
#pragma once

#include "ORV_EngineServices.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// Called first on every audio I/O thread, from its callback: the first call
// on a thread asks the system for real-time (FIFO) scheduling of that thread,
// as far as RLIMIT_RTPRIO (or privilege) grants it; the thread goes on as it
// was when refused. The first outcome in the process is logged to `log` at
// level 2, once.
void ORV_EnterAudioThread(CORV_Message* log);

class CORV_AudioCaptureRenderBase : public IORV_AudioCaptureRender {
public:
    static constexpr int kListSize = 10;
    static constexpr const char* kExternalMicrophone = "external";

    CORV_AudioCaptureRenderBase() = default;
    ~CORV_AudioCaptureRenderBase() override = default;
    CORV_AudioCaptureRenderBase(const CORV_AudioCaptureRenderBase&) = delete;
    CORV_AudioCaptureRenderBase& operator=(const CORV_AudioCaptureRenderBase&) = delete;

    std::string GetMicDeviceName() override;
    bool IsMicMuted() const override { return micMuted.load(); }
    void SetMicMute(bool mute) override { micMuted.store(mute); }
    int GetMicLevel() override { return micLevel.load(); }
    void SetAGC(bool on) override { agc.store(on); }
    std::string GetSpeakerDeviceName() override;
    bool IsSpeakerMuted() const override { return speakerMuted.load(); }
    void SetSpeakerMute(bool mute) override { speakerMuted.store(mute); }
    int GetType() const override { return aecType.load(); }
    // Only 0, 1 and 2 are stored; anything else (a negative value too) is
    // ignored.
    void SetAECType(unsigned type) override;
    bool IsCaptureStarted() override { return captureStarted.load(); }
    bool IsRenderStarted() override { return renderStarted.load(); }
    // Set by every start of the direction, a failed one too, and cleared by
    // every stop: a failed restart is tried again only while it holds, so
    // a direction the host stopped stays stopped.
    bool IsCaptureWanted() const { return captureWanted.load(); }
    bool IsRenderWanted() const { return renderWanted.load(); }
    std::string GetLastError() override;

    void SetAudioRenderEvents(ORV_AudioRenderFunction) override {}
    bool GetOutputAudioSample(unsigned, short*, unsigned, unsigned, unsigned, int) override { return false; }
    void PutInputAudioSample(const short*, unsigned, unsigned, unsigned, int) override {}

    // Puts "external" into the first entry after the `used` entries of a
    // microphone list (entry 9 when all ten are taken) and gives the count
    // with it.
    static int AddExternalEntry(std::string* list, int used, int count);
    static bool IsExternal(const std::string& name) { return name == kExternalMicrophone; }

    // The text of a failed start of one direction, as the host's error
    // callback receives it.
    static std::string StartFailureText(bool capture, const std::string& name, const std::string& reason);

protected:
    // The endpoint's message queue: failed starts and restarts go to its
    // errors, which the host's error callback drains; none is set for a
    // device without an endpoint.
    void setMessages(CORV_Message* queue) { messages = queue; }
    // Keeps `reason` as the last error and reports the failed start.
    void reportStartFailure(bool capture, const std::string& name, const std::string& reason);

    void setMicDeviceName(const std::string& name);
    void setSpeakerDeviceName(const std::string& name);
    void setLastError(const std::string& text);

    // Guards the three texts, which host threads read while a start or a
    // restart writes them. Taken alone.
    mutable std::mutex m_textLock;
    std::string micDeviceName;
    std::atomic<bool> micMuted{false};
    uint32_t micSampleRate = 0;
    uint32_t micChannels = 0;
    int32_t micSampleFormat = 0;
    std::atomic<int> micLevel{0};
    std::string speakerDeviceName;
    std::atomic<bool> speakerMuted{false};
    uint32_t speakerSampleRate = 0;
    uint32_t speakerChannels = 0;
    int32_t speakerSampleFormat = 0;
    std::atomic<int> aecType{0};
    std::atomic<bool> agc{true};
    std::atomic<bool> captureStarted{false};
    std::atomic<bool> renderStarted{false};
    std::atomic<bool> captureWanted{false};
    std::atomic<bool> renderWanted{false};
    std::string lastErrorText;
    CORV_Message* messages = nullptr;
};
