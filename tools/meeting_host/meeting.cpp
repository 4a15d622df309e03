/*
 * Takes one participant through a whole meeting and prints what happened as time-stamped lines.
 * Run performs the steps in order: log-in, waiting for the others, applying the media text,
 * starting the feeds, holding while commands come in on standard input, then stopping and summing
 * up. The paced feeds push made-up pictures and a tone into the library, whose callbacks reach the
 * host through g_meeting and end in Rendered, which judges each picture by its marker. Engine
 * events arrive through the listener methods. Both sides record what they learn under m_lock and
 * notify m_changed, on which the steps wait.
 */
#include "meeting.h"

#include "core_engine.h"
#include "opaque.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace meeting_host {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The library's callbacks are plain functions without a context argument, so they find the host
// here. There is room for one host at a time, and a callback that finds null does nothing.
std::atomic<MeetingHost*> g_meeting{nullptr};
std::mutex g_outputLock; // one printed line at a time

constexpr unsigned kAudioRate = 48000;
// 48000 / 100 gives 480 frames, the amount one 10 ms period of the audio feed in StartMedia uses
// up. The block size and that period have to change together, or the tone is fed faster or slower
// than its rate.
constexpr unsigned kBlockFrames = kAudioRate / 100; // 10 ms
constexpr int kSampleFormatS16 = 1;
constexpr int kRemoteControlPort = 60006;
// The library lists at most this many devices of a kind.
constexpr int kListedDevices = 10;
// The shared screen: its size and rate.
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kScreenFps = 5;
// The remote-control event the controller sends: a mouse move (kind 0,
// type 16), the position in its parameter as x | y << 16.
constexpr int kMouseKind = 0;
constexpr int kMouseMove = 16;

// Both the stamp of each printed line and the picture gaps use this clock, so a gap_end in the
// summary can be looked up among the printed lines. It is not the time of day.
double MonotonicSeconds()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void OnRender(int channel, unsigned char** planes, int* strides, int width, int height, int format)
{
    if (MeetingHost* host = g_meeting.load())
        host->Rendered(channel, planes, strides, width, height, format);
}
// A screen picture comes without a channel number, so it is filed under kScreenKey and takes the
// same path through Rendered as the camera pictures. Participants' media channels count only above
// 0, which keeps the two apart.
void OnScreenRender(unsigned char** planes, int* strides, int width, int height, int format, unsigned short,
                    unsigned short)
{
    if (MeetingHost* host = g_meeting.load())
        host->Rendered(kScreenKey, planes, strides, width, height, format);
}
void OnRemoteControl(int kind, int type, int code, int parameter)
{
    if (MeetingHost* host = g_meeting.load())
        host->RemoteControlled(kind, type, code, parameter);
}
void OnError(const char* text)
{
    if (MeetingHost* host = g_meeting.load())
        host->ErrorText(text);
}
// The library's log, at the level the test sets ("jv_log_level"): kept in
// the host's printout for whoever reads a failed meeting.
void OnLog(const char* text, int)
{
    // A null text is printed as an empty one, because adding a null pointer to a std::string is
    // undefined.
    if (MeetingHost* host = g_meeting.load())
        host->Emit(std::string("library log: ") + (text ? text : ""));
}
void OnTunnelConnect(const char* address, unsigned short port)
{
    if (MeetingHost* host = g_meeting.load())
        host->Emit(std::string("tunnel connect ") + (address ? address : "") + " " + std::to_string(port));
}
void OnTunnelDisconnect(const char* address, int error)
{
    if (MeetingHost* host = g_meeting.load())
        host->Emit(std::string("tunnel disconnect ") + (address ? address : "") + " " + std::to_string(error));
}

// The media text as it may be printed: the tunnel's key and salt blanked.
std::string Printable(const std::string& text)
{
    std::string out;
    std::istringstream items(text);
    std::string item;
    // Properties are separated by '?', so "a=1?t_crypto_key=XYZ?b=2" becomes
    // "a=1?t_crypto_key=<hidden>?b=2". A name is recognised only at the start of its item. The
    // result is for printing and must not go to the library.
    while (std::getline(items, item, '?')) {
        if (!out.empty())
            out += '?';
        const bool secret = item.rfind("t_crypto_context=", 0) == 0 || item.rfind("t_crypto_key=", 0) == 0;
        out += secret ? item.substr(0, item.find('=') + 1) + "<hidden>" : item;
    }
    return out;
}

