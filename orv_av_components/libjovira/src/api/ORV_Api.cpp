/*
 * Turns property strings from the host into engine actions and answers its queries. SetProperties
 * splits a string into pairs and looks each key up in the command table; known keys go to
 * runCommand, others to the end point's configuration. GetProperties answers through the media
 * factories, the status report or the configuration. Both first call enter, which builds the end
 * point and starts the message thread when they are absent, while the data exchange calls at the
 * end only use what already exists. Separate locks guard the objects, the settings and the job
 * list, and jobs are stopped with none of them held.
 */
#include "ORV_Api.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>

namespace {

using K = ORV_CommandKind;
using S = ORV_CommandSettings;
using J = IORV_SessionToolJob::Settings;

// Each row gives a key, its id, the kind that picks the branch in runCommand and, for the setting
// kinds, the member to write. That member's type must match the kind: a FlagSetting row without a
// bool member would make std::get throw. Id 0 must stay free, because GetCommand returns it for an
// unknown key. Some ids are also compared as plain numbers further down (6, 63 and the kAlsoRead
// list), so renumbering a row means changing those places too.
std::vector<ORV_CommandKey> BuildCommands()
{
    return {
        // Receivers
        {"jv_start_receiver", 1, K::Media},
        {"jv_start_receiver_light", 2, K::Media},
        {"jv_start_receivers", 3, K::Media},
        // Senders
        {"jv_start_sender", 4, K::Media},
        {"jv_enable_sender", 5, K::Media},
        {"jv_sender_video_mute", 6, K::FlagSetting, &S::videoMute},
        {"jv_sender_audio_mute", 7, K::Media},
        {"jv_sender_only_audio", 8, K::FlagSetting, &S::audioOnly},
        {"jv_sender_snapshot", 9, K::Read},
        {"jv_sender_ai_models_path", 10, K::Read},
        {"jv_sender_ai_model_idx", 11, K::Read},
        {"jv_sender_ai_background_file", 12, K::Read},
        {"jv_sender_audio_input_samplerate", 13, K::Read},
        {"jv_sender_audio_input_samples", 14, K::Read},
        {"jv_receiver_clear_window", 15, K::Media},
        {"jv_receiver_video_pck_lost", 16, K::Read},
        {"jv_receiver_video_packet_lost", 17, K::Read},
        {"jv_receiver_video_total_packets", 18, K::Read},
        {"jv_receiver_audio_pck_lost", 19, K::Read},
        {"jv_receiver_audio_packet_lost", 20, K::Read},
        {"jv_receiver_audio_total_packets", 21, K::Read},
        {"jv_receiver_snapshot", 22, K::Read},
        {"jv_receiver_audio_output_samplerate", 23, K::Read},
        {"jv_receiver_audio_output_samples", 24, K::Read},
        {"jv_rl_clear_window", 25, K::Media},
        {"jv_receiver_light_snapshot", 26, K::Read},
        {"jv_receiver_light_video_pck_lost", 27, K::Read},
        {"jv_receiver_light_video_packet_lost", 28, K::Read},
        {"jv_receiver_light_video_total_packets", 29, K::Read},
        // Screen sharing, remote control, DataCast, movie, player, recorder
        {"jv_screen_sender_mode", 30, K::Media},
        {"jv_start_screen_sender", 31, K::Media},
        {"jv_start_screen_receiver", 32, K::Media},
        {"jv_start_remote_control", 33, K::Media},
        {"jv_start_datacast_sender", 34, K::Media},
        {"jv_start_datacast_receiver", 35, K::Media},
        {"jv_start_movie_sender", 36, K::Media},
        {"jv_start_session_player", 37, K::Media},
        {"jv_seek_session_player", 38, K::Media},
        {"jv_session_player_time_length", 39, K::Read},
        {"jv_session_player_play_time", 40, K::Read},
        {"jv_session_writter_filename", 41, K::Media},
        {"jv_start_session_writter", 42, K::Media},
        // Engine
        {"jv_status", 43, K::Status},
        {"jv_quit", 44, K::Quit},
        // Devices
        {"jv_camera_name", 45, K::Read},
        {"camera_idx", 46, K::Media},
        {"jv_camera_counter", 47, K::Read},
        {"jv_mic_name", 48, K::Read},
        {"mic_idx", 49, K::Media},
        {"jv_mic_counter", 50, K::Read},
        {"jv_mic_volume", 51, K::Media},
        {"jv_mic_mute", 52, K::Media},
        {"jv_mic_level", 53, K::Read},
        {"jv_speaker_name", 54, K::Read},
        {"speaker_idx", 55, K::Media},
        {"jv_speaker_counter", 56, K::Read},
        {"jv_speaker_volume", 57, K::Media},
        {"jv_speaker_mute", 58, K::Media},
        {"jv_log_level", 59, K::LogLevel},
        {"jv_start_video_capture", 60, K::Media},
        {"jv_start_audio_capture", 61, K::Media},
        {"jv_start_audio_render", 62, K::Media},
        {"jv_preview_mirror", 63, K::FlagSetting, &S::previewMirror},
        {"jv_ss_win_name", 64, K::TextSetting, &S::screenWindowName},
        {"jv_ss_win_counter", 65, K::Read},
        {"jv_ss_monitor_name", 66, K::TextSetting, &S::screenMonitorName},
        {"jv_ss_monitor_counter", 67, K::Read},
        // Session-tool jobs
        {"jv_st_start", 68, K::JobStart},
        {"jv_st_source_file", 69, K::TextSetting, &J::sourceFile},
        {"jv_st_destination_file", 70, K::TextSetting, &J::destinationFile},
        {"jv_st_start_time", 71, K::TextSetting, &J::startTime},
        {"jv_st_end_time", 72, K::TextSetting, &J::endTime},
        {"jv_st_destination_file_format", 73, K::TextSetting, &J::destinationFormat},
        {"jv_st_layout", 74, K::JobLayout},
        {"jv_st_channel", 75, K::JobChannel},
        {"jv_st_stop", 76, K::JobStop},
        {"jv_audio_frame_ms", 77, K::Read},
        {"jv_audio_backend", 78, K::IntSetting, &S::audioBackend},
        {"jv_audio_agc", 79, K::FlagSetting, &S::agc},
        {"sp_enable_loop", 127, K::Media},
    };
}

// Upper ends of the accepted ranges, which start at 0. A value outside them is ignored and the
// command still returns 0.
constexpr int kMaxLogLevel = 6;
constexpr int kMaxJobLayout = 6;
constexpr int kMaxJobChannel = 20;

} // namespace

