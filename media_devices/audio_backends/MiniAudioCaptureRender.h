// The audio device on the miniaudio library: one capture device (mono) and
// one playback device (stereo), both at 48 kHz in signed 16-bit periods of
// 960 frames. Captured blocks go through the echo canceller (type 1) to the
// endpoint; playback buffers come from the endpoint's mixer and feed the
// canceller's far end. A device that the system reroutes is restarted one
// second later when its callbacks stopped meanwhile, and again each second
// while that restart fails (ten tries at most; a new reroute meanwhile starts
// the count again). Every failed start reaches the host's error callback
// through the endpoint's error queue.
#pragma once

#include "AudioCaptureRenderBase.h"
#include "ORV_Wait.h"
#include "WebRTCAEC.h"
#include "miniaudio.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CORV_JVEndPoint;

class CORV_MiniAudioCaptureRender : public CORV_AudioCaptureRenderBase {
public:
    static constexpr uint32_t kSampleRate = 48000;
    static constexpr uint32_t kPeriodFrames = 960;
    static constexpr int kMaxLatencyMs = 500;
    static constexpr long long kRestartDelayMs = 1000;
    static constexpr int kRestartTries = 10; // a failed restart is tried again after the same delay

    explicit CORV_MiniAudioCaptureRender(std::shared_ptr<CORV_JVEndPoint> endpoint);
    // Wakes and joins the restart workers, then closes both devices and the
    // context.
    ~CORV_MiniAudioCaptureRender() override;

    bool StartCapture(std::string name) override;
    void StopCapture() override;
    bool StartRender(std::string name) override;
    void StopRender() override;
    void GetTimestamps(unsigned channel, long long* mediaTime, long long* playTime) override;
    // The miniaudio form: entry 0 "default - " and the default's name, the
    // default again by its plain name, no monitors (microphones) and no
    // DisplayPort devices; "external" ends the microphone list.
    int GetAudioMicDeviceList(std::string* names) override;
    int GetAudioSpeakerDeviceList(std::string* names) override;
    float GetMicVolume() override;
    void SetMicVolume(float volume) override;
    float GetSpeakerVolume() override;
    void SetSpeakerVolume(float volume) override;

    // The two audio paths, on miniaudio's device threads (the interface's
    // host-sample forms stay empty).
    using CORV_AudioCaptureRenderBase::GetOutputAudioSample;
    using CORV_AudioCaptureRenderBase::PutInputAudioSample;
    // `heardUs`: when the first frame was (capture) or will be (playback)
    // heard, on the canceller's clock.
    void PutInputAudioSample(const short* samples, unsigned frames,
                             int64_t heardUs = CORV_WebRTCAEC::kUnknownTime);
    // `skipped`: frames the speaker played through (as silence) before
    // these, after it ran dry.
    void GetOutputAudioSample(short* buffer, unsigned frames, int64_t heardUs = CORV_WebRTCAEC::kUnknownTime,
                              uint64_t skipped = 0);

    void RequestCaptureRestart();
    void RequestRenderRestart();
    // Whether a restart worker of the direction is still at work.
    bool IsRestartPending(bool capture) const
    {
        return (capture ? captureRestartPending : renderRestartPending).load();
    }
    // The clock the restart workers wait their delay on: another (not
    // owned), set before a restart is asked; null: the engine clock.
    void SetRestartClock(CORV_Clock* clock) { restartClock = clock ? clock : CORV_Clock::Engine(); }
    void resetWebRTCAec();

    // Latency estimates of a configured device, limited to 500 ms.
    static int CaptureLatencyMs(uint32_t periodFrames, uint32_t rate);
    static int PlaybackLatencyMs(uint32_t periodFrames, uint32_t periods, uint32_t rate);