// The condition is evaluated with the lock held, so it may read guarded members but must not take
// the same lock. False means the limit passed with the condition still unmet.
bool WaitUntil(std::mutex& lock, std::condition_variable& changed, std::chrono::milliseconds limit,
               const std::function<bool()>& done)
{
    std::unique_lock guard(lock);
    return changed.wait_for(guard, limit, done);
}

} // namespace

MeetingHost::MeetingHost(jovira_host::JoviraExports& library, MeetingOptions options)
    : m_library(library), m_options(std::move(options)), m_events(*this)
{
    // The pointer is set before the callbacks are registered, so that the first call already finds
    // its host. The library is held by reference and has to outlive this object.
    g_meeting = this;
    m_library.SetVideoReceiverOnRender2(OnRender);
    m_library.SetScreenReceiverOnRender2(OnScreenRender);
    m_library.SetScreenSenderOnRemoteControlEvent(OnRemoteControl);
    m_library.SetOnErrorFunction(OnError);
    m_library.SetOnLogFunction(OnLog);
    m_library.SetTunnelOnConnect(OnTunnelConnect);
    m_library.SetTunnelOnDisconnect(OnTunnelDisconnect);
}

MeetingHost::~MeetingHost()
{
    // The feeds go first, since their functions hold this and call into the library. Stopping them
    // later would let them run against an unloaded library.
    m_screenFeed.Stop();
    m_videoFeed.Stop();
    m_audioFeed.Stop();
    // The transport's thread ends with the engine, before the listener goes.
    m_engine.reset();
    // Unloading comes after the callbacks are withdrawn, because the withdrawing itself needs the
    // library's functions.
    if (m_library.loaded()) {
        m_library.SetVideoReceiverOnRender2(nullptr);
        m_library.SetScreenReceiverOnRender2(nullptr);
        m_library.SetScreenSenderOnRemoteControlEvent(nullptr);
        m_library.SetOnErrorFunction(nullptr);
        m_library.SetOnLogFunction(nullptr);
        m_library.SetTunnelOnConnect(nullptr);
        m_library.SetTunnelOnDisconnect(nullptr);
        m_library.Unload();
    }
    g_meeting = nullptr;
}

void MeetingHost::Emit(const std::string& text)
{
    // Callbacks may print from other threads. Taking the stamp inside the lock keeps the printed
    // times in order, and the flush lets a reader on a pipe see each line at once.
    std::lock_guard guard(g_outputLock);
    std::printf("%.6f %s\n", MonotonicSeconds(), text.c_str());
    std::fflush(stdout);
}

int MeetingHost::Run()
{
    // The chain stops at the first step that fails, but StopMedia and PrintSummary run in either
    // case, so a failed meeting still leaves its summary. StopMedia therefore has to cope with an
    // engine or channel that was never set up.
    const bool joined = LogIn() && WaitForParticipants() && ApplyMedia() && StartMedia();
    if (joined) {
        if (!m_options.recording.empty())
            StartRecording();
        Hold();
        // m_recording is set only once the library accepted both writer properties, so a recording
        // that did not start is not stopped either.
        if (m_recording)
            StopRecording();
    }
    StopMedia();
    PrintSummary();
    return joined ? 0 : 1;
}

// Steps -------------------------------------------------------------------

bool MeetingHost::LogIn()
{
    OPAQUE_InitSecrets();
    m_engine = std::make_unique<TCoreEngine>();
    // The events are connected before the request goes out, otherwise a quick reply could be
    // missed and the wait below would run its full 20 s.
    m_engine->FEvents = &m_events;
    m_engine->SetLogLevel(3);
    m_engine->set_CertificatesPath(m_options.certificates);
    TLoginCredentials credentials;
    credentials.userName = m_options.user;
    credentials.password = m_options.password;
    credentials.conference = m_options.conference;
    credentials.serverAddress = m_options.server;
    credentials.serverPort = m_options.port;
    Emit("login " + m_options.user + " at " + m_options.server + ":" + std::to_string(m_options.port));
    if (!m_engine->SendAuthReqMessage(credentials)) {
        Emit("login failed: the request did not go out");
        return false;
    }
    // The wait ends with the configuration or with a positive auth code. A code of 0 does not end
    // it, since the configuration is still to come. m_authCode starts at -1, so "auth=-1" is what
    // is printed when no reply arrived in time.
    const bool answered =
        WaitUntil(m_lock, m_changed, 20s, [this] { return m_configured || (m_authCode > 0); });
    if (!answered || !m_configured) {
        Emit("login failed: auth=" + std::to_string(m_authCode));
        return false;
    }
    m_userId = m_engine->FUserId;
    const auto config = m_engine->serverConfig();
    m_width = config ? config->videoWidth : 0;
    m_height = config ? config->videoHeight : 0;
    m_fps = config ? config->videoFps : 0;
    Emit("configured user=" + std::to_string(m_userId) + " video=" + std::to_string(m_width) + "x" +
         std::to_string(m_height) + "@" + std::to_string(m_fps));
    // A missing configuration left zeros above and is turned away here too. The lower bound on the
    // rate also protects StartMedia, which divides by m_fps.
    if (m_width < 256 || m_height < 32 || m_fps < 1 || m_fps > 30) {
        Emit("login failed: the configuration's picture cannot carry the marker");
        return false;
    }
    return true;
}