const std::vector<ORV_CommandKey>& ORV_CommandKeys()
{
    // Never destroyed: engine threads may still read it while the process exits.
    static const auto* table = new std::vector<ORV_CommandKey>(BuildCommands());
    return *table;
}

// -------------------------------------------------- CORV_JoviraConfiguration

CORV_JoviraConfiguration::CORV_JoviraConfiguration()
{
    // The map holds pointers to the table's rows, which works because the table is never changed
    // or destroyed once built. If a key stood in the table twice, emplace would keep the first
    // row.
    const auto& table = ORV_CommandKeys();
    m_commands.max_load_factor(1.0f);
    m_commands.reserve(table.size());
    for (const auto& row : table)
        m_commands.emplace(row.key, &row);
}

unsigned CORV_JoviraConfiguration::GetCommand(const char* key) const
{
    const ORV_CommandKey* row = key ? Find(key) : nullptr;
    return row ? row->id : 0;
}

const ORV_CommandKey* CORV_JoviraConfiguration::Find(const std::string& key) const
{
    const auto found = m_commands.find(key);
    return found == m_commands.end() ? nullptr : found->second;
}

// Resets just the settings named here; others, such as the job's channel and layout, keep their
// values. The caller holds m_settingsLock, as quit does.
void CORV_JoviraConfiguration::Clear()
{
    ORV_CommandSettings& s = settings;
    s.videoMute = false;
    s.audioOnly = false;
    s.receiversInitialised = false;
    s.senderDestinationPort = 0;
    s.screenWindowName.clear();
    s.screenMonitorName.clear();
    s.sessionPlayerRunning = false;
    s.cameraActivity = 0;
    s.audioActivity = 0;
    s.job.sourceFile.clear();
    s.previewMirror = true;
    s.micMute = false;
    s.audioBackend = 0;
    s.agc = true;
    s.job.destinationFormat = "mp4";
}

// --------------------------------------------------------- CORV_JoviraEngine

CORV_JoviraEngine& CORV_JoviraEngine::Instance()
{
    static CORV_JoviraEngine engine;
    return engine;
}

// The order matters: first the host's callbacks are cut off, then the media threads end, and last
// the message threads, while the members they use still exist.
CORV_JoviraEngine::~CORV_JoviraEngine()
{
    // At process exit: no more calls into a host that may be shutting down.
    logSink.quitting.store(true);
    logSink.onLog.store(nullptr);
    logSink.onError.store(nullptr);
    // The render threads call the records below: they go first.
    if (auto& mediaQuit = ORV_GetEngineFactories().mediaQuit)
        mediaQuit();
    if (m_messageThread)
        m_messageThread->Stop();
    if (m_retiredMessageThread)
        m_retiredMessageThread->Stop();
}

std::shared_ptr<CORV_EndPointBase> CORV_JoviraEngine::EndPoint()
{
    return copyObject(m_ep);
}

std::shared_ptr<IORV_AudioCaptureRender> CORV_JoviraEngine::AudioDevice()
{
    return copyObject(m_audioDevice);
}

