// One participant of a meeting: logs in with the conference engine, applies
// the media text of its configuration reply to libjovira, sends a synthetic
// picture and tone on its channel, receives the other participants' channels
// and judges what arrives; optionally records the meeting.
#pragma once

#include "jovira_exports.h"
#include "host.h"
#include "meeting_events.h"
#include "synthetic_media.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TCoreEngine;

namespace meeting_host {

struct MeetingOptions
{
    std::string library;
    std::string server = "127.0.0.1";
    int port = 0;
    std::string certificates; // empty: no TLS
    std::string user;
    std::string password;
    std::string conference = "Room";
    int connectionMode = 0; // 0 udp, 2 through the HTTP proxy
    std::string proxyAddress;
    int proxyPort = 0;
    std::vector<std::string> extraProperties; // applied after the media text
    int participants = 3;                     // on media channels, this one included
    double seconds = 30;
    double toneHz = 440;
    std::string speaker; // the name of the speaker to play on, as the library lists it
    std::string recording; // empty: no recording
    // Screen sharing: from shareAt s after the media started, for shareFor
    // s, the pointer power to the participant named giveControl.
    double shareAt = -1;
    double shareFor = 0;
    std::string giveControl;
};

// The figures of the shared screen are kept with the channels' under this key.
constexpr int kScreenKey = 0;

// Pictures of one received channel.
struct ChannelFigures
{
    int pictures = 0;
    int unmarked = 0;   // pictures whose marker did not read
    int sender = -1;    // the sender id of the last marked picture
    int senders = 0;    // changes of the sender id
    long first = -1;    // first and last counter
    long last = -1;
    int backwards = 0;  // counters below the one before
    int repeats = 0;    // counters equal to the one before
    long skip = 0;      // the most counters missing between two pictures of one sender
    double psnrSum = 0;
    double psnrMin = 1000;
    double lastAt = 0;  // monotonic seconds of the last picture
    double gap = 0;     // the longest time between two pictures, s
    double gapEnd = 0;  // when it ended
};

class MeetingHost : private MeetingListener
{
public:
    MeetingHost(jovira_host::JoviraExports& library, MeetingOptions options);
    ~MeetingHost() override;
    // Runs the meeting to its end: 0 when every step succeeded.
    int Run();

    // From the library's render callback.
    void Rendered(int channel, unsigned char** planes, int* strides, int width, int height, int format);
    void Emit(const std::string& text);
    // From the library's error callback.
    void ErrorText(const char* text);
    // From the library's remote-control callback (the sharer's).
    void RemoteControlled(int kind, int type, int code, int parameter);

private:
    // The steps of Run, in order; each false stops the meeting.
    bool LogIn();
    bool WaitForParticipants();
    bool ApplyMedia();
    bool StartMedia();
    bool StartRecording();
    void Hold();
    void StopRecording();
    // Screen sharing and remote control, stepped by Hold.
    void StartSharing();
    void StopSharing();
    void StepControl();
    void StopMedia();
    void PrintSummary();
    // One "lost channel=C video=N audio=N" line per receiver.
    void PrintLosses();

    // The index of the "external" microphone (the list's last entry) and of
    // the speaker named `wanted`; -1 when there is none.
    int LastMicrophone();
    int SpeakerIndex(const std::string& wanted);
    bool Set(const std::string& properties);
    std::string Get(const std::string& request);
    // Participants on media channels other than this one, by channel.
    std::map<int, int> OthersByChannel() const;
    std::string ParticipantsText() const;

    // MeetingListener
    void ConnectionError(int error, const std::string& text) override;
    void RawMessage(const std::string& frame) override;
    void AuthReply(int code, const std::string& text) override;
    void ConfigReply() override;
    void ParticipantsChanged(const std::string& what) override;
    void Log(const std::string& text, int level) override;

    jovira_host::JoviraExports& m_library;
    MeetingOptions m_options;
    MeetingEvents m_events;
    std::unique_ptr<TCoreEngine> m_engine;

    // Guards the log-in state and the figures; never held while calling
    // the engine or the library.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_authCode = -1;
    bool m_configured = false;
    int m_connectionErrors = 0;
    std::map<int, ChannelFigures> m_channels;
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_leaving{false};
    std::atomic<long> m_savedFrames{0};
    std::atomic<long> m_fedPictures{0};

    int m_userId = -1;
    int m_ownChannel = -1;
    int m_width = 0;
    int m_height = 0;
    int m_fps = 0;
    std::chrono::steady_clock::time_point m_mediaStarted;
    std::map<int, int> m_receiving; // channel -> sender id at the start

    enum class Share { Before, On, Over };
    Share m_share = Share::Before;
    bool m_controlling = false;
    int m_remoteSent = 0;
    std::atomic<int> m_remoteReceived{0};

    jovira_host::ErrorTextDrain m_errorDrain;

    jovira_host::PacedWorker m_screenFeed;
    jovira_host::PacedWorker m_videoFeed;
    jovira_host::PacedWorker m_audioFeed;
};

} // namespace meeting_host