bool MeetingHost::WaitForParticipants()
{
    // Everybody in the list first; then this participant asks for the media
    // channel of its conference channel, and everybody's presence comes back.
    const auto deadline = Clock::now() + 30s;
    bool asked = false;
    for (;;) {
        int listed = 0;
        int onChannels = 0;
        int channel = -1;
        // The counts are taken afresh from the engine's list on each pass. With participants=3,
        // three listed entries make this host ask for its channel, and the loop ends when three
        // entries, its own among them, have a media channel above 0.
        for (const auto& p : m_engine->participants()) {
            ++listed;
            if (p.activeChannel > 0)
                ++onChannels;
            if (p.id == m_userId) {
                m_ownChannel = p.activeChannel;
                channel = p.channel;
            }
        }
        if (onChannels >= m_options.participants && m_ownChannel > 0)
            break;
        // Asking waits until everybody is listed and happens once; without the flag the request
        // would go out again on each pass. A host that already has a media channel does not ask at
        // all.
        if (!asked && listed >= m_options.participants && m_ownChannel <= 0 && channel > 0) {
            m_engine->SendOnlineMessage(m_userId, m_userId, 0, channel);
            asked = true;
            Emit("online asked channel=" + std::to_string(channel));
        }
        // The deadline is looked at after the success test, so a list that is complete on the last
        // pass still counts.
        if (Clock::now() > deadline) {
            Emit("participants missing: " + ParticipantsText());
            return false;
        }
        // The condition is never true, so a notification does not cut this short: it is a plain
        // pause of 100 ms between two looks at the list.
        WaitUntil(m_lock, m_changed, 100ms, [] { return false; });
    }
    Emit("participants " + ParticipantsText());
    return true;
}

bool MeetingHost::ApplyMedia()
{
    std::string text = m_engine->mediaConfigString(m_userId, 0, m_options.connectionMode);
    if (text.empty()) {
        Emit("no media text");
        return false;
    }
    // The text names the tunnel's server but not the proxy to reach it.
    if (m_options.connectionMode == 2)
        text += "?t_tcp_proxy_addr=" + m_options.proxyAddress + "?t_tcp_proxy_port=" +
                std::to_string(m_options.proxyPort);
    // The host renders 4:2:0 pictures.
    text += "?r_image_fourcc=" + std::to_string(jovira_host::kFormatI420);
    // The extra properties are given without a leading '?', which is added here.
    for (const std::string& extra : m_options.extraProperties)
        text += "?" + extra;
    Emit("media " + Printable(text));
    return Set(text);
}