std::shared_ptr<CORV_MediaThread> CORV_JoviraEngine::AudioWatchdog()
{
    return copyObject(m_audioWatchdog);
}

std::shared_ptr<IORV_VideoCapture> CORV_JoviraEngine::VideoCapture()
{
    return copyObject(m_videoCapture);
}

std::shared_ptr<IORV_ScreenCapture> CORV_JoviraEngine::ScreenCapture()
{
    return copyObject(m_screenCapture);
}

// Returns the existing device or makes one on first need; null when there is no end point or no
// factory. Since an existing device is kept, a change of jv_audio_backend has no effect on it.
std::shared_ptr<IORV_AudioCaptureRender> CORV_JoviraEngine::CreateAudioDevice()
{
    auto& factories = ORV_GetEngineFactories();
    // Read before m_objectsLock is taken, so that the settings are not accessed while that lock is
    // held.
    const bool miniaudio = WithSettings([](ORV_CommandSettings& s) { return s.audioBackend != 0; });
    std::lock_guard lock(m_objectsLock);
    if (m_audioDevice || !factories.audioDevice || !m_ep)
        return m_audioDevice;
    m_audioDevice = factories.audioDevice(m_ep, miniaudio);
    // The watchdog belongs to the default backend only; with audioBackend other than 0 none is
    // made.
    if (m_audioDevice && !miniaudio && !m_audioWatchdog && factories.audioWatchdog)
        m_audioWatchdog = factories.audioWatchdog(m_audioDevice);
    return m_audioDevice;
}

bool CORV_JoviraEngine::HasMessageThread()
{
    std::lock_guard lock(m_objectsLock);
    return m_messageThread != nullptr;
}

// Answers with a copy taken under the lock, so the caller can read it while commands go on
// changing the settings.
ORV_CommandSettings CORV_JoviraEngine::GetCommandSettings()
{
    std::lock_guard lock(m_settingsLock);
    return m_ec.settings;
}

std::size_t CORV_JoviraEngine::GetJobCount()
{
    // Reaped first, so that jobs which have ended by themselves do not count.
    reapFinishedJobs();
    CORV_AutoLock lock(&m_sessionsLock);
    return m_sessions.size();
}

// Moves the finished jobs to a local list under the lock and stops them after releasing it.
// Stopping under the lock could block a thread that needs the list.
void CORV_JoviraEngine::reapFinishedJobs()
{
    std::list<std::unique_ptr<IORV_SessionToolJob>> finished;
    {
        CORV_AutoLock lock(&m_sessionsLock);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            // Taken before the splice: afterwards the node belongs to the other list, and stepping
            // on from it would walk that one.
            const auto next = std::next(it);
            if ((*it)->HasFinished())
                finished.splice(finished.end(), m_sessions, it);
            it = next;
        }
    }
    // Joined outside the list's lock. A job calling in from its own callback
    // has not finished, so no thread joins itself here.
    for (auto& job : finished)
        job->Stop();
}

void CORV_JoviraEngine::QueueLog(const char* text, int level)
{
    if (const auto ep = EndPoint())
        ep->Messages().PutLogMessage(text, level);
}

// Queues the text behind its code, as in "-1 : GetProperties". A null text counts as empty, and
// without an end point the message is dropped.
void CORV_JoviraEngine::SendOnErrorEvent(const char* text, int code)
{
    if (const auto ep = EndPoint())
        ep->Messages().PutErrorMessage(std::to_string(code) + " : " + (text ? text : ""));
}

// Builds what is missing and leaves the rest, so every entry call may run it. The end point,
// camera and screen capture are made together once and outlive a quit; the message thread is ended
// by quit and made anew by the next call.
void CORV_JoviraEngine::initObjects()
{
    auto& factories = ORV_GetEngineFactories();
    std::shared_ptr<CORV_EndPointBase> ep;
    std::unique_ptr<CORV_MessageThread> retired;
    {
        std::lock_guard lock(m_objectsLock);
        if (!m_ep) {
            m_ep = factories.endPoint ? factories.endPoint() : nullptr;
            // Without a factory, or when it gives nothing, the base class stands in, so that code
            // behind enter can use the end point without a null check.
            if (!m_ep)
                m_ep = std::make_shared<CORV_EndPointBase>();
            if (factories.camera)
                m_videoCapture = factories.camera(m_ep, &videoPreviewRender);
            if (factories.screen)
                m_screenCapture = factories.screen(m_ep);
        }
        ep = m_ep;
        // A retired thread cannot join itself, so when this call comes from its own callback it is
        // left for a later call.
        if (m_retiredMessageThread && !m_retiredMessageThread->IsWorkerThread())
            retired = std::move(m_retiredMessageThread);
        if (!m_messageThread) {
            m_messageThread =
                std::make_unique<CORV_MessageThread>(ep, &ep->Messages(), logSink);
            ep->Messages().PutLogMessage("Running CORV_MessageThread", 2);
            m_messageThread->Run();
        }
    }
    // Joined outside the lock: its last pass may still be in a host callback
    // that calls in here.
    retired.reset();
    // The exchange lets exactly one caller connect the events, even when several threads enter for
    // the first time together.
    if (!m_interfacesOk.exchange(true)) {
        // The slot takes a plain function, so the lambda captures nothing and reaches the engine
        // through Instance.
        tunnelEvents.OnError.store([](const char* text, int code) {
            CORV_JoviraEngine::Instance().SendOnErrorEvent(text, code);
        });
        tunnelEvents.OnProxyQuery.store(factories.proxyQuery);
        ep->SetITunnelEvents(&tunnelEvents);
        ep->SetVoiceActivitySlots(&audioReceiverVad, &audioSenderVad);
    }
}

