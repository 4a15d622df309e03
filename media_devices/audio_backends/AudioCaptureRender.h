// The audio device on the CoreAudio HAL: one engine drives two HAL output
// units, a capture unit bound to the microphone and a playback unit bound to
// the speaker. Captured audio is resampled to 16-bit mono, goes block by
// block through the echo canceller (type 1) and on to the endpoint; playback
// audio comes from the endpoint's mixer through the canceller's far end and a
// converter into the unit's format. A listener on the system object records
// device-list and default-device changes for the watchdog.
//
// Differences from the single-engine design this follows:
// - the engine belongs to its device (created by the first start, freed with
//   the device) instead of living until the process ends; the API makes one
//   device per process, so nothing else changes;
// - each direction has its own stopping flag: stopping capture no longer
//   silences playback until the next start.
// - the echo canceller is told a stream delay: the latency each unit reports
//   for its stream, taken at every callback, or two buffers of a unit that
//   reports none (the same rule as the miniaudio device's estimate). The
//   canceller this runs on needs one; without it the echo is barely reduced.
// - the mixer is asked for 10 ms at a time, one canceller block, instead of
//   a whole codec frame, so what waits between the mixer and the speaker
//   stays below a block.
#pragma once

#include "AudioCaptureRenderBase.h"
#include "CoreAudio.h"
#include "ORV_Wait.h"
#include "WebRTCAEC.h"
#include "rtpbytes.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CORV_JVEndPoint;
class CORV_AudioResample;

// Set by the device listener, taken (read and cleared) by the watchdog, which
// holds device_change_cs meanwhile.
extern std::atomic<bool> acr_devices_changed;
extern std::atomic<bool> acr_default_output_changed;
extern std::atomic<bool> acr_default_input_changed;
extern CORV_CriticalSection device_change_cs;

class IORV_AudioUnitAEC {
public:
    // initWithEndpoint:ep:AGC:
    IORV_AudioUnitAEC(int type, std::shared_ptr<CORV_JVEndPoint> endpoint, bool agc);
    ~IORV_AudioUnitAEC();
    IORV_AudioUnitAEC(const IORV_AudioUnitAEC&) = delete;
    IORV_AudioUnitAEC& operator=(const IORV_AudioUnitAEC&) = delete;

    bool startCapture(AudioObjectID device);
    bool stopCapture();
    bool startRender(AudioObjectID device);
    bool stopRender();
    void resetWebRTCAec();

    // The delay of two I/O buffers of `frames` at `rate`, at most 250 ms.
    static constexpr int kMaxBufferDelayMs = 250;
    static int BufferDelayMs(UInt32 frames, Float64 rate);

    static AudioStreamBasicDescription AECStreamBasicDescription();
    AudioStreamBasicDescription jvStreamBasicDescription() const;
    static AudioComponentDescription audioHALUnitDescription();

    bool micEnabled() const { return m_micEnabled.load(); }
    void setMicEnabled(bool on) { m_micEnabled.store(on); }
    int micLevel() const { return m_micLevel.load(); }
    void setMicLevel(int level) { m_micLevel.store(level); }
    std::string lastError() const;
    void setLastError(const std::string& text);

    void GetTimestamps(unsigned channel, long long* mediaTime, long long* playTime);
    int type() const { return m_type; }
    int cancellerDelayMs() const { return m_cancellerDelayMs.load(); }
    ORV_AECReport cancellerReport();
    void setCancellerTrace(ORV_AECTrace* trace);
    long long reportedLatencyUs(bool capture) const
    {
        return (capture ? captureReportedUs : renderReportedUs).load();
    }

    // The three audio callbacks (I/O threads of the units and the converter).
    static OSStatus RecordCallback(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                                   UInt32 bus, UInt32 frames, AudioBufferList* data);
    static OSStatus OutputCallback(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                                   UInt32 bus, UInt32 frames, AudioBufferList* data);
    static OSStatus MyACComplexInputProc(AudioConverterRef converter, UInt32* packets, AudioBufferList* data,
                                         AudioStreamPacketDescription** descriptions, void* user);

private:
    bool setupCaptureStream(AudioUnit unit);
    bool setupRendererStream(AudioUnit unit);
    bool setupCaptureBuffer(AudioUnit unit);
    bool setupCaptureAudioUnit();
    bool startCaptureAudioUnit();
    bool stopCaptureAudioUnit();
    void teardownCaptureAudioUnit();
    bool setupRenderAudioUnit();
    bool startRenderAudioUnit();
    bool stopRenderAudioUnit();
    void teardownRenderAudioUnit();
    // Finds the HAL output component and makes an instance into `unit`.
    bool newUnit(AudioUnit& unit);
    // Initialises `unit`, once more after 0.1 s when that fails; a second
    // failure disposes of it.
    bool initializeUnit(AudioUnit& unit);
    bool fail(const char* text);

    void record(UInt32 frames);
    void output(UInt32 frames, AudioBufferList* data, const AudioTimeStamp* time);
    void inputProc(UInt32 packets, AudioBufferList* data);
    void queueFarEnd();
    void handOver(const short* samples, unsigned count);