bool MeetingHost::StartMedia()
{
    // The host feeds the "external" microphone, the last entry of the list,
    // and plays on its own speaker, found by name in the speaker list.
    const int microphone = LastMicrophone();
    const int speaker = SpeakerIndex(m_options.speaker);
    if (microphone < 0 || speaker < 0)
        return false;
    // The && chain keeps a later property from being set once one was refused, and the loop below
    // carries the same rule on through ok.
    bool ok = Set("mic_idx=" + std::to_string(microphone)) && Set("jv_start_audio_capture=1") &&
              Set("jv_enable_sender=1 " + std::to_string(m_ownChannel));
    // This is a snapshot: a participant 7 on channel 12 is kept as 12 -> 7. Receivers are started
    // for these channels only, and PrintLosses later asks about the same ones.
    m_receiving = OthersByChannel();
    for (const auto& [channel, id] : m_receiving)
        ok = ok && Set("jv_start_receiver=" + std::to_string(channel) + " 1") &&
             Set("jv_receiver_clear_window=" + std::to_string(channel) + " 0");
    // Everybody may see a shared screen; remote control goes through the
    // tunnel on a port of the test's choosing, clear of the channels'.
    ok = ok && Set("jv_start_audio_render=1") &&
         Set("sr_image_fourcc=" + std::to_string(jovira_host::kFormatI420) +
             "?ss_rc_dest_addr=127.0.0.1?ss_rc_local_addr=127.0.0.1?ss_rc_base_port=" +
             std::to_string(kRemoteControlPort)) &&
         Set("jv_start_screen_receiver=1");
    if (!ok)
        return false;

    // The marker gets the low byte of the user id, so user 300 is marked as 300 & 255 = 44. Ids
    // that differ by 256 look the same to a receiver.
    const int sender = m_userId & 0xFF;
    const int width = m_width;
    const int height = m_height;
    // The period is in whole nanoseconds: 30 pictures a second give 33333333 ns. The counter is
    // cut to 16 bits, so 65535 is followed by 0.
    m_videoFeed.Start(std::chrono::nanoseconds(1'000'000'000 / m_fps), [this, sender, width, height](std::uint64_t k) {
        Picture picture = MakePicture(width, height, sender, std::uint32_t(k & 0xFFFF));
        // The plane pointers lead into the local picture, which lives only until this function
        // returns.
        unsigned char* planes[3] = {picture.plane(0), picture.plane(1), picture.plane(2)};
        int strides[3] = {picture.stride(0), picture.stride(1), picture.stride(2)};
        m_library.PutInputVideoImage(planes, strides, unsigned(width), unsigned(height), jovira_host::kFormatI420);
        ++m_fedPictures;
        return true;
    });
    // One Tone serves all blocks, and the shared pointer keeps it alive after StartMedia has
    // returned, for as long as the feed holds the function.
    auto tone = std::make_shared<Tone>(m_options.toneHz, kAudioRate);
    m_audioFeed.Start(10ms, [this, tone](std::uint64_t) {
        std::int16_t block[kBlockFrames];
        tone->Fill(block, kBlockFrames);
        m_library.PutInputAudioSample(block, kBlockFrames, 1, kAudioRate, kSampleFormatS16);
        return true;
    });
    // Hold measures both the length of the meeting and the sharing times from this moment, not
    // from the log-in.
    m_mediaStarted = Clock::now();
    Emit("media started channel=" + std::to_string(m_ownChannel) + " receiving=" + std::to_string(m_receiving.size()));
    return true;
}

bool MeetingHost::StartRecording()
{
    // The tunnel runs once pictures come in; the writer needs it.
    WaitUntil(m_lock, m_changed, 10s, [this] {
        // Rendered makes a channel's entry before it counts a picture, so an entry alone proves
        // nothing and the count has to be looked at. If 10 s pass without a picture, the
        // properties are tried all the same.
        for (const auto& [channel, figures] : m_channels)
            if (figures.pictures > 0)
                return true;
        return false;
    });
    if (!Set("jv_session_writter_filename=" + m_options.recording) || !Set("jv_start_session_writter=1"))
        return false;
    // RawMessage drops frames while this flag is off, so it has to be on before the engine is
    // told; otherwise the rebuilt messages would be missing from the recording.
    m_recording = true;
    // The engine rebuilds the conference's messages for the recorder; they
    // come back through RawMessage like every later frame.
    m_engine->SendSessRecorderStatusMessage(TCoreEngine::REC_STARTED);
    Emit("recording " + m_options.recording);
    return true;
}