void CORV_JoviraEngine::enter()
{
    // Cleared before a new message thread can take its first text, so that
    // the texts of this call reach the host.
    logSink.quitting.store(false);
    initObjects();
}

// Applies the pairs in order and stops at the first one that fails; those before it stay applied.
// Returns 0 when all succeed, otherwise the failing pair's code: -1 for a refused key or value, -2
// where the factory needed is absent or gives no job, or whatever a media handler answers.
int CORV_JoviraEngine::SetProperties(const char* properties)
{
    // Runs even for a null string, so such a call still brings the engine up.
    enter();
    if (!properties)
        return -1;
    // Each call walks its own copy of the string: a job's callback may apply
    // a property string while a stop or quit on another thread waits for
    // that job.
    CORV_Properties walk;
    walk.SetProperties(properties);
    std::string key;
    std::string value;
    while (walk.GetNextPair(key, value)) {
        // The command table comes first: a key found there reaches the configuration only when its
        // kind is Read or Status.
        const ORV_CommandKey* command = m_ec.Find(key);
        const int result =
            command ? runCommand(*command, value) : applyConfiguration(key, value);
        if (result != 0)
            return result;
    }
    return 0;
}

// Hands the pair to the end point as one "key=value" item. When that refuses it, the host gets the
// item as an error text and the walk in SetProperties ends with -1.
int CORV_JoviraEngine::applyConfiguration(const std::string& key, const std::string& value)
{
    const std::string item = key + "=" + value;
    if (EndPoint()->SetProperties(item.c_str()) == 0)
        return 0;
    // Secret values are masked by the queue itself.
    SendOnErrorEvent(("Invalid property : " + item).c_str(), -1);
    return -1;
}

