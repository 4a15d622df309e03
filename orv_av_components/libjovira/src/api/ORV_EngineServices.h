// What the API layer needs of the media session, the devices and the
// session-tool jobs, built elsewhere: the host callback records, the engine
// object's base, the device and job interfaces, and the factories through
// which those subsystems plug their objects in. Until a factory is set the
// object is absent, and the operations that need it answer failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "ORV_Configuration.h"
#include "ORV_Message.h"

// ------------------------------------------------------- host callback types

using ORV_SessionToolStartFunction = void (*)(const char* source);
using ORV_SessionToolTextFunction = void (*)(const char* source, const char* text);
using ORV_ReceiverVadFunction = void (*)(int* results); // 20 ints, -1 for none
using ORV_SenderVadFunction = void (*)(int active);
using ORV_AudioRenderFunction = void (*)(short* samples, unsigned count, unsigned channels,
                                         unsigned sampleRate);
using ORV_VideoRenderFunction = void (*)(int channel, unsigned char** planes, int* strides,
                                         int width, int height, int format);
using ORV_ScreenResizeFunction = void (*)(int width, int height);
using ORV_ScreenRenderFunction = void (*)(unsigned char** planes, int* strides, int width,
                                          int height, int format, unsigned short mouseX,
                                          unsigned short mouseY);
using ORV_RemoteControlFunction = void (*)(int kind, int code, int first, int second);
using ORV_EndFunction = void (*)();
using ORV_ExternalDataFunction = void (*)(const unsigned char* data, int length);
using ORV_DataCastFunction = void (*)(const char* transfer, const char* text);
using ORV_TunnelConnectFunction = void (*)(const char* host, unsigned short port);
using ORV_TunnelDisconnectFunction = void (*)(const char* host, int error);
using ORV_TunnelErrorFunction = void (*)(const char* text, int code);
using ORV_ProxyQueryFunction = bool (*)(std::string* address, uint16_t* port, std::string* user,
                                        std::string* password);
using ORV_TunnelPacketFunction = void (*)(const unsigned char* data, int length,
                                          unsigned short port);

// Callback records: a slot is read by the calling thread each time and is
// skipped while null; the host may change it at any time.
struct IORV_VideoRender2 {
    virtual ~IORV_VideoRender2() = default;
    std::atomic<ORV_VideoRenderFunction> OnRender{nullptr};
};

struct IORV_ScreenReceiver {
    virtual ~IORV_ScreenReceiver() = default;
    std::atomic<ORV_ScreenResizeFunction> OnResize{nullptr};
    std::atomic<ORV_ScreenRenderFunction> OnRender{nullptr};
};

struct IMovieReaderEvents2 {
    virtual ~IMovieReaderEvents2() = default;
    std::atomic<ORV_EndFunction> OnEnd{nullptr};
};

struct IORV_SessionReaderEvents2 {
    virtual ~IORV_SessionReaderEvents2() = default;
    std::atomic<ORV_EndFunction> OnEnd{nullptr};
    std::atomic<ORV_ExternalDataFunction> OnExternalData{nullptr};
};

struct IORV_DataCastEvents2 {
    virtual ~IORV_DataCastEvents2() = default;
    std::atomic<ORV_DataCastFunction> OnProgress{nullptr};
    std::atomic<ORV_DataCastFunction> OnEnd{nullptr};
    std::atomic<ORV_DataCastFunction> OnClientEnd{nullptr};
    std::atomic<ORV_DataCastFunction> OnStart{nullptr};
};

struct IORV_TunnelEvents2 {
    virtual ~IORV_TunnelEvents2() = default;
    std::atomic<ORV_TunnelConnectFunction> OnConnect{nullptr};
    std::atomic<ORV_TunnelDisconnectFunction> OnDisconnect{nullptr};
    std::atomic<ORV_TunnelErrorFunction> OnError{nullptr};
    std::atomic<ORV_ProxyQueryFunction> OnProxyQuery{nullptr};
    std::atomic<ORV_TunnelPacketFunction> OnReceivePacket{nullptr};
};