void MeetingHost::Hold()
{
    // Standard input may bring "set PROPERTIES" lines, "participants",
    // "lost", "status" and "quit".
    const auto end = m_mediaStarted + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(m_options.seconds));
    std::string pending;
    bool input = true;
    const auto since = [this](double seconds) {
        return Clock::now() >= m_mediaStarted + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(seconds));
    };
    // Each pass does the sharing steps and one control step, then waits at most 200 ms for input.
    // While no input comes, the sharing times are therefore met to within about that much.
    while (Clock::now() < end) {
        // A negative shareAt turns sharing off. m_share only moves from Before to On to Over, so
        // the screen is shared once. With shareAt=5 and shareFor=10 it starts on the first pass
        // from 5 s on and stops on the first from 15 s on.
        if (m_options.shareAt >= 0 && m_share == Share::Before && since(m_options.shareAt))
            StartSharing();
        if (m_share == Share::On && since(m_options.shareAt + m_options.shareFor))
            StopSharing();
        StepControl();
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        pollfd fd{0, POLLIN, 0};
        // The wait is held between 1 and 200 ms: 1500 ms left gives 200, 80 gives 80, and -3 gives
        // 1. The lower bound matters because poll takes a negative timeout as waiting without end.
        if (!input || ::poll(&fd, 1, std::max(1, std::min(left, 200))) <= 0) {
            if (!input)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, std::min(left, 200))));
            continue;
        }
        char buffer[512];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0) {
            // At the end of its input a descriptor keeps reporting as ready, so polling on would
            // spin. From here on the loop sleeps instead, and the meeting runs to its end without
            // commands.
            input = false;
            continue;
        }
        pending.append(buffer, std::size_t(got));
        // A read may end in the middle of a line, so the rest stays in pending: "sta" followed by
        // "tus\nquit\n" gives "status" and then "quit". Text without a newline is not acted on.
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line == "quit")
                return;
            if (line.rfind("set ", 0) == 0)
                Set(line.substr(4));
            else if (line == "participants")
                Emit("participants " + ParticipantsText());
            else if (line == "lost")
                PrintLosses();
            else if (line == "status")
                Emit("status connection=" + std::to_string(m_engine->FConnectionStatus.load()));
        }
    }
}

void MeetingHost::StartSharing()
{
    m_share = Share::On;
    // A viewer's remote control would drive others' screens: the sharer
    // stops viewing while it shares.
    Set("jv_start_screen_receiver=0");
    m_engine->SendScreenStatus(TCoreEngine::SCREEN_ACTIVATED);
    Set("jv_start_screen_sender=1");
    const int sender = m_userId & 0xFF;
    m_screenFeed.Start(std::chrono::milliseconds(1000 / kScreenFps), [this, sender](std::uint64_t k) {
        Picture picture = MakePicture(kScreenWidth, kScreenHeight, sender, std::uint32_t(k & 0xFFFF));
        unsigned char* planes[3] = {picture.plane(0), picture.plane(1), picture.plane(2)};
        int strides[3] = {picture.stride(0), picture.stride(1), picture.stride(2)};
        // No mouse position of the host's own.
        m_library.PutInputScreenImage(planes, strides, kScreenWidth, kScreenHeight, jovira_host::kFormatI420,
                                      0xFFE0, 0xFFE0);
        return true;
    });
    Set("jv_start_remote_control=1");
    int controller = -1;
    // The name is turned into an id from the engine's current list, and the last match counts. If
    // nobody has that name, controller stays -1 and no pointer power is handed out.
    for (const auto& p : m_engine->participants())
        if (p.name == m_options.giveControl)
            controller = p.id;
    if (controller >= 0)
        m_engine->SendScreenMessage(controller);
    Emit("sharing controller=" + std::to_string(controller));
}

void MeetingHost::StopSharing()
{
    // Set first, so that neither Hold nor StopMedia stops the sharing a second time.
    m_share = Share::Over;
    // The message carries -1, the value StartSharing uses for no controller. It goes out before
    // the feed ends, and the feed ends before the sender it supplies is switched off.
    m_engine->SendScreenMessage(-1);
    m_screenFeed.Stop();
    Set("jv_start_remote_control=0");
    Set("jv_start_screen_sender=0");
    m_engine->SendScreenStatus(TCoreEngine::SCREEN_DEACTIVATED);
    Set("jv_start_screen_receiver=1");
    Emit("sharing stopped remote_received=" + std::to_string(m_remoteReceived.load()));
}

void MeetingHost::StepControl()
{
    // The participant given the pointer power moves the sharer's mouse.
    const auto conference = m_engine->conference();
    const bool holder = conference && conference->screenShare.pointerHolder == m_userId;
    // Hold calls this on each pass, so the property is set and the line printed only when the
    // holder changes. Without a conference the host counts as not holding the power.
    if (holder != m_controlling) {
        m_controlling = holder;
        Set(std::string("jv_start_remote_control=") + (holder ? "1" : "0"));
        Emit(std::string("control ") + (holder ? "received" : "lost"));
    }
    if (!m_controlling)
        return;
    ++m_remoteSent;
    // The position walks over the 640x480 screen without leaving it: x runs from 0 to 630, y from
    // 0 to 475. The 100th event has x = 10 * 36 = 360 and y = 5 * 4 = 20, sent as 360 | 20 << 16 =
    // 1311080.
    const int x = 10 * (m_remoteSent % 64);
    const int y = 5 * (m_remoteSent % 96);
    m_library.SendScreenReceiverRemoteControlEvent(kMouseKind, kMouseMove, 0, x | (y << 16));
}