// Carries out one command according to its kind. m_settingsLock is held just around the access to
// the settings, and calls into devices or media handlers are made without it.
int CORV_JoviraEngine::runCommand(const ORV_CommandKey& command, std::string& value)
{
    ORV_CommandSettings& s = m_ec.settings;
    switch (command.kind) {
    case K::Read:
    case K::Status:
        // Only ORV_AVC_GetProperties answers these; here they are refused
        // like any key the configuration does not know.
        return applyConfiguration(command.key, value);
    case K::Media: {
        auto& handler = ORV_GetEngineFactories().mediaCommand;
        return handler ? handler(command.id, value) : -2;
    }
    case K::Quit:
        quit();
        return 0;
    case K::LogLevel: {
        std::string name;
        int level = 0;
        // Text that cannot be read as a number fails with -1, while a number out of range, such as
        // 9, leaves the level alone and returns 0.
        if (!CORV_Properties::GetStrIntFromVal(value, name, level))
            return -1;
        if (level >= 0 && level <= kMaxLogLevel)
            EndPoint()->Messages().SetLogLevel(level);
        return 0;
    }
    case K::FlagSetting: {
        bool on = false;
        {
            std::lock_guard lock(m_settingsLock);
            // Any number but 0 means on. The value is kept in a local so that the camera can be
            // told after the lock is released.
            on = s.*std::get<bool S::*>(command.field) = ORV_ReadInt(value) != 0;
        }
        // Ids 6 and 63 are jv_sender_video_mute and jv_preview_mirror. Storing the flag alone
        // would not reach a camera that already exists.
        if (m_videoCapture && command.id == 6)
            m_videoCapture->SetMute(on);
        if (m_videoCapture && command.id == 63)
            m_videoCapture->SetMirror(on);
        return 0;
    }
    case K::IntSetting: {
        std::lock_guard lock(m_settingsLock);
        s.*std::get<int S::*>(command.field) = ORV_ReadInt(value);
        return 0;
    }
    case K::TextSetting: {
        std::lock_guard lock(m_settingsLock);
        // The variant tells where the text belongs: in the engine's own settings or in those of
        // the next job. Rows of both sorts share this kind.
        if (std::holds_alternative<std::string S::*>(command.field))
            s.*std::get<std::string S::*>(command.field) = value;
        else
            s.job.*std::get<std::string J::*>(command.field) = value;
        return 0;
    }
    case K::JobLayout: {
        // With a limit of 6, the value 6 is stored and 7 leaves the previous layout in place.
        const int layout = ORV_ReadInt(value);
        std::lock_guard lock(m_settingsLock);
        if (layout >= 0 && layout <= kMaxJobLayout)
            s.job.layout = layout;
        return 0;
    }
    case K::JobChannel: {
        const int channel = ORV_ReadInt(value);
        std::lock_guard lock(m_settingsLock);
        if (channel >= 0 && channel <= kMaxJobChannel)
            s.job.channel = channel;
        return 0;
    }
    // The jv_st_ settings sent before this command describe the job to start, so they must come
    // first. If no job can be made, they are kept for another try.
    case K::JobStart: {
        reapFinishedJobs();
        auto& factory = ORV_GetEngineFactories().sessionToolJob;
        if (!factory)
            return -2;
        auto job = factory(EndPoint(), &sessionToolEvents, value);
        if (!job)
            return -2;
        {
            std::lock_guard lock(m_settingsLock);
            job->Configure(s.job);
            const int channel = s.job.channel;
            // The next job starts from default settings except for the channel. After channel 3
            // and layout 2, a second start without new settings uses channel 3 again but the
            // default layout.
            s.job = IORV_SessionToolJob::Settings{};
            s.job.channel = channel;
        }
        // The pointer is kept because the list takes over ownership of the job in the next step.
        IORV_SessionToolJob* started = job.get();
        {
            // Adding and starting happen under one lock, so a stop from another thread cannot find
            // a job that is listed but not yet running.
            CORV_AutoLock lock(&m_sessionsLock);
            m_sessions.push_back(std::move(job));
            // Run starts the thread and returns; it waits for nothing.
            started->Run();
        }
        return 0;
    }
    // Stops the first job whose source file equals the value exactly. If several jobs read the
    // same file, each needs a stop of its own; no match is no error.
    case K::JobStop: {
        std::unique_ptr<IORV_SessionToolJob> stopped;
        {
            CORV_AutoLock lock(&m_sessionsLock);
            for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
                if ((*it)->GetCurrentSourceFile() == value) {
                    stopped = std::move(*it);
                    m_sessions.erase(it);
                    break;
                }
            }
        }
        // Waited for outside the list's lock.
        if (stopped)
            stopped->Stop();
        return 0;
    }
    }
    return -1;
}

// Stops everything but keeps the end point and the devices' objects, so a later call can start
// again through enter. Jobs end first, then the devices and receivers, then the message thread,
// and the settings are reset last.
void CORV_JoviraEngine::quit()
{
    const auto ep = EndPoint();
    ep->Messages().PutLogMessage("JV_P_QUIT message", 2);
    // Set before anything is stopped, so that log and error texts caused by the shutdown are not
    // passed to the host.
    logSink.quitting.store(true);

    std::list<std::unique_ptr<IORV_SessionToolJob>> jobs;
    {
        CORV_AutoLock lock(&m_sessionsLock);
        // Swapping empties the shared list at once; the jobs are then stopped without the lock,
        // and other threads see no jobs.
        jobs.swap(m_sessions);
    }
    for (auto& job : jobs)
        job->Stop();
    jobs.clear();

    ep->DeInit();
    if (m_audioWatchdog)
        m_audioWatchdog->Stop();
    if (m_videoCapture)
        m_videoCapture->Stop();
    if (m_audioDevice) {
        m_audioDevice->StopCapture();
        m_audioDevice->StopRender();
    }
    for (unsigned k = 0; k < CORV_EndPointBase::kChannels; ++k)
        ep->StopJoviraAudioReceiver(k);
    if (auto& mediaQuit = ORV_GetEngineFactories().mediaQuit)
        mediaQuit();
    ep->StopJoviraVideoReceiverLight();
    for (unsigned k = 0; k < CORV_EndPointBase::kChannels; ++k)
        ep->StopJoviraVideoReceiver(k);
    ep->Messages().PutLogMessage("stopReceivers done", 2);
    ep->Messages().PutLogMessage("Stopping RemoteControlSender", 2);
    ep->StopRemoteControlSender();
    if (m_screenCapture)
        m_screenCapture->Stop();

    std::unique_ptr<CORV_MessageThread> messageThread;
    {
        // The pointer is taken out under the lock, but the usual join comes after it, because a
        // callback still running may call in and need this lock.
        std::lock_guard lock(m_objectsLock);
        messageThread = std::move(m_messageThread);
        if (messageThread && messageThread->IsWorkerThread()) {
            // Quit from the host's log or error callback: the loop ends
            // after this pass and is joined later.
            messageThread->Stop();
            m_retiredMessageThread = std::move(messageThread);
        }
    }
    messageThread.reset();
    // Texts queued while quitting are not delivered.
    std::string dropped;
    // Takes log texts until none is left, then error texts, and ends when both queues are empty.
    // Without this, old texts would reach the host after the next start.
    while (ep->Messages().GetLogMessage(dropped) || ep->Messages().GetErrorMessage(dropped)) {
    }
    std::lock_guard lock(m_settingsLock);
    m_ec.Clear();
}

