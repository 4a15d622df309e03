// The media session: the configuration and message queue (of the API
// layer's endpoint base), the shared tunnel, and the senders and receivers
// of audio, video and previews for up to 20 conference channels (0 to 19).
// Abstract: the engine object supplies the three media inputs.
#pragma once

#include "ORV_EngineServices.h"
#include "ORV_Exception.h"
#include "JVReceiverLight.h"
#include "JVVideoSenderThread.h"
#include "JVScreenSenderThread.h"
#include "ScreenSharing.h"
#include "ORV_Wait.h"
#include "rtpbytes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

class CORV_Tunnel;
class CORV_AudioEncoder;
class CORV_AudioDecoder;
class CORV_AudioSender;
class CORV_AudioDSP;
class CORV_VideoEncoder;
class CORV_VideoDecoder;
class CORV_VideoSender;
class CORV_VideoSenderThread;
class CORV_VideoReceiverLight;
class CORV_Snapshot;
class CORV_TunnelEventsBridge;
struct ORV_TunnelConfig;
class CORV_JVAudioSenderThread;
class CORV_JVAudioReceiverThread;
class CORV_JVVideoSenderThread;
class CORV_JVVideoReceiverThread;

class CORV_JVVideoSenderPipeline;

class CORV_JVConnection : public CORV_EndPointBase, public IORV_JVVideoSenderHost {
public:
    static constexpr unsigned kChannels = 20;
    // Longest time the connection-type probe waits for a UDP answer, and for
    // each of its two TCP connections.
    static constexpr long long kProbeAnswerMs = 3000;
    static constexpr long long kProbeConnectMs = 3500;

    CORV_JVConnection();
    // Runs DeInit, then destroys the members.
    ~CORV_JVConnection() override;

