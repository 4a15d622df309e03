// The API layer behind the exported functions: the command table and the
// command layer's settings, and the process-wide engine objects with their
// life cycle (creation at the first property call, tear-down by "jv_quit").
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "ORV_EngineServices.h"
#include "ORV_Properties.h"

// How a command key is handled.
enum class ORV_CommandKind {
    Media,       // a media command, served by the media session's handler
    Read,        // answered by ORV_AVC_GetProperties only
    Status,      // the status report (read)
    Quit,
    LogLevel,
    FlagSetting, // a setting of the command layer: true when the number is not 0
    IntSetting,
    TextSetting,
    JobStart,
    JobStop,
    JobLayout,
    JobChannel,
};

struct ORV_DeviceList {
    static constexpr int kMaxNames = 10;
    std::string names[kMaxNames];
    std::string current;
    int count = 0;
    int index = 0;
    // A device may count more entries than the names kept: only those
    // below this are selectable.
    int Selectable() const { return count < kMaxNames ? count : kMaxNames; }
};

// The settings that the command layer keeps for its own commands.
struct ORV_CommandSettings {
    bool audioOnly = false;
    bool receiversInitialised = false;
    int senderDestinationPort = 0;
    unsigned lastVideoTotal = 0;
    unsigned lastAudioTotal = 0;
    unsigned lastReceiverLightTotal = 0;
    std::string screenWindowName;
    std::string screenMonitorName;
    bool sessionPlayerRunning = false;
    bool videoMute = false;
    ORV_DeviceList cameras;
    long long cameraActivity = 0; // ms
    bool previewMirror = true;
    bool micMute = false;
    ORV_DeviceList mics;
    long long audioActivity = 0; // ms
    ORV_DeviceList speakers;
    int audioBackend = 1;
    bool agc = true;
    IORV_SessionToolJob::Settings job;
};

using ORV_SettingField =
    std::variant<std::monostate, bool ORV_CommandSettings::*, int ORV_CommandSettings::*,
                 std::string ORV_CommandSettings::*, std::string IORV_SessionToolJob::Settings::*>;

struct ORV_CommandKey {
    const char* key;
    unsigned id;
    ORV_CommandKind kind;
    ORV_SettingField field = {};
};

// The 80 command keys.
const std::vector<ORV_CommandKey>& ORV_CommandKeys();

class CORV_JoviraConfiguration : public CORV_Properties {
public:
    static constexpr unsigned kQuit = 44;
    static constexpr unsigned kStatus = 43;

    CORV_JoviraConfiguration();

    unsigned GetCommand(const char* key) const;
    const ORV_CommandKey* Find(const std::string& key) const;
    // Resets the settings that "jv_quit" resets.
    void Clear();

    ORV_CommandSettings settings;


private:
    std::unordered_map<std::string, const ORV_CommandKey*> m_commands;
};

// Turns a viewer's input event into the record sent to the sharer; false for
// the events the sharing side does not need.
bool ORV_BuildRemoteControlRecord(int kind, int type, int code, int param,
                                  ORV_RemoteControlStatus& record);

// The process-wide objects and the operations of the exported functions.
class CORV_JoviraEngine {
public:
    static CORV_JoviraEngine& Instance();

    int SetProperties(const char* properties);
    int GetProperties(char* buffer, unsigned length);
    int GetPropertyAsInt(const char* key);
    float GetPropertyAsFloat(const char* key);
    const char* GetPropertyAsString(const char* key);

    int SendTunnelExternalPacket(const unsigned char* data, int length, int port);
    int SaveExternalPacket(const unsigned char* data, int length, int kind);
    void PutInputAudioSample(const short* samples, unsigned count, unsigned channels,
                             unsigned sampleRate, int sampleFormat);
    void PutInputVideoImage(unsigned char** planes, int* strides, unsigned width, unsigned height,
                            unsigned format);
    void PutInputScreenImage(unsigned char** planes, int* strides, unsigned width,
                             unsigned height, unsigned format, unsigned short mouseX,
                             unsigned short mouseY);
    int GetOutputScreenImage(unsigned char* buffer, unsigned* length, unsigned* width,
                             unsigned* height, unsigned* mouseX, unsigned* mouseY);
    void SendRemoteControlEvent(int kind, int type, int code, int param);

    // Queues code, " : " and text as an error; nothing without the endpoint.
    void SendOnErrorEvent(const char* text, int code);
    void QueueLog(const char* text, int level);

    bool HasMessageThread();
    ORV_CommandSettings GetCommandSettings();
    // The jobs held, after the finished ones were joined and dropped.
    std::size_t GetJobCount();
    std::shared_ptr<CORV_EndPointBase> EndPoint();