void MeetingHost::RemoteControlled(int kind, int type, int code, int parameter)
{
    // Only the first event is printed in full, the rest are just counted. The counter is atomic
    // because the callback need not run on the thread that prints the summary.
    if (m_remoteReceived++ == 0)
        Emit("remote control " + std::to_string(kind) + " " + std::to_string(type) + " " + std::to_string(code) +
             " " + std::to_string(parameter));
}

void MeetingHost::StopRecording()
{
    // The reverse order of the start: the engine is told while m_recording is still on, so frames
    // this message brings about are still saved, and the writer is closed last.
    m_engine->SendSessRecorderStatusMessage(TCoreEngine::REC_STOPPED);
    m_recording = false;
    Set("jv_start_session_writter=0");
    Emit("recording stopped frames=" + std::to_string(m_savedFrames.load()));
}

void MeetingHost::StopMedia()
{
    // Hold may end by time or by "quit" with the screen still shared.
    if (m_share == Share::On)
        StopSharing();
    m_videoFeed.Stop();
    m_audioFeed.Stop();
    if (m_library.loaded() && m_engine && m_ownChannel > 0) {
        // The loss figures are asked for before the library is told to quit, while the receivers
        // still exist.
        PrintLosses();
        Set("jv_quit=1");
    }
    // Set ahead of the quit message, so that ConnectionError already knows the end of the
    // connection was wanted.
    m_leaving = true;
    if (m_engine && m_engine->FConnectionStatus.load() == Connected)
        m_engine->SendQuitMessage();
}

void MeetingHost::PrintLosses()
{
    for (const auto& [channel, id] : m_receiving) {
        const std::string video = Get("jv_receiver_video_packet_lost=" + std::to_string(channel));
        const std::string audio = Get("jv_receiver_audio_packet_lost=" + std::to_string(channel));
        Emit("lost channel=" + std::to_string(channel) + " video=" + video + " audio=" + audio);
    }
}

void MeetingHost::PrintSummary()
{
    std::ostringstream line;
    line << "summary user=" << m_userId << " channel=" << m_ownChannel;
    {
    // The lock covers the figures while the line is put together and is released before Emit
    // prints it.
    std::lock_guard guard(m_lock);
    for (const auto& [channel, f] : m_channels) {
        line << (channel == kScreenKey ? std::string(" screen") : " ch" + std::to_string(channel)) << "={sender=" << f.sender << " pictures=" << f.pictures
             << " unmarked=" << f.unmarked << " first=" << f.first << " last=" << f.last
             << " backwards=" << f.backwards << " repeats=" << f.repeats << " skip=" << f.skip
             << " senders=" << f.senders;
        // Only marked pictures have a PSNR: with 100 pictures and 4 unmarked the sum is divided by
        // 96. Without a marked one the division would be by zero and the minimum still at its
        // starting value of 1000.
        if (f.pictures > f.unmarked) {
            char psnr[64];
            std::snprintf(psnr, sizeof psnr, " psnr=%.2f psnr_min=%.2f", f.psnrSum / (f.pictures - f.unmarked),
                          f.psnrMin);
            line << psnr;
        }
        if (f.gap > 0) {
            char gap[64];
            std::snprintf(gap, sizeof gap, " gap=%.3f gap_end=%.3f", f.gap, f.gapEnd);
            line << gap;
        }
        line << "}";
    }
    // The pictures this host fed, and how late its feeders came at most:
    // a feed that fell behind tells of the machine, not of the engine.
    const auto late = std::max({m_videoFeed.MostLate(), m_audioFeed.MostLate(), m_screenFeed.MostLate()});
    line << " fed=" << m_fedPictures.load() << " late_ms=" << late.count();
    line << " connection_errors=" << m_connectionErrors << " saved_frames=" << m_savedFrames.load()
         << " remote_sent=" << m_remoteSent << " remote_received=" << m_remoteReceived.load();
    }
    Emit(line.str());
}

// Helpers -----------------------------------------------------------------