struct ISessionToolEvents2 {
    std::atomic<ORV_SessionToolStartFunction> OnStart{nullptr};
    std::atomic<ORV_SessionToolTextFunction> OnEnd{nullptr};
    std::atomic<ORV_SessionToolTextFunction> OnProgress{nullptr};
    std::atomic<ORV_SessionToolTextFunction> OnError{nullptr};
};

// The 24-byte remote-control record, sent unchanged from viewer to sharer.
struct ORV_RemoteControlStatus {
    uint32_t x;
    uint32_t y;
    uint32_t mouseEvent;
    uint8_t kind; // 0 mouse, 1 keyboard
    uint8_t reserved;
    uint16_t message;
    uint32_t keyCode;
    uint32_t keyFlags;
};
static_assert(sizeof(ORV_RemoteControlStatus) == 24);

// --------------------------------------------------------------- engine object

// The screen capture's part that injects a sharer's remote-control events.
class IORV_ScreenSharing;

// The part of the engine object (the media session's endpoint) that the API
// layer uses: the message queue and the configuration it owns, and the
// session operations. The media session derives its endpoint from this
// class; the operations it has not overridden answer failure.
class CORV_EndPointBase {
public:
    static constexpr unsigned kChannels = 20;

    CORV_EndPointBase() = default;
    virtual ~CORV_EndPointBase() = default;
    CORV_EndPointBase(const CORV_EndPointBase&) = delete;
    CORV_EndPointBase& operator=(const CORV_EndPointBase&) = delete;

    CORV_Message& Messages() { return m_message; }
    CORV_Configuration& Configuration() { return m_configuration; }

    // Applies text to the configuration and acts on its special results
    // (39: new tunnel session key; 71, 72, 98: tunnel loop-back), which
    // become 0; otherwise the configuration's result.
    virtual int SetProperties(const char* text);
    virtual int GetPropertyAsInt(const char* key) { return m_configuration.GetPropertyAsInt(key); }
    virtual float GetPropertyAsFloat(const char* key) { return m_configuration.GetPropertyAsFloat(key); }
    virtual std::string GetPropertyAsString(const char* key)
    {
        return m_configuration.GetPropertyAsString(key);
    }
    // Writes the status report into buffer (zeroed first, when it fits) and
    // answers the report's length.
    virtual int GetStatus(char* buffer, unsigned length);

    virtual void SetITunnelEvents(IORV_TunnelEvents2* events) { m_tunnelEvents = events; }
    virtual void SetVoiceActivitySlots(std::atomic<ORV_ReceiverVadFunction>* receiver,
                                       std::atomic<ORV_SenderVadFunction>* sender)
    {
        m_receiverVad = receiver;
        m_senderVad = sender;
    }

    // Life cycle of the media session. Channels count from 0.
    // True when no tunnel is wanted, one exists or one was set up.
    virtual bool Init() { return true; }
    virtual void DeInit() {}

    // Receivers and senders.
    virtual void RunJoviraVideoReceiver(unsigned) {}
    virtual void StopJoviraVideoReceiver(unsigned) {}
    virtual void RunJoviraAudioReceiver(unsigned) {}
    virtual void StopJoviraAudioReceiver(unsigned) {}
    virtual bool RunJoviraVideoReceiverLight(unsigned) { return false; }
    virtual void StopJoviraVideoReceiverLight(unsigned) {}
    virtual void StopJoviraVideoReceiverLight() {}
    virtual void StopJoviraSenders() {}
    virtual void RunJoviraAudioSender() {}
    virtual void RunJoviraVideoSender() {}
    virtual bool IsVideoBufferFull(unsigned) { return false; }

    // Figures of the current audio codec.
    virtual int GetInputAudioSampleRate() { return 0; }
    virtual int GetInputAudioSamples() { return 0; }
    virtual int GetOutputAudioSampleRate() { return 0; }
    virtual int GetOutputAudioSamples() { return 0; }
    virtual int GetAudioFrameInMilliseconds() { return 0; }