    int GetDeviceLatencyMs() const { return deviceLatencyMs.load(); }
    bool HasEchoCanceller();
    // The canceller's delay as last told (-1 before the first capture
    // block), and the latencies the two streams reported last (us; -1
    // unknown) that it follows.
    int CancellerDelayMs() const { return cancellerDelayMs.load(); }
    ORV_AECReport CancellerReport();
    // Tests: records the present canceller's calls into `trace` (null: no
    // more); a canceller built later records nothing.
    void SetCancellerTrace(ORV_AECTrace* trace);
    long long ReportedLatencyUs(bool capture) const
    {
        return (capture ? captureLatencyUs : renderLatencyUs).load();
    }

protected:
    bool createMiniAudioContext();
    // `nextEntry`, when given, receives the first entry left unfilled.
    unsigned listDevicesMiniaudio(bool capture, std::string* list, int* nextEntry = nullptr);
    bool configureMiniaudioCaptureDefaultDevice() { return configureDevice(true, nullptr); }
    bool configureMiniaudioCapture(const std::string& name) { return configureDevice(true, &name); }
    bool configureMiniaudioRenderDefaultDevice() { return configureDevice(false, nullptr); }
    bool configureMiniaudioRender(const std::string& name) { return configureDevice(false, &name); }
    void deinitMiniAudioDevice(ma_device* device);

private:
    static void miniaudioCaptureDataCallback(ma_device* device, void* output, const void* input, ma_uint32 frames);
    static void miniaudioRenderDataCallback(ma_device* device, void* output, const void* input, ma_uint32 frames);
    static void miniaudioCaptureNotification(const ma_device_notification* notification);
    static void miniaudioRenderNotification(const ma_device_notification* notification);
    static void miniaudioLogCallback(void* user, ma_uint32 level, const char* message);

    // A null name configures the system default device.
    bool configureDevice(bool capture, const std::string* name);
    bool startDirection(bool capture, const std::string& name);
    void stopDirection(bool capture);
    // The capture or playback devices of the open context (valid until the
    // next enumeration).
    bool enumerateDevices(bool capture, const ma_device_info*& infos, ma_uint32& total);
    // Finds the device id of `name` among the capture or playback devices.
    bool findDeviceId(bool capture, const std::string& name, ma_device_id& id);
    void buildCancellerIfWanted();
    void log(const char* text, int level);
    // The worker body of a restart of one direction.
    void restartWorker(bool capture, long long lastCallbackAtRequest);
    void requestRestart(bool capture);
    uint32_t volumeDevice(bool input); // the device id whose volume is meant

    std::shared_ptr<CORV_JVEndPoint> endpoint;
    std::unique_ptr<ma_context> context;
    std::unique_ptr<ma_device> captureDevice;
    std::unique_ptr<ma_device> playbackDevice;
    std::unique_ptr<CORV_WebRTCAEC> webrtcAEC;
    // Lock order: startStopLock, then aecLock (a start builds the
    // canceller); the audio paths take aecLock and timestampLock one at a
    // time; m_workerLock is taken alone.
    CORV_CriticalSection aecLock;
    std::atomic<int> deviceLatencyMs{-1};
    // Each direction's estimate from its configuration, and what its stream
    // reports while it runs: the canceller is told their sum.
    std::atomic<int> captureEstimateMs{-1};
    std::atomic<int> renderEstimateMs{-1};
    std::atomic<long long> captureLatencyUs{-1};
    std::atomic<long long> renderLatencyUs{-1};
    uint64_t renderSkippedSeen = 0;  // the playback device's skipped frames handled (its callback's)
    std::atomic<int> cancellerDelayMs{-1};
    CORV_CriticalSection timestampLock;
    std::array<long long, 20> channelTimestamps{};
    long long playoutTimestamp = 0;
    std::atomic<long long> lastCaptureCallbackTime{0};
    std::atomic<long long> lastRenderCallbackTime{0};
    CORV_CriticalSection startStopLock;
    std::atomic<bool> captureRestartPending{false};
    std::atomic<bool> renderRestartPending{false};
    // A request that came while the direction's worker was at work, with
    // the time of the direction's last callback then.
    std::atomic<bool> captureRestartAgain{false};
    std::atomic<bool> renderRestartAgain{false};
    std::atomic<long long> captureRestartAgainAt{0};
    std::atomic<long long> renderRestartAgainAt{0};
    std::atomic<bool> captureFollowsDefault{false};
    std::atomic<bool> renderFollowsDefault{false};

    // The restart workers: their one-second wait ends early when the device
    // goes (m_quit), and the destructor joins them before it frees anything.
    std::mutex m_workerLock;
    bool m_quitting = false;
    CORV_Event m_quit{true};
    CORV_Clock* restartClock = CORV_Clock::Engine();
    std::thread m_captureWorker;
    std::thread m_renderWorker;
};