    // ---------------------------------------------------------- virtual slots
    void RunJoviraAudioReceiver(unsigned channel) override;
    void StopJoviraAudioReceiver(unsigned channel) override;
    // Microphone input: fills `count` samples (interleaved for 2 channels) and
    // answers true, or false while not enough are buffered.
    virtual bool OnReadAudioSample(short* samples, unsigned count, unsigned channels,
                                   unsigned sampleRate) = 0;
    // Camera input: a new image in the sender's format, or false.
    virtual bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned width, unsigned height,
                                  int& keyFrame, int64_t& timestamp) = 0;
    // Screen input: a new prepared screen image, or false.
    virtual bool OnReadScreenImage(uint8_t** planes, int* strides, unsigned& codedWidth,
                                   unsigned& codedHeight, unsigned& width, unsigned& height,
                                   unsigned& format) = 0;

    // ------------------------------------------------- life cycle and tunnel
    void SetITunnelEvents(IORV_TunnelEvents2* events) override;
    // Starts the tunnel when "enable_tunnel" is 1. True when no tunnel is
    // wanted, one exists or one was set up; false after a reported failure.
    bool Init() override;
    // The connection-type probe: "udp", "tcp", "proxy" or "unknown".
    std::string GetTunnelConnectionMode();
    bool GetProxySettings();
    // Stops every medium but the screen sender and removes the tunnel.
    void DeInit() override;
    using CORV_EndPointBase::GetStatus;
    void GetStatus(std::stringstream& out);
    int SetProperties(const char* text) override;
    // "audio_codec_sound_level" answers the microphone level of the audio
    // sender; every other key is the configuration's.
    int GetPropertyAsInt(const char* key) override;
    int SetSessionFileName(const char* name) override;
    bool StartSessionRecorder() override;
    bool StopSessionRecorder() override;
    // 1 when the tunnel sent the packet, 0 when not, -2 without a tunnel.
    int SendExternalPacket(const unsigned char* data, int length, int port) override;
    int SaveExternalPacket(const unsigned char* data, int length, int port) override;
    // The tunnel, copied under its own short lock (empty without one).
    std::shared_ptr<CORV_Tunnel> GetTunnel();

    // ------------------------------------------------------------------ audio
    void RunJoviraAudioSender() override;
    void StopJoviraAudioSender();
    bool initJoviraAudioSender();
    void deinitJoviraAudioSender();
    void joviraAudioSenderThread();
    // The clock the audio sender waits for frames on and stamps its packets
    // with: another (not owned), set before RunJoviraAudioSender; null: the
    // engine clock.
    void SetAudioClock(CORV_Clock* clock) { m_audioClock = clock ? clock : CORV_Clock::Engine(); }
    CORV_Clock* AudioClock() const { return m_audioClock; }
    bool initJoviraAudioReceiver(unsigned channel);
    void deinitJoviraAudioReceiver(unsigned channel);
    // Reads `count` samples of each channel with a receiver and a non-null
    // buffer; the three arrays have 20 entries. True when one delivered.
    bool GetAudioSample(short** buffers, unsigned count, bool* got, int64_t* timestamps);
    bool HasAudioReceiver(unsigned channel);
    void GetAudioPacketLost(unsigned channel, unsigned* total, unsigned* lost) override;
    void SetAudioTunnelLoopback(unsigned channel, bool loopback);
    // Level 0 to 100 of a block of mono samples, as the sender reports it.
    static int AudioLevel(const short* samples, unsigned count);

    // ------------------------------------------------------------------ video
    void RunJoviraVideoSender() override;
    void StopJoviraVideoSender();
    bool InitJoviraVideoSender() override;
    void DeInitJoviraVideoSender() override;
    void JoviraVideoSenderThread() override;
    // Safe from any thread: the encoder takes the rate at its next frame.
    void SetVideoSenderBitrate(unsigned kbps);
    void RunJoviraVideoReceiver(unsigned channel) override;
    void StopJoviraVideoReceiver(unsigned channel) override;
    bool initJoviraVideoReceiver(unsigned channel);
    void deinitJoviraVideoReceiver(unsigned channel);
    bool IsVideoBufferFull(unsigned channel) override;
    void GetVideoImage(uint8_t** images, unsigned size, bool* got, int64_t& timestamp);
    bool GetVideoImage(unsigned channel, uint8_t* image, unsigned size, int64_t& timestamp);
    void GetVideoPacketLost(unsigned channel, unsigned* total, unsigned* lost) override;
    void SetVideoTunnelLoopback(unsigned channel, bool loopback);
    // The image-format id of the video sender's input image as it was set
    // up; ORV_IMG_NONE while no sender is set up. Read it on the sender
    // thread (in OnReadVideoImage).
    unsigned VideoSenderImageFormat() const;
    // Logs what the video sender read, sent and sent late since it was set
    // up, for who judges the pictures' timing downstream.
    void LogVideoSenderCounts(int level);

    // ---------------------------------------------------------- receiver light
    bool RunJoviraVideoReceiverLight(unsigned channel) override;
    void StopJoviraVideoReceiverLight(unsigned channel) override;
    bool RunJoviraVideoReceiverLight();
    void StopJoviraVideoReceiverLight() override;
    bool GetOutputRLVideoImage(unsigned channel, unsigned char** planes, int* strides,
                               unsigned size) override;
    bool QueryOutputRLVideoImage(unsigned channel);
    void GetReceiverLightPacketLost(unsigned channel, unsigned* total, unsigned* lost) override;
    void SetReceiverLightVideoTunnelLoopback(unsigned channel, bool loopback);
    bool GetReceiverLightSnapshot(unsigned channel, uint8_t* buffer, int length);

    // ------------------------------------------------------------------ screen
    void SetTrueColorMode(unsigned mode) { m_trueColorMode = mode; }
    // The screen sender: started by the host's command, stopped only by
    // StopJoviraScreenSender (DeInit leaves it running).
    bool RunJoviraScreenSender() override;
    void StopJoviraScreenSender() override;
    bool initJoviraScreenSender();
    void deinitJoviraScreenSender();
    void joviraScreenSenderThread();
    // From the screen capture on every frame: the pointer inside the shared
    // area (0xFFE0 for both when outside), and a new "ss_bitrate".
    void SetScreenMousePosition(unsigned short x, unsigned short y) override;
    void SetScreenSenderBitrate(unsigned kbps);
    // Milliseconds between screen frames at a configured rate; a rate of 0
    // or below counts as 20 frames per second.
    static unsigned ScreenFrameInterval(int fps);
    static unsigned ScreenFrameRate(int fps) { return fps > 0 ? static_cast<unsigned>(fps) : 20u; }