    // Images and audio exchanged with the host.
    virtual void PutInputAudioSample(const short*, unsigned, unsigned, unsigned, int) {}
    virtual void PutInputVideoImage(unsigned char**, int*, unsigned, unsigned, unsigned) {}
    virtual void SetScreenMousePosition(unsigned short, unsigned short) {}
    virtual void PutInputScreenImage(unsigned char**, int*, unsigned, unsigned, unsigned, bool) {}
    virtual bool GetOutputVideoImage(unsigned, unsigned char**, int*, unsigned, unsigned,
                                     long long& /*timestamp*/)
    {
        return false;
    }
    virtual bool GetOutputRLVideoImage(unsigned, unsigned char**, int*, unsigned) { return false; }
    virtual bool GetScreenImage(unsigned char**, int*, unsigned&, unsigned&, unsigned&)
    {
        return false;
    }
    virtual void GetScreenMousePosition(unsigned short&, unsigned short&) {}
    // Bytes written, 0 for none.
    virtual int GetSenderSnapshot(unsigned char*, int) { return 0; }
    virtual int GetReceiverSnapshot(unsigned, unsigned char*, int, bool) { return 0; }

    // Packet statistics; both counts are set to 0 first. The counters
    // restart at each read.
    virtual void GetVideoPacketLost(unsigned, unsigned* total, unsigned* lost) { zero(total, lost); }
    virtual void GetAudioPacketLost(unsigned, unsigned* total, unsigned* lost) { zero(total, lost); }
    virtual void GetReceiverLightPacketLost(unsigned, unsigned* total, unsigned* lost)
    {
        zero(total, lost);
    }

    // Screen sharing and remote control.
    virtual bool RunJoviraScreenSender() { return false; }
    virtual void StopJoviraScreenSender() {}
    virtual bool RunScreenReceiver() { return false; }
    virtual void StopScreenReceiver() {}
    virtual bool RunRemoteControlSender() { return false; }
    virtual void StopRemoteControlSender() {}
    virtual void RunRemoteControlReceiver() {}
    virtual void StopRemoteControlReceiver() {}
    virtual void SetRemoteControlSink(std::shared_ptr<IORV_ScreenSharing>) {}
    virtual bool SendRemoteControlEvent(const ORV_RemoteControlStatus*) { return false; }

    // Screen capture: a changed "ss_bitrate" for the screen sender (the
    // value itself is read again from the configuration).
    virtual void SetScreenSenderBitrate(unsigned) {}

    // DataCast, movie sender, session player and recorder. A start answers
    // false after its error text went to the host.
    virtual void SetIDataCastSenderEvents(IORV_DataCastEvents2*) {}
    virtual bool RunDataCastSender() { return false; }
    virtual void StopDataCastSender() {}
    virtual void SetIDataCastReceiverEvents(IORV_DataCastEvents2*) {}
    virtual bool RunDataCastReceiver() { return false; }
    virtual void StopDataCastReceiver() {}
    virtual void SetIMovieReaderEvents(IMovieReaderEvents2*) {}
    virtual bool RunMovieSender() { return false; }
    virtual void StopMovieSender() {}
    virtual void SetISessionReaderEvents(IORV_SessionReaderEvents2*) {}
    virtual bool RunSessionReader() { return false; }
    virtual void StopSessionReader() {}
    virtual void PauseSessionReader() {}
    // False without a player or for a time outside the recording.
    virtual bool SeekSessionReader(long long) { return false; }
    virtual void SetSessionReaderLoop(bool) {}
    virtual int GetSessionReaderTimeLength() { return 0; }
    virtual long long GetSessionReaderPlayTime() { return 0; }
    // -2 without a tunnel.
    virtual int SetSessionFileName(const char*) { return -2; }
    virtual bool StartSessionRecorder() { return false; }
    virtual bool StopSessionRecorder() { return false; }
    virtual int SendExternalPacket(const unsigned char*, int, int) { return -2; }
    virtual int SaveExternalPacket(const unsigned char*, int, int) { return -2; }

protected:
    static void zero(unsigned* total, unsigned* lost)
    {
        if (total)
            *total = 0;
        if (lost)
            *lost = 0;
    }