// ------------------------------------------------------------------ reading

int CORV_JoviraEngine::WriteAnswer(const std::string& text, char* buffer, unsigned length)
{
    if (text.size() > length)
        return static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    std::memset(buffer, 0, length);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return 0;
}

// Puts two device lines in front of the end point's own report. A device counts as OK while its
// last activity is less than 501 timestamp units old: 500 gives OK, 501 gives NO.
int CORV_JoviraEngine::answerStatus(char* buffer, unsigned length)
{
    const auto now = CORV_Time::GetTimestamp();
    long long camera = 0;
    long long audio = 0;
    {
        std::lock_guard lock(m_settingsLock);
        camera = m_ec.settings.cameraActivity;
        audio = m_ec.settings.audioActivity;
    }
    std::string text = "\n__Devices__\n";
    text += std::string("Video : ") + (now - camera < 501 ? "OK" : "NO") + "\n";
    text += std::string("Audio : ") + (now - audio < 501 ? "OK" : "NO") + "\n";
    const auto ep = EndPoint();
    // The first call asks for the length alone, the second fills the string. A negative length
    // counts as 0.
    const int reportLength = ep->GetStatus(nullptr, 0);
    std::string report(static_cast<std::size_t>(std::max(reportLength, 0)) + 1, '\0');
    ep->GetStatus(report.data(), static_cast<unsigned>(report.size() - 1));
    // Cuts the unused zero bytes, which would otherwise count towards the length that WriteAnswer
    // checks.
    report.resize(std::strlen(report.c_str()));
    return WriteAnswer(text + report, buffer, length);
}

// Tries the property as an integer, then as a float, then as text, taking -1 as the sign that a
// form does not apply. A property whose value really is -1 therefore falls through to the text
// form. An empty text means there is no answer, and the result is -1.
int CORV_JoviraEngine::configurationAnswer(const std::string& request, char* buffer,
                                           unsigned length)
{
    const auto ep = EndPoint();
    std::string text;
    const int n = ep->GetPropertyAsInt(request.c_str());
    if (n != -1) {
        text = std::to_string(n);
    } else {
        const float f = ep->GetPropertyAsFloat(request.c_str());
        if (f != -1.0f) {
            std::ostringstream stream;
            // The stream's default format applies: 0.5 gives "0.5", and longer fractions are
            // rounded to six significant digits.
            stream << f;
            text = stream.str();
        } else {
            text = ep->GetPropertyAsString(request.c_str());
        }
    }
    if (text.empty())
        return -1;
    return WriteAnswer(text, buffer, length);
}

// The buffer brings the request in and takes the answer out. An exception from a reader ends here:
// its text goes to the error queue and the host gets -1.
int CORV_JoviraEngine::GetProperties(char* buffer, unsigned length)
{
    enter();
    try {
        return getPropertiesImpl(buffer, length);
    } catch (const std::exception& e) {
        SendOnErrorEvent(e.what(), -1);
        return -1;
    }
}

int CORV_JoviraEngine::getPropertiesImpl(char* buffer, unsigned length)
{
    // The cast refuses 0 and also lengths above INT_MAX, so length + 1 below cannot wrap around.
    if (!buffer || static_cast<int>(length) <= 0) {
        SendOnErrorEvent("GetProperties", -1);
        return -1;
    }
    // The request fits in the caller's length + 1 bytes.
    std::string request(buffer, strnlen(buffer, length + 1));
    std::string key = request;
    std::string value;
    if (!CORV_Properties::CheckPair(key, value)) {
        SendOnErrorEvent(request.c_str(), -1);
        return -1;
    }
    // The split key is used for the lookup alone; a request that is not answered as a command goes
    // on to the configuration whole.
    const ORV_CommandKey* command = m_ec.Find(key);
    if (command && command->id == CORV_JoviraConfiguration::kStatus)
        return answerStatus(buffer, length);
    // Device and window reads answer through the devices' owners; so do the
    // three device indexes, the two volumes and the two screen names, which
    // are also commands.
    static constexpr unsigned kAlsoRead[] = {46, 49, 51, 55, 57, 64, 66};
    if (command && (command->kind == K::Read ||
                    std::find(std::begin(kAlsoRead), std::end(kAlsoRead), command->id) !=
                        std::end(kAlsoRead))) {
        auto& read = ORV_GetEngineFactories().mediaRead;
        return read ? read(command->id, value, buffer, length) : -2;
    }
    return configurationAnswer(request, buffer, length);
}