protected:
    // Queues the standard report of an exception caught in a catch block.
    void reportException(const std::exception_ptr& error);
    void reportException(const ORV_BaseException& e);
    // The socket-stack factory of the tunnel, else the configuration's.
    std::shared_ptr<IORV_SocketStackFactory> socketStackFactory(const std::shared_ptr<CORV_Tunnel>& tunnel);
    // Stops and releases the tunnel, under the session lock.
    void StopTunnel();
    void SetProbeTimeouts(long long answerMs, long long connectMs)
    {
        m_probeAnswerMs = answerMs;
        m_probeConnectMs = connectMs;
    }

private:
    // The video sender thread's view of the session.
    bool IsMovieSenderEnabled() override;
    // The tunnel's socket stacks for the previews; empty without a tunnel.
    std::shared_ptr<IORV_SocketStackFactory> tunnelStacks();
    void VideoSenderLog(const char* text, int level) override;
    void VideoSenderError(const char* text) override;

    // Steps of Init, under the session lock.
    std::string resolveConnectionMode(bool& fromProbe);
    void setUpTcpTunnel(CORV_Tunnel& tunnel, const ORV_ConfigValues& v, bool proxy, bool fromProbe);
    void setUpUdpTunnel(CORV_Tunnel& tunnel, const ORV_ConfigValues& v, bool probeChoseUdp);
    void applyCryptoContext(CORV_Tunnel& tunnel, const ORV_ConfigValues& v);
    static void refuseCryptoWithoutKey(const ORV_ConfigValues& v);
    // Fills proxy address, port, user and password: the configuration's, or
    // the host's query when the address or port is missing. False when no
    // answer could be had.
    bool proxySettings(const ORV_ConfigValues& v, std::string& address, uint16_t& port,
                       std::string& user, std::string& password);
    bool queryProxy(std::string& address, uint16_t& port, std::string& user, std::string& password);