    IORV_TunnelEvents2* m_tunnelEvents = nullptr;
    std::atomic<ORV_ReceiverVadFunction>* m_receiverVad = nullptr;
    std::atomic<ORV_SenderVadFunction>* m_senderVad = nullptr;

private:
    CORV_Message m_message;
    CORV_Configuration m_configuration;
};

// ------------------------------------------------------------------- devices

class IORV_AudioCaptureRender {
public:
    virtual ~IORV_AudioCaptureRender() = default;
    virtual std::string GetMicDeviceName() = 0;
    virtual std::string GetSpeakerDeviceName() = 0;
    virtual void SetMicMute(bool mute) = 0;
    virtual void SetSpeakerMute(bool mute) = 0;
    virtual int GetMicLevel() = 0;
    virtual void SetAGC(bool on) = 0;
    virtual void SetAECType(unsigned type) = 0;
    virtual bool IsCaptureStarted() = 0;
    virtual bool IsRenderStarted() = 0;
    virtual std::string GetLastError() = 0;
    virtual bool StartCapture(std::string name) = 0;
    virtual void StopCapture() = 0;
    virtual bool StartRender(std::string name) = 0;
    virtual void StopRender() = 0;
    virtual int GetAudioMicDeviceList(std::string* names) = 0;     // at most 10
    virtual int GetAudioSpeakerDeviceList(std::string* names) = 0; // at most 10
    virtual float GetMicVolume() = 0;
    virtual void SetMicVolume(float volume) = 0;
    virtual float GetSpeakerVolume() = 0;
    virtual void SetSpeakerVolume(float volume) = 0;
    virtual void SetAudioRenderEvents(ORV_AudioRenderFunction) {}
    virtual bool GetOutputAudioSample(unsigned, short*, unsigned, unsigned, unsigned, int)
    {
        return false;
    }
    // Lip-sync figures of a channel 0 to 19 (both 0 above).
    virtual void GetTimestamps(unsigned channel, long long* mediaTime, long long* playTime) = 0;

    // The device's own state, read by the device classes and their tests (the
    // API layer does not use them); a device without these states answers
    // the initial values.
    virtual bool IsMicMuted() const { return false; }
    virtual bool IsSpeakerMuted() const { return false; }
    virtual int GetType() const { return 0; } // echo-canceller type
    // Host samples never enter a device: host-fed audio goes to the endpoint.
    virtual void PutInputAudioSample(const short*, unsigned, unsigned, unsigned, int) {}
};

class IORV_VideoCapture {
public:
    virtual ~IORV_VideoCapture() = default;
    virtual bool Start(unsigned index) = 0;
    virtual void Stop() = 0;
    virtual void SetMute(bool mute) = 0;
    virtual int GetVideoDeviceList(std::string* names) = 0; // at most 10
    virtual bool IsRunning() = 0;
    virtual void SetMirror(bool mirror) = 0;
    virtual std::string GetDeviceName() = 0;
};

class IORV_ScreenCapture {
public:
    virtual ~IORV_ScreenCapture() = default;
    virtual bool Run() = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() = 0;
    virtual void SetColorMode(int mode) = 0;
    virtual void SetWindowName(std::string name) = 0;
    virtual void SetMonitorName(std::string name) = 0;
    virtual void SetAppMode(unsigned mode) = 0; // 0 full screen, 1 window, 2 monitor
    virtual std::string GetWindowName(int i) = 0;
    virtual std::string GetMonitorName(int i) = 0;
    virtual int GetWindowsListSize() = 0;
    virtual int GetMonitorListSize() = 0;
    // The host's handler of the viewer's remote-control records (kind, code,
    // two values); null leaves them to the capture.
    virtual void SetRemoteControlCallback(ORV_RemoteControlFunction callback) = 0;
    // The part the endpoint's remote-control receiver feeds.
    virtual std::shared_ptr<IORV_ScreenSharing> Sharing() = 0;
};