int MeetingHost::LastMicrophone()
{
    // The library takes an index below the count it last listed.
    const std::string count = Get("jv_mic_counter");
    // A count of "3" gives index 2, and "14" is capped to 10 and gives 9. A failed Get returns
    // text starting with "error", which atoi reads as 0, so last becomes -1 and no name is asked
    // for.
    const int last = std::min(std::atoi(count.c_str()), kListedDevices) - 1;
    const std::string name = last >= 0 ? Get("jv_mic_name=" + std::to_string(last)) : "";
    Emit("microphones " + count + " last=" + std::to_string(last) + " " + name);
    if (name != "external") {
        Emit("no external microphone");
        return -1;
    }
    return last;
}

int MeetingHost::SpeakerIndex(const std::string& wanted)
{
    const std::string count = Get("jv_speaker_counter");
    const int listed = std::min(std::atoi(count.c_str()), kListedDevices);
    std::string names;
    for (int i = 0; i < listed; ++i) {
        const std::string name = Get("jv_speaker_name=" + std::to_string(i));
        names += (names.empty() ? "" : ", ") + name;
        // The first exact match is taken. The library refusing the choice gives -1 just as a
        // missing name does, so the caller has one test for both. The names gathered so far serve
        // the failure line below.
        if (name == wanted) {
            Emit("speakers " + count + " playing on " + std::to_string(i) + " " + name);
            return Set("speaker_idx=" + std::to_string(i)) ? i : -1;
        }
    }
    Emit("no speaker named " + wanted + " among " + count + ": " + names);
    return -1;
}

bool MeetingHost::Set(const std::string& properties)
{
    const int result = m_library.SetProperties(properties.c_str());
    if (result == 0)
        return true;
    // The refused text may be the whole media text, so it goes through Printable as well.
    Emit("set " + std::to_string(result) + " " + Printable(properties));
    // The library's reasons come through the error callback: printed before
    // the host goes on, or quits (which drops the texts still queued).
    if (!m_errorDrain.Wait(m_library.SetProperties, jovira_host::ErrorTextDrain::kLimit))
        Emit("library error texts not delivered within " +
             std::to_string(jovira_host::ErrorTextDrain::kLimit.count()) + " ms");
    return false;
}

void MeetingHost::ErrorText(const char* text)
{
    // The mark that belongs to the wait in Set comes through this same callback and is kept out of
    // the printout.
    if (!m_errorDrain.IsMark(text))
        Emit(std::string("library error: ") + (text ? text : ""));
}

std::string MeetingHost::Get(const std::string& request)
{
    // The buffer carries the request in and the answer out. Copy and stated size both stop one
    // byte short of its 4096 zeros, which leaves room for the terminator. A failure is returned as
    // text such as "error5", so callers can print it in place of a value.
    std::vector<char> buffer(4096, '\0');
    std::strncpy(buffer.data(), request.c_str(), buffer.size() - 1);
    const int result = m_library.GetProperties(buffer.data(), unsigned(buffer.size() - 1));
    return result == 0 ? std::string(buffer.data()) : "error" + std::to_string(result);
}

std::map<int, int> MeetingHost::OthersByChannel() const
{
    std::map<int, int> others;
    for (const auto& p : m_engine->participants())
        if (p.activeChannel > 0 && p.id != m_userId)
            others[p.activeChannel] = p.id;
    return others;
}

// Two participants give, for example, "7:a:12,9:b:0 screen_owner=9 screen_active=1", where the 0
// shows that participant 9 has no media channel.
std::string MeetingHost::ParticipantsText() const
{
    // "id:name:media channel" in the engine's order, then the screen owner.
    std::string text;
    for (const auto& p : m_engine->participants())
        text += (text.empty() ? "" : ",") + std::to_string(p.id) + ":" + p.name + ":" +
                std::to_string(p.activeChannel);
    // The owner as the participant export takes it: the sender of the last
    // "activated" screen message, else the screen-share delegate. The
    // sharer's own engine names nobody: it only marks the sharing active.
    int owner = m_engine->FScreenSharerId.load();
    if (owner == -1)
        owner = m_engine->get_DelegateScreenShare();
    const auto conference = m_engine->conference();
    const bool active = conference && conference->screenShare.active;
    return text + " screen_owner=" + std::to_string(owner) + " screen_active=" + (active ? "1" : "0");
}

// Events ------------------------------------------------------------------