// Uses m_retProp for both the request and the answer, so the lock is held from the copy of the key
// until the number is read. A null key gives -1, and a failed request gives its own code.
int CORV_JoviraEngine::GetPropertyAsInt(const char* key)
{
    CORV_AutoLock lock(&m_retPropLock);
    std::memset(m_retProp, 0, sizeof m_retProp);
    if (!key)
        return -1;
    std::strncpy(m_retProp, key, sizeof m_retProp - 1);
    const int result = GetProperties(m_retProp, 64);
    if (result != 0)
        return result;
    // strtol sets errno on overflow but never clears it, so an old value would look like a
    // failure.
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(m_retProp, &end, 10);
    // No digits or a number beyond int gives -2. The range test matters where long is wider than
    // int. Text after the digits is ignored: "12 ms" reads as 12.
    if (end == m_retProp || errno == ERANGE || n < INT_MIN || n > INT_MAX)
        return -2;
    return static_cast<int>(n);
}

// Works like GetPropertyAsInt, with the failure codes given as floats.
float CORV_JoviraEngine::GetPropertyAsFloat(const char* key)
{
    CORV_AutoLock lock(&m_retPropLock);
    std::memset(m_retProp, 0, sizeof m_retProp);
    if (!key)
        return -1.0f;
    std::strncpy(m_retProp, key, sizeof m_retProp - 1);
    const int result = GetProperties(m_retProp, 64);
    if (result != 0)
        return static_cast<float>(result);
    errno = 0;
    char* end = nullptr;
    const float f = std::strtof(m_retProp, &end);
    if (end == m_retProp || errno == ERANGE)
        return -2.0f;
    return f;
}

// The result points into m_retProp, which the three typed getters share, so the caller must copy
// it before the next of these calls. A null key or a failed request gives an empty string, never a
// null pointer.
const char* CORV_JoviraEngine::GetPropertyAsString(const char* key)
{
    CORV_AutoLock lock(&m_retPropLock);
    std::memset(m_retProp, 0, sizeof m_retProp);
    if (!key)
        return m_retProp;
    std::strncpy(m_retProp, key, sizeof m_retProp - 1);
    if (GetProperties(m_retProp, 64) != 0)
        m_retProp[0] = '\0';
    return m_retProp;
}

// ------------------------------------------------------------ data exchange

int CORV_JoviraEngine::SendTunnelExternalPacket(const unsigned char* data, int length, int port)
{
    const auto ep = EndPoint();
    return ep ? ep->SendExternalPacket(data, length, port) : -2;
}

// Only -2 passes through as a failure; any other result of the end point becomes 0.
int CORV_JoviraEngine::SaveExternalPacket(const unsigned char* data, int length, int kind)
{
    const auto ep = EndPoint();
    if (!ep)
        return -2;
    return ep->SaveExternalPacket(data, length, kind) == -2 ? -2 : 0;
}

// Samples from the host count only while the microphone in use is named "external"; otherwise they
// are dropped, so they do not mix with a real device.
void CORV_JoviraEngine::PutInputAudioSample(const short* samples, unsigned count,
                                            unsigned channels, unsigned sampleRate,
                                            int sampleFormat)
{
    std::shared_ptr<IORV_AudioCaptureRender> device;
    std::shared_ptr<CORV_EndPointBase> ep;
    {
        // Both pointers are copied in one step, and the calls on them follow without the lock, so
        // audio does not hold up other users of the objects.
        std::lock_guard lock(m_objectsLock);
        device = m_audioDevice;
        ep = m_ep;
    }
    if (ep && device && device->GetMicDeviceName() == "external")
        ep->PutInputAudioSample(samples, count, channels, sampleRate, sampleFormat);
}

int CORV_JoviraEngine::GetOutputAudioSample(unsigned selector, short* samples, unsigned frames,
                                            unsigned rate, unsigned channels, int format)
{
    const auto device = AudioDevice();
    return device && device->GetOutputAudioSample(selector, samples, frames, rate, channels, format)
               ? 1
               : 0;
}

int CORV_JoviraEngine::GetOutputVideoImage(unsigned channel, unsigned char* buffer,
                                           unsigned length)
{
    auto& copy = ORV_GetEngineFactories().outputVideoImage;
    return copy ? copy(channel, buffer, length) : 0;
}

void CORV_JoviraEngine::PutInputVideoImage(unsigned char** planes, int* strides, unsigned width,
                                           unsigned height, unsigned format)
{
    std::shared_ptr<IORV_VideoCapture> camera;
    std::shared_ptr<CORV_EndPointBase> ep;
    {
        std::lock_guard lock(m_objectsLock);
        camera = m_videoCapture;
        ep = m_ep;
    }
    // A running camera has priority: the host's pictures are used only when there is no camera or
    // it stands still.
    if (ep && (!camera || !camera->IsRunning()))
        ep->PutInputVideoImage(planes, strides, width, height, format);
}