    AudioObjectID mic = 0;
    AudioObjectID speaker = 0;
    int channels = 1;
    int sampleRate = 0;
    int audioPeriod = 0;
    orv::rtp::AlignedBytes audioCaptureBuffer;
    int audioCaptureBufferSamples = 0;
    std::unique_ptr<unsigned char[]> audioCaptureBufferListStorage;
    AudioBufferList* audioCaptureBufferList = nullptr;
    orv::rtp::AlignedBytes audioRenderBuffer;
    int audioRenderBufferSamples = 0;
    std::shared_ptr<CORV_JVEndPoint> endpoint;
    orv::rtp::AlignedBytes endpointBuffer;
    int endpointBufferSamples = 0;
    std::unique_ptr<CORV_WebRTCAEC> webrtcAEC;
    // Lock order: aecCS before timestampLock; nothing else nests.
    CORV_CriticalSection aecCS;
    bool aecAGC = true;
    std::unique_ptr<CORV_AudioResample> captureResampler;
    std::unique_ptr<CORV_AudioResample> aecRenderResampler;
    std::unique_ptr<CORV_AudioResample> renderResampler;
    orv::rtp::AlignedBytes renderResamplerBuffer;
    int renderResamplerBufferSize = 0;
    int renderResamplerBufferSamples = 0;
    const int m_type;
    AudioUnit captureAudioUnit = nullptr;
    AudioUnit renderAudioUnit = nullptr;
    AudioStreamBasicDescription captureStreamDescription{};
    AudioStreamBasicDescription renderStreamDescription{};
    AudioStreamBasicDescription jvInOutStreamDescription{};
    AudioConverterRef renderConverter = nullptr;
    // The canceller's stream delay: what the capture and render units buffer.
    std::atomic<int> captureDelayMs{0};
    std::atomic<int> renderDelayMs{0};
    std::atomic<long long> captureReportedUs{-1};
    std::atomic<long long> renderReportedUs{-1};
    // The render callback's: when its first frame is heard, and the frames
    // the converter took from the queue in it so far (at the queue's rate).
    int64_t renderCallbackHeardUs = 0;
    int64_t renderTakenInCallback = 0;
    // Where the device's time line should be at the next render callback
    // (its sample time); negative before the first.
    Float64 renderNextSampleTime = -1;
    std::atomic<int> m_cancellerDelayMs{-1};
    std::atomic<bool> m_micEnabled{true};
    std::atomic<int> m_micLevel{0};
    mutable std::mutex m_errorLock;
    std::string m_lastError;
    // One per direction: while set, that direction's callbacks do nothing.
    std::atomic<bool> m_captureStopping{false};
    std::atomic<bool> m_renderStopping{false};
    CORV_CriticalSection timestampLock;
    std::array<long long, 20> timestamps{};
    long long playoutTimestamp = 0;
};

class CORV_AudioCaptureRender : public CORV_AudioCaptureRenderBase {
public:
    explicit CORV_AudioCaptureRender(std::shared_ptr<CORV_JVEndPoint> endpoint);
    // Removes the listeners, stops both directions and frees the engine.
    ~CORV_AudioCaptureRender() override;

    void SetMicMute(bool mute) override;
    int GetMicLevel() override;
    std::string GetLastError() override;

    bool StartCapture(std::string name) override;
    void StopCapture() override;
    bool StartRender(std::string name) override;
    void StopRender() override;
    void GetTimestamps(unsigned channel, long long* mediaTime, long long* playTime) override;
    // The CoreAudio form: the default in entry 0, the others after it;
    // "external" ends the microphone list.
    int GetAudioMicDeviceList(std::string* names) override;
    int GetAudioSpeakerDeviceList(std::string* names) override;
    float GetMicVolume() override;
    void SetMicVolume(float volume) override;
    float GetSpeakerVolume() override;
    void SetSpeakerVolume(float volume) override;

    bool CaptureFollowsDefault() const { return captureFollowsDefault.load(); }
    bool RenderFollowsDefault() const { return renderFollowsDefault.load(); }
    // The engine's echo-canceller type; -1 before the first start.
    int EngineType();
    // The canceller's delay as last told (-1 before), and the latencies the
    // units reported last (us; -1 unknown) that it follows.
    int CancellerDelayMs();
    ORV_AECReport CancellerReport();
    // Tests: records the present canceller's calls into `trace` (null: no
    // more); a canceller built later records nothing.
    void SetCancellerTrace(ORV_AECTrace* trace);
    long long ReportedLatencyUs(bool capture);

    static OSStatus new_device_notification_callback(AudioObjectID object, UInt32 count,
                                                     const AudioObjectPropertyAddress* addresses, void* client);

private:
    bool startDirection(bool capture, const std::string& name);
    void stopDirection(bool capture);
    void log(const char* text, int level);

    std::shared_ptr<CORV_JVEndPoint> endpoint;
    // Serialises starts, stops, mute, level and error queries.
    CORV_CriticalSection deviceLock;
    std::atomic<bool> captureFollowsDefault{true};
    std::atomic<bool> renderFollowsDefault{true};
    std::unique_ptr<IORV_AudioUnitAEC> audio_engine;
    // The engine for GetTimestamps, which the render threads call without
    // deviceLock.
    std::atomic<IORV_AudioUnitAEC*> m_engineSeen{nullptr};
};