void MeetingHost::Rendered(int channel, unsigned char** planes, int* strides, int width, int height, int format)
{
    bool first = false;
    {
        // The entry is made under the lock, but the line is printed after its release. A channel
        // in an unexpected format is thus announced once with its size, although its pictures are
        // not counted.
        std::lock_guard guard(m_lock);
        first = m_channels.find(channel) == m_channels.end();
        if (first)
            m_channels[channel];
    }
    if (first)
        Emit("first picture channel=" + std::to_string(channel) + " " + std::to_string(width) + "x" +
             std::to_string(height) + " format=" + std::to_string(format));
    if (format != int(jovira_host::kFormatI420) || !planes)
        return;
    // Taken before the marker is read and the picture compared, so that the time this work needs
    // does not show up in the gaps.
    const double now = MonotonicSeconds();
    const auto mark = ReadMark(planes, strides, width, height);
    double psnr = 0;
    // Sender and counter are enough to make the same picture again, so the received one is
    // compared with a fresh copy and no original has to be kept. This is done outside the lock,
    // which the other threads need.
    if (mark)
        psnr = PicturePsnr(planes, strides, MakePicture(width, height, mark->sender, mark->counter));
    std::lock_guard guard(m_lock);
    ChannelFigures& f = m_channels[channel];
    ++f.pictures;
    // lastAt is 0 until the first picture, which therefore opens no gap. Arrivals at 10.0, 10.2,
    // 11.5 and 11.6 s leave gap=1.3 and gap_end=11.5.
    if (f.lastAt > 0 && now - f.lastAt > f.gap) {
        f.gap = now - f.lastAt;
        f.gapEnd = now;
    }
    f.lastAt = now;
    if (!mark) {
        ++f.unmarked;
    } else {
        // The sender starts at -1, so the first marked picture counts as a change: a channel with
        // one sender throughout ends with senders=1.
        if (f.sender != mark->sender) {
            ++f.senders;
            f.last = -1; // a new sender's counter starts its own order
        }
        f.sender = mark->sender;
        if (f.first < 0)
            f.first = long(mark->counter);
        // The counters 5, 6, 9, 9, 8 give skip = 9 - 6 - 1 = 2, one repeat and one step backwards.
        // Each counter is compared with the one just before it, not with the highest so far.
        if (f.last >= 0 && long(mark->counter) < f.last)
            ++f.backwards;
        else if (long(mark->counter) == f.last)
            ++f.repeats;
        else if (f.last >= 0)
            f.skip = std::max(f.skip, long(mark->counter) - f.last - 1);
        f.last = long(mark->counter);
        f.psnrSum += psnr;
        f.psnrMin = std::min(f.psnrMin, psnr);
    }
    // Wakes StartRecording, which waits for the first counted picture.
    m_changed.notify_all();
}

void MeetingHost::ConnectionError(int error, const std::string& text)
{
    // The end of the host's own quit is not counted.
    if (!m_leaving) {
        std::lock_guard guard(m_lock);
        ++m_connectionErrors;
    }
    Emit("connection error " + std::to_string(error) + " " + text);
    m_changed.notify_all();
}

void MeetingHost::RawMessage(const std::string& frame)
{
    // The engine may deliver frames at any time of the meeting; those outside a recording are left
    // alone.
    if (!m_recording || !m_library.loaded())
        return;
    m_library.SaveExternalPacket(reinterpret_cast<const unsigned char*>(frame.data()), int(frame.size()), 0);
    ++m_savedFrames;
}

void MeetingHost::AuthReply(int code, const std::string& text)
{
    {
        // The lock is released before printing and notifying, so LogIn can take it as soon as it
        // wakes.
        std::lock_guard guard(m_lock);
        m_authCode = code;
    }
    Emit("auth reply " + std::to_string(code) + " " + text);
    m_changed.notify_all();
}

void MeetingHost::ConfigReply()
{
    {
        std::lock_guard guard(m_lock);
        m_configured = true;
    }
    m_changed.notify_all();
}

void MeetingHost::ParticipantsChanged(const std::string& what)
{
    // What changed is only printed, not kept: WaitForParticipants reads the engine's list again on
    // its next pass.
    Emit("event " + what);
    m_changed.notify_all();
}

void MeetingHost::Log(const std::string& text, int level)
{
    if (level >= 4)
        Emit("engine log " + std::to_string(level) + " " + text);
}

} // namespace meeting_host
