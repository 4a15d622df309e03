// The media commands of ORV_AVC_SetProperties (receivers and their render
// threads, senders, snapshots, screen sharing, DataCast, the movie sender,
// the session player and recorder, and the devices), the
// reads of ORV_AVC_GetProperties that need them, and the device starts.
// Plugged into the API layer through its media hooks.
#pragma once

#include "ORV_Api.h"
#include "ORV_RenderThreads.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CORV_MediaCommands {
public:
    static constexpr unsigned kChannels = 20;
    // Device starts: no audio device could be had.
    static constexpr int kNoAudioDevice = -4;

    explicit CORV_MediaCommands(CORV_JoviraEngine& engine);
    ~CORV_MediaCommands();
    CORV_MediaCommands(const CORV_MediaCommands&) = delete;
    CORV_MediaCommands& operator=(const CORV_MediaCommands&) = delete;

    // One item: 0, or the result that ends the property string.
    int Command(unsigned id, std::string& value);
    // One read: 0 with the answer in buffer, a needed length, -1 or -2.
    int Read(unsigned id, const std::string& value, char* buffer, unsigned length);
    // The channel's (1 to 20) newest rendered image: 1 when copied.
    int GetOutputVideoImage(unsigned channel, unsigned char* buffer, unsigned length);
    // The screen render thread's image: 1 when copied, 0 when not, -1
    // without a screen render thread.
    int GetOutputScreenImage(unsigned char* buffer, unsigned* length, unsigned* width,
                             unsigned* height, unsigned* mouseX, unsigned* mouseY);
    // Stops and deletes every render thread ("jv_quit", unload).
    void StopRenderThreads();

    // Device starts: 0 (also when there is nothing to do), -2 or -4.
    int StartVideoCapture();
    int StartAudioCapture();
    int StartAudioRender();

    // Test view of the render slots.
    std::shared_ptr<CORV_VideoRenderThread> VideoRender(unsigned channel);
    std::shared_ptr<CORV_VideoRLRenderThread> RLRender();
    std::shared_ptr<CORV_ScreenRenderThread> ScreenRender();

private:
    using Handler = int (CORV_MediaCommands::*)(unsigned id, std::string& value);
    using Reader = int (CORV_MediaCommands::*)(unsigned id, const std::string& value, char* buffer,
                                               unsigned length);
    struct Row {
        unsigned id;
        Handler command;
        Reader read;
    };
    static const std::vector<Row>& Rows();
    static const Row* find(unsigned id);

    // Commands.
    int startReceiver(unsigned, std::string& value);
    int startReceiverLight(unsigned, std::string& value);
    int startReceivers(unsigned, std::string& value);
    int accept(unsigned, std::string&) { return 0; }
    int enableSender(unsigned, std::string& value);
    int audioMute(unsigned, std::string& value);
    int clearWindow(unsigned, std::string& value);
    int rlClearWindow(unsigned, std::string& value);
    int sessionFileName(unsigned, std::string& value);
    int sessionRecorder(unsigned, std::string& value);
    int selectDevice(unsigned id, std::string& value);
    int volume(unsigned id, std::string& value);
    int speakerMute(unsigned, std::string& value);
    int startDevice(unsigned id, std::string& value);
    int screenSenderMode(unsigned, std::string& value);
    int startScreenSender(unsigned, std::string& value);
    int startScreenReceiver(unsigned, std::string& value);
    int startRemoteControl(unsigned, std::string& value);
    // DataCast, movie sender and session player (ORV_MediaFeatures.cpp).
    int startDataCastSender(unsigned, std::string& value);
    int startDataCastReceiver(unsigned, std::string& value);
    int startMovieSender(unsigned, std::string& value);
    int startSessionPlayer(unsigned, std::string& value);
    int seekSessionPlayer(unsigned, std::string& value);
    int sessionPlayerLoop(unsigned, std::string& value);

    // Reads.
    int readSenderSnapshot(unsigned, const std::string&, char* buffer, unsigned length);
    int readFigure(unsigned id, const std::string&, char* buffer, unsigned length);
    int readPacketLoss(unsigned id, const std::string& value, char* buffer, unsigned length);
    int readReceiverSnapshot(unsigned, const std::string& value, char* buffer, unsigned length);
    int readRLSnapshot(unsigned, const std::string& value, char* buffer, unsigned length);
    int readDeviceName(unsigned id, const std::string& value, char* buffer, unsigned length);
    int readDeviceIndex(unsigned id, const std::string&, char* buffer, unsigned length);
    int readDeviceCount(unsigned id, const std::string&, char* buffer, unsigned length);
    int readVolume(unsigned id, const std::string&, char* buffer, unsigned length);
    int readMicLevel(unsigned, const std::string&, char* buffer, unsigned length);
    int readScreenName(unsigned id, const std::string& value, char* buffer, unsigned length);
    int readScreenCount(unsigned id, const std::string&, char* buffer, unsigned length);
    int readSessionPlayerTime(unsigned id, const std::string&, char* buffer, unsigned length);
    int readUnknown(unsigned, const std::string&, char*, unsigned) { return -1; }

    // Settings of the senders on the endpoint: "jv_enable_sender"'s steps.
    void startConferenceSenders(CORV_EndPointBase& ep, unsigned destinationPort, bool audioOnly);
    void startPreviewSender(CORV_EndPointBase& ep, unsigned destinationPort);
    void setSelfViewPort(unsigned port);

    // Render slots: copied under the slot lock, used outside it.
    void setVideoRender(unsigned channel, std::shared_ptr<CORV_VideoRenderThread> thread);
    void setRLRender(std::shared_ptr<CORV_VideoRLRenderThread> thread);
    void setScreenRender(std::shared_ptr<CORV_ScreenRenderThread> thread);
    template <class Thread>
    std::shared_ptr<Thread> adopt(Thread* thread);
    // Joins the threads retired from their own callbacks, unless the caller
    // is one of them.
    void reapRetired();

    CORV_JoviraEngine& m_engine;

    // Lock order: m_slotLock and m_retiredLock are leaves, never held while
    // a thread is stopped or the host is called.
    std::mutex m_slotLock;
    std::array<std::shared_ptr<CORV_VideoRenderThread>, kChannels> m_videoRender;
    std::shared_ptr<CORV_VideoRLRenderThread> m_rlRender;
    std::shared_ptr<CORV_ScreenRenderThread> m_screenRender;
    // Render threads whose last reference went on their own worker (a host
    // callback that stopped them): they end after that pass and are joined
    // by the next call from another thread.
    std::mutex m_retiredLock;
    std::vector<std::unique_ptr<CORV_MediaThread>> m_retired;
};

// The process's media command layer (created at the first use, never
// destroyed: its threads stop at "jv_quit" and when the engine goes).
CORV_MediaCommands& ORV_GetMediaCommands();
// Plugs the media session into the API layer: the endpoint factory, the
// media commands and reads, and the render threads' hooks.
void ORV_RegisterMediaCommands();