// ----------------------------------------------------- screen-sharing sink
// The screen capture's part that the session drives while the screen is
// shared: its capture settings, the shared area's size, and the viewer's
// remote-control records, which it injects or passes to the host. The
// remote-control receiver calls OnRemoteControlEvent on its own thread.
class IORV_ScreenSharing {
public:
    virtual ~IORV_ScreenSharing() = default;
    virtual void SetColorMode(int mode) = 0;
    virtual void SetWindowName(std::string name) = 0;
    virtual void SetMonitorName(std::string name) = 0;
    virtual void SetAppMode(unsigned mode) = 0;
    virtual void OnSizeUpdated(int width, int height) = 0;
    virtual void OnRemoteControlEvent(const ORV_RemoteControlStatus& record) = 0;
};

// One conversion job on a thread of its own. Its Stop waits for the thread.
class IORV_SessionToolJob {
public:
    struct Settings {
        std::string sourceFile;
        std::string destinationFile;
        std::string destinationFormat = "mp4";
        std::string startTime;
        std::string endTime;
        int layout = 0;
        int channel = 1;
    };

    virtual ~IORV_SessionToolJob() = default;
    virtual void Configure(const Settings& settings) = 0;
    virtual bool Run() = 0;
    virtual void Stop() = 0;
    // The source file of the operation the job is running.
    virtual std::string GetCurrentSourceFile() = 0;
    // True once the operation and its last callback are over: stopping the
    // job then only joins a thread that has nothing left to do.
    virtual bool HasFinished() = 0;
};

// Factories of the objects that other subsystems build. An empty factory
// leaves the object absent.
struct ORV_EngineFactories {
    std::function<std::shared_ptr<CORV_EndPointBase>()> endPoint;
    std::function<std::shared_ptr<IORV_VideoCapture>(std::shared_ptr<CORV_EndPointBase>,
                                                     IORV_VideoRender2* preview)>
        camera;
    std::function<std::shared_ptr<IORV_ScreenCapture>(std::shared_ptr<CORV_EndPointBase>)> screen;
    std::function<std::unique_ptr<IORV_SessionToolJob>(std::shared_ptr<CORV_EndPointBase>,
                                                       ISessionToolEvents2* events,
                                                       const std::string& command)>
        sessionToolJob;
    // The audio device: the miniaudio back end when miniaudio is true, else
    // the voice-processing one, which also gets a watchdog thread.
    std::function<std::shared_ptr<IORV_AudioCaptureRender>(std::shared_ptr<CORV_EndPointBase>,
                                                           bool miniaudio)>
        audioDevice;
    std::function<std::shared_ptr<CORV_MediaThread>(std::shared_ptr<IORV_AudioCaptureRender>)>
        audioWatchdog;
    ORV_ProxyQueryFunction proxyQuery = nullptr;
    // Media commands (start and stop of receivers, senders, screen sharing,
    // remote control, DataCast, movie, player, recorder and devices) and the
    // reads that need them: (command id, value) -> item result.
    std::function<int(unsigned id, std::string& value)> mediaCommand;
    std::function<int(unsigned id, const std::string& value, char* buffer, unsigned length)>
        mediaRead;

    // Served by the media command layer as well: the image copy-out of a
    // channel's render thread (1 when copied), and the tear-down of the
    // render threads by "jv_quit" and when the library unloads.
    std::function<int(unsigned channel, unsigned char* buffer, unsigned length)> outputVideoImage;
    // The screen render thread's image copy-out: 1 when copied, 0 when not,
    // -1 without a screen render thread.
    std::function<int(unsigned char* buffer, unsigned* length, unsigned* width,
                      unsigned* height, unsigned* mouseX, unsigned* mouseY)>
        outputScreenImage;
    std::function<void()> mediaQuit;
};

ORV_EngineFactories& ORV_GetEngineFactories();