    // The device exports: the device's own answer (0 without a device), and
    // a channel's render thread copying its image out (0 without one).
    int GetOutputAudioSample(unsigned selector, short* samples, unsigned frames, unsigned rate,
                             unsigned channels, int format);
    int GetOutputVideoImage(unsigned channel, unsigned char* buffer, unsigned length);

    // ------------------------------------- used by the media command layer
    // Makes sure an audio device exists: the miniaudio back end unless the
    // back-end setting is 0, which also gets a watchdog. The device is never
    // replaced. Empty when no device factory is set.
    std::shared_ptr<IORV_AudioCaptureRender> CreateAudioDevice();
    std::shared_ptr<IORV_AudioCaptureRender> AudioDevice();
    std::shared_ptr<CORV_MediaThread> AudioWatchdog();
    std::shared_ptr<IORV_VideoCapture> VideoCapture();
    std::shared_ptr<IORV_ScreenCapture> ScreenCapture();
    // Runs f on the command layer's settings under their lock; f does
    // nothing else.
    template <class F>
    auto WithSettings(F f)
    {
        std::lock_guard lock(m_settingsLock);
        return f(m_ec.settings);
    }
    // Writes a text answer of ORV_AVC_GetProperties: 0, or the length needed
    // when it does not fit (the buffer is then unchanged).
    static int WriteAnswer(const std::string& text, char* buffer, unsigned length);

    // Host callback slots and records.
    ORV_LogSink logSink;
    ISessionToolEvents2 sessionToolEvents;
    std::atomic<ORV_ReceiverVadFunction> audioReceiverVad{nullptr};
    std::atomic<ORV_SenderVadFunction> audioSenderVad{nullptr};
    std::atomic<ORV_AudioRenderFunction> audioRender{nullptr};
    IORV_VideoRender2 videoRender;
    IORV_VideoRender2 videoRLRender;
    IORV_VideoRender2 videoPreviewRender;
    IORV_ScreenReceiver screenReceiver;
    std::atomic<ORV_RemoteControlFunction> screenSenderRemoteControl{nullptr};
    IMovieReaderEvents2 movieSenderEvents;
    IORV_SessionReaderEvents2 sessionReaderEvents;
    IORV_DataCastEvents2 dataCastSenderEvents;
    IORV_DataCastEvents2 dataCastReceiverEvents;
    IORV_TunnelEvents2 tunnelEvents;

private:
    CORV_JoviraEngine() = default;
    ~CORV_JoviraEngine();

    // A copy of one of the process-wide object pointers, under their lock.
    template <class T>
    std::shared_ptr<T> copyObject(const std::shared_ptr<T>& object)
    {
        std::lock_guard lock(m_objectsLock);
        return object;
    }
    void initObjects();
    void enter();
    int runCommand(const ORV_CommandKey& command, std::string& value);
    int applyConfiguration(const std::string& key, const std::string& value);
    void quit();
    // Joins and drops the jobs that have finished; done when a job starts.
    void reapFinishedJobs();
    int answerStatus(char* buffer, unsigned length);
    int configurationAnswer(const std::string& request, char* buffer, unsigned length);
    int getPropertiesImpl(char* buffer, unsigned length);

    CORV_JoviraConfiguration m_ec;
    // Guards the command layer's settings, held for single reads and writes.
    std::mutex m_settingsLock;
    // Guards the creation of the process-wide objects and the pointers below.
    std::mutex m_objectsLock;
    std::shared_ptr<CORV_EndPointBase> m_ep;
    std::shared_ptr<IORV_VideoCapture> m_videoCapture;
    std::shared_ptr<IORV_ScreenCapture> m_screenCapture;
    std::shared_ptr<IORV_AudioCaptureRender> m_audioDevice;
    std::shared_ptr<CORV_MediaThread> m_audioWatchdog;
    std::unique_ptr<CORV_MessageThread> m_messageThread;
    // A message thread that was told to quit from its own host callback: it
    // cannot join itself, so it is joined by the next call from elsewhere.
    std::unique_ptr<CORV_MessageThread> m_retiredMessageThread;
    std::atomic<bool> m_interfacesOk{false};

    // Jobs in start order. The lock guards the list only: no job thread is
    // waited for while it is held, since a job's callback may start the
    // next job.
    CORV_CriticalSection m_sessionsLock;
    std::list<std::unique_ptr<IORV_SessionToolJob>> m_sessions;

    CORV_CriticalSection m_retPropLock;
    char m_retProp[256] = {};
    CORV_CriticalSection m_remoteControlLock;
};