protected:

    // --------------------------------------------------------------- session
    // (message queue and configuration: CORV_EndPointBase)
    // Lock order: no operation holds two of the per-medium locks below at
    // once; the session lock is never taken under another lock of this
    // object; m_tunnelLock is a leaf (held only to copy or swap the pointer).
    // A receivers lock (audio, video, preview) is taken before a receiver
    // thread's own ring or image lock, never the other way.
    // Hands the tunnel's notices to the host's record given at the last Init.
    std::unique_ptr<CORV_TunnelEventsBridge> m_tunnelBridge;
    std::shared_ptr<CORV_Tunnel> m_tunnel;
    CORV_CriticalSection m_tunnelLock;
    CORV_CriticalSection m_sessionLock;
    // What the host's proxy query answered last (under the session lock). The
    // password is kept here only, never in the configuration; every later
    // start whose proxy address, port and user are still these uses it.
    struct QueriedProxy {
        bool valid = false;
        std::string address;
        uint16_t port = 0;
        std::string user;
        std::string password;
    } m_queriedProxy;
    // Waits of the connection-type probe (tests shorten them).
    long long m_probeAnswerMs = kProbeAnswerMs;
    long long m_probeConnectMs = kProbeConnectMs;

    // ------------------------------------------------------------------ audio
    CORV_Event m_audioEvent{true};
    std::unique_ptr<CORV_AudioEncoder> m_audioEncoder;
    std::unique_ptr<CORV_AudioEncoder> m_audioEncoder2;
    orv::rtp::AlignedBytes m_audioInput;
    orv::rtp::AlignedBytes m_audioInput2;
    unsigned m_audioInputCount = 0;
    unsigned m_audioSampleRate = 32000;
    int m_audioChannels = 1;
    std::unique_ptr<CORV_AudioSender> m_audioSender;
    orv::rtp::AlignedBytes m_audioOutput;
    unsigned m_audioOutputLength = 0;
    std::atomic<uint64_t> m_audioPeriod{80};
    CORV_Clock* m_audioClock = CORV_Clock::Engine();
    std::unique_ptr<CORV_JVAudioSenderThread> m_audioSenderThread;
    CORV_CriticalSection m_audioSenderLock;
    std::unique_ptr<CORV_AudioDSP> m_audioProcessor;
    // A movie's soundtrack only has its voice detected: it is no microphone
    // to denoise.
    std::unique_ptr<CORV_AudioDSP> m_movieVoiceDetector;
    int64_t m_lastVoiceActivityTime = 0;
    // Level 0 to 100 of the last microphone frame ("audio_codec_sound_level").
    std::atomic<int> m_soundLevel{0};
    // (the voice-activity holder: m_senderVad of the base)
    std::array<std::shared_ptr<CORV_AudioDecoder>, kChannels> m_audioDecoders;
    std::array<std::unique_ptr<CORV_JVAudioReceiverThread>, kChannels> m_audioReceivers;
    CORV_CriticalSection m_audioReceiversLock;

    // ------------------------------------------------------------------ video
    CORV_Event m_videoEvent{false};
    // Encoder, RTP sender, input image, output buffer and pacing; created
    // with the first sender start and kept, so the bit-rate setter never
    // meets a deleted one.
    std::unique_ptr<CORV_JVVideoSenderPipeline> m_videoPipeline;
    CORV_CriticalSection m_videoSenderLock;
    std::unique_ptr<CORV_JVVideoSenderThread> m_videoSenderThread;
    CORV_CriticalSection m_videoInputLock;
    // Made by the first video receiver; guarded by m_videoReceiversLock.
    std::unique_ptr<CORV_Snapshot> m_snapshot;
    CORV_CriticalSection m_videoReceiversLock;
    std::array<std::shared_ptr<CORV_VideoDecoder>, kChannels> m_videoDecoders;
    std::array<std::unique_ptr<CORV_JVVideoReceiverThread>, kChannels> m_videoReceivers;

    // ---------------------------------------------------------- receiver light
    // Both ways of preview reception, with their own lock.
    CORV_JVReceiverLight m_receiverLight{Messages()};

    // ------------------------------------------------------------------ screen
    CORV_Event m_screenEvent{false};
    CORV_CriticalSection m_screenLock;
    std::atomic<unsigned> m_trueColorMode{4};
    // (m_screenLock guards the sender thread's creation and removal, and
    // the setters' use of the sender; the pass reads the sender without it,
    // as the thread is stopped before the sender goes. It is taken before
    // the sender's own locks, which the pass takes alone.)
    std::unique_ptr<CORV_ScreenSharing> m_screenSharing;
    // The prepared image that OnReadScreenImage fills: one block (freed with
    // std::free), its I420 planes, the coded and the shared picture's sizes.
    uint8_t* m_screenPlanes[3] = {};
    int m_screenStrides[3] = {};
    unsigned m_screenCodedWidth = 0;
    unsigned m_screenCodedHeight = 0;
    unsigned m_screenWidth = 0;
    unsigned m_screenHeight = 0;
    unsigned m_screenFormat = 0;
    std::atomic<unsigned> m_screenFrameInterval{50};
    std::unique_ptr<CORV_JVScreenSenderThread> m_screenSenderThread;
};