void CORV_JoviraEngine::PutInputScreenImage(unsigned char** planes, int* strides,
                                            unsigned width, unsigned height, unsigned format,
                                            unsigned short mouseX, unsigned short mouseY)
{
    if (const auto ep = EndPoint()) {
        // The position is set before the picture, so that the picture goes out with its own mouse
        // position and not the previous one.
        ep->SetScreenMousePosition(mouseX, mouseY);
        ep->PutInputScreenImage(planes, strides, width, height, format, false);
    }
}

int CORV_JoviraEngine::GetOutputScreenImage(unsigned char* buffer, unsigned* length,
                                            unsigned* width, unsigned* height, unsigned* mouseX,
                                            unsigned* mouseY)
{
    if (auto& output = ORV_GetEngineFactories().outputScreenImage) {
        const int copied = output(buffer, length, width, height, mouseX, mouseY);
        // A negative answer means that there is no picture source, and the empty result below
        // applies.
        if (copied >= 0)
            return copied;
    }
    // No screen render thread: no image, no position.
    constexpr unsigned kNoPosition = 0xFFE0;
    if (length)
        *length = 0;
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (mouseX)
        *mouseX = kNoPosition;
    if (mouseY)
        *mouseY = kNoPosition;
    return 0;
}

// Translates a host event into the record sent to the remote side: kind 0 is the mouse, kind 1 the
// keyboard. False means the event is not to be sent; the record may then be partly filled and must
// not be used.
bool ORV_BuildRemoteControlRecord(int kind, int type, int code, int param,
                                  ORV_RemoteControlStatus& record)
{
    record = ORV_RemoteControlStatus{};
    if (kind == 0) {
        static constexpr int kMouseEvents[] = {0, 1, 2, 4, 16, 32, 64, 256, 512, 1024};
        if (std::find(std::begin(kMouseEvents), std::end(kMouseEvents), type) ==
            std::end(kMouseEvents))
            return false;
        record.mouseEvent = static_cast<uint32_t>(type);
        // param packs both coordinates, x in the low 16 bits and y in the high 16. For 0x00C80064
        // that gives x = 100 and y = 200. The cast to unsigned before the shift keeps a set top
        // bit from spreading into y.
        record.x = static_cast<uint32_t>(param) & 0xFFFF;
        record.y = static_cast<uint32_t>(param) >> 16;
        return true;
    }
    if (kind != 1)
        return false;
    constexpr uint16_t kKeyDown = 256;
    constexpr uint16_t kCharacter = 258;
    // Keys that produce characters arrive again as character events.
    auto producesCharacter = [](int c) {
        return c == 8 || c == 13 || c == 20 || c == 32 || (c >= 48 && c <= 57) ||
               (c >= 65 && c <= 90) || (c >= 186 && c <= 226);
    };
    record.kind = 1;
    record.keyFlags = param == 8 ? 0x360001u : param == 4 ? 0x1E0001u : 0u;
    // For types up to 255 the type itself is the key code and code is ignored. Only 37 to 40 pass.
    if (type >= 0 && type <= 255) {
        if (type < 37 || type > 40) // only the arrow keys
            return false;
        record.message = kKeyDown;
        record.keyCode = static_cast<uint32_t>(type);
    } else if (type == 256) {
        // Sending these here as well would type them twice. The letter key 65 is refused as type
        // 256 and gets through as a character with type 258.
        if (producesCharacter(code))
            return false;
        record.message = kKeyDown;
        record.keyCode = static_cast<uint32_t>(code);
    } else if (type == 257) {
        // Passes only with bit 0x1000000 set in param. It goes out as a key-down message that
        // carries param as its flags, replacing those chosen above.
        if (!(static_cast<uint32_t>(param) & 0x1000000u))
            return false;
        record.message = kKeyDown;
        record.keyCode = static_cast<uint32_t>(code);
        record.keyFlags = static_cast<uint32_t>(param);
    } else if (type == 258) {
        record.message = kCharacter;
        record.keyCode = static_cast<uint32_t>(code);
        record.keyFlags = 0;
    } else {
        return false;
    }
    return true;
}

void CORV_JoviraEngine::SendRemoteControlEvent(int kind, int type, int code, int param)
{
    const auto ep = EndPoint();
    if (!ep)
        return;
    // Held over building and sending, so that events from several threads go out one at a time.
    CORV_AutoLock lock(&m_remoteControlLock);
    ORV_RemoteControlStatus record;
    if (ORV_BuildRemoteControlRecord(kind, type, code, param, record))
        ep->SendRemoteControlEvent(&record);
}
