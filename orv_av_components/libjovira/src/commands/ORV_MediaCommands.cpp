/*
 * Turns numbered property commands and reads into calls on the media endpoint, the audio device
 * and the render threads. Command and Read look the id up in one table and call the handler found
 * there, so adding an id means adding a row. Render threads sit in shared-pointer slots: a caller
 * copies a pointer under the slot lock and uses it outside, and a thread whose last reference goes
 * on its own worker is parked and joined by a later call. Receiver and sender handlers stop what
 * runs before they start anything, and registration plugs the whole layer into the engine's
 * factories.
 */
#include "ORV_MediaCommands.h"

#include "JVEndPoint.h"
#include "ORV_MediaCommandHelpers.h"
#include "ORV_StandInScreenCapture.h"

#include <atomic>
#include <cstdint>
#include <tuple>

using namespace orv_media_commands;

namespace {

constexpr int kNoFormat = 20;
constexpr int kDefaultFormat = 11;
// The preview sender's rate and key-frame interval.
constexpr int kPreviewBitrate = 64;
constexpr int kPreviewKeyInterval = 1;
// The preview sender's "s_image_fps": the period with the top bit set.
constexpr uint32_t kPeriodFlag = 0x80000000u;

// Accepts a channel from 1 to 20 and any integer as the enable value; callers subtract one to get
// the zero-based slot, so channel 20 becomes index 19. Taking the string by value leaves the
// caller's text as it was, whatever the parser does to its copy.
bool ReadChannelPair(std::string value, int& channel, int& enable)
{
    return CORV_Properties::Get2IntFromVal(value, channel, enable) && channel >= 1 &&
           channel <= static_cast<int>(CORV_MediaCommands::kChannels);
}

} // namespace

// ------------------------------------------------------------------ the table

const std::vector<CORV_MediaCommands::Row>& CORV_MediaCommands::Rows()
{
    using M = CORV_MediaCommands;
    // Built once on first use and never freed, so the row pointers that find hands out stay valid
    // until the process ends. A null member pointer marks the direction an id does not support.
    // Handlers shared by several ids, such as selectDevice for 46, 49 and 55, tell them apart by
    // the id they are passed.
    static const auto* rows = new std::vector<Row>{
        // Receivers
        {1, &M::startReceiver, nullptr},
        {2, &M::startReceiverLight, nullptr},
        {3, &M::startReceivers, nullptr},
        {15, &M::clearWindow, nullptr},
        {16, nullptr, &M::readPacketLoss},
        {17, nullptr, &M::readPacketLoss},
        {18, nullptr, &M::readPacketLoss},
        {19, nullptr, &M::readPacketLoss},
        {20, nullptr, &M::readPacketLoss},
        {21, nullptr, &M::readPacketLoss},
        {22, nullptr, &M::readReceiverSnapshot},
        {23, nullptr, &M::readFigure},
        {24, nullptr, &M::readFigure},
        {25, &M::rlClearWindow, nullptr},
        {26, nullptr, &M::readRLSnapshot},
        {27, nullptr, &M::readPacketLoss},
        {28, nullptr, &M::readPacketLoss},
        {29, nullptr, &M::readPacketLoss},
        // Senders
        {4, &M::accept, nullptr},
        {5, &M::enableSender, nullptr},
        {7, &M::audioMute, nullptr},
        {9, nullptr, &M::readSenderSnapshot},
        // In the table but no commands: read like a key nobody knows.
        {10, nullptr, &M::readUnknown},
        {11, nullptr, &M::readUnknown},
        {12, nullptr, &M::readUnknown},
        {13, nullptr, &M::readFigure},
        {14, nullptr, &M::readFigure},
        // Screen sharing and remote control
        {30, &M::screenSenderMode, nullptr},
        {31, &M::startScreenSender, nullptr},
        {32, &M::startScreenReceiver, nullptr},
        {33, &M::startRemoteControl, nullptr},
        // DataCast, movie and session player
        {34, &M::startDataCastSender, nullptr},
        {35, &M::startDataCastReceiver, nullptr},
        {36, &M::startMovieSender, nullptr},
        {37, &M::startSessionPlayer, nullptr},
        {38, &M::seekSessionPlayer, nullptr},
        {39, nullptr, &M::readSessionPlayerTime},
        {40, nullptr, &M::readSessionPlayerTime},
        {64, nullptr, &M::readScreenName},
        {65, nullptr, &M::readScreenCount},
        {66, nullptr, &M::readScreenName},
        {67, nullptr, &M::readScreenCount},
        {127, &M::sessionPlayerLoop, nullptr},
        // Session recorder
        {41, &M::sessionFileName, nullptr},
        {42, &M::sessionRecorder, nullptr},
        // Devices
        {45, nullptr, &M::readDeviceName},
        {46, &M::selectDevice, &M::readDeviceIndex},
        {47, nullptr, &M::readDeviceCount},
        {48, nullptr, &M::readDeviceName},
        {49, &M::selectDevice, &M::readDeviceIndex},
        {50, nullptr, &M::readDeviceCount},
        {51, &M::volume, &M::readVolume},
        {52, &M::audioMute, nullptr},
        {53, nullptr, &M::readMicLevel},
        {54, nullptr, &M::readDeviceName},
        {55, &M::selectDevice, &M::readDeviceIndex},
        {56, nullptr, &M::readDeviceCount},
        {57, &M::volume, &M::readVolume},
        {58, &M::speakerMute, nullptr},
        {60, &M::startDevice, nullptr},
        {61, &M::startDevice, nullptr},
        {62, &M::startDevice, nullptr},
        {77, nullptr, &M::readFigure},
    };
    return *rows;
}

const CORV_MediaCommands::Row* CORV_MediaCommands::find(unsigned id)
{
    // Rows are grouped by topic, not sorted by id, so the search is linear and the first row with
    // the id wins.
    for (const Row& row : Rows())
        if (row.id == id)
            return &row;
    return nullptr;
}

// ------------------------------------------------------------------ life cycle

CORV_MediaCommands::CORV_MediaCommands(CORV_JoviraEngine& engine) : m_engine(engine) {}

// The slots must be emptied while the members still exist: the deleter made in adopt locks
// m_retiredLock and may append to m_retired, and m_retired is destroyed before the slots because
// it is declared after them.
CORV_MediaCommands::~CORV_MediaCommands() { StopRenderThreads(); }

int CORV_MediaCommands::Command(unsigned id, std::string& value)
{
    // Threads parked by an earlier host callback are joined here, before the handler may start new
    // ones.
    reapRetired();
    const Row* row = find(id);
    // An id without a row and an id that only has a reader both give -2: Command with 47 ends
    // here, while 46 reaches selectDevice.
    return row && row->command ? (this->*row->command)(id, value) : -2;
}

int CORV_MediaCommands::Read(unsigned id, const std::string& value, char* buffer, unsigned length)
{
    reapRetired();
    const Row* row = find(id);
    return row && row->read ? (this->*row->read)(id, value, buffer, length) : -2;
}

template <class Thread>
std::shared_ptr<Thread> CORV_MediaCommands::adopt(Thread* thread)
{
    // The deleter runs on whichever thread drops the last reference. A worker cannot join itself,
    // so on its own worker the object is told to stop and parked instead of deleted. The lambda
    // keeps this, so the layer has to outlive the pointers it hands out.
    return std::shared_ptr<Thread>(thread, [this](Thread* t) {
        if (!t->IsWorkerThread()) {
            delete t;
            return;
        }
        // Its own host callback let it go: the loop ends after this pass.
        t->Stop();
        std::lock_guard lock(m_retiredLock);
        m_retired.emplace_back(t);
    });
}
// Used by the screen commands too.
template std::shared_ptr<CORV_ScreenRenderThread>
CORV_MediaCommands::adopt(CORV_ScreenRenderThread* thread);

void CORV_MediaCommands::reapRetired()
{
    // Finished entries are moved here under the lock and destroyed after it is released.
    // Destroying them waits for their workers, and a worker may need m_retiredLock in the deleter,
    // so waiting with the lock held could deadlock.
    std::vector<std::unique_ptr<CORV_MediaThread>> joinable;
    {
        std::lock_guard lock(m_retiredLock);
        for (auto it = m_retired.begin(); it != m_retired.end();) {
            // The calling thread's own entry stays for a later call. With A and B parked and the
            // call coming from A, B is joined and A remains.
            if ((*it)->IsWorkerThread()) {
                ++it;
                continue;
            }
            joinable.push_back(std::move(*it));
            it = m_retired.erase(it);
        }
    }
    joinable.clear();
}

std::shared_ptr<CORV_VideoRenderThread> CORV_MediaCommands::VideoRender(unsigned channel)
{
    // The index is zero-based here, and 20 or more gives null. The returned copy keeps the thread
    // object alive even if the slot is replaced right afterwards.
    std::lock_guard lock(m_slotLock);
    return channel < kChannels ? m_videoRender[channel] : nullptr;
}

std::shared_ptr<CORV_VideoRLRenderThread> CORV_MediaCommands::RLRender()
{
    std::lock_guard lock(m_slotLock);
    return m_rlRender;
}

void CORV_MediaCommands::setVideoRender(unsigned channel,
                                        std::shared_ptr<CORV_VideoRenderThread> thread)
{
    {
        // The index is not checked, so callers must pass 0 to 19. After the swap the parameter
        // holds the previous thread.
        std::lock_guard lock(m_slotLock);
        m_videoRender[channel].swap(thread);
    }
    // The previous thread stops here, outside the slot lock, unless a reader
    // still holds it; the last holder stops it then.
    thread.reset();
}

void CORV_MediaCommands::setRLRender(std::shared_ptr<CORV_VideoRLRenderThread> thread)
{
    {
        std::lock_guard lock(m_slotLock);
        m_rlRender.swap(thread);
    }
    thread.reset();
}

void CORV_MediaCommands::StopRenderThreads()
{
    // Emptying the slots comes first, since that can itself park a thread; the final reap then
    // joins what it can. Called from a render thread's own callback, that one thread stays parked
    // until a later call.
    setScreenRender(nullptr);
    setRLRender(nullptr);
    for (unsigned k = 0; k < kChannels; ++k)
        setVideoRender(k, nullptr);
    reapRetired();
}

int CORV_MediaCommands::GetOutputVideoImage(unsigned channel, unsigned char* buffer,
                                            unsigned length)
{
    // Hosts count channels from 1, so 1 maps to slot 0 and 20 to slot 19. A bad channel, an empty
    // slot and a failed copy all give 0.
    if (channel < 1 || channel > kChannels)
        return 0;
    const auto thread = VideoRender(channel - 1);
    return thread && thread->GetOutputVideoImage(buffer, length) ? 1 : 0;
}

// ------------------------------------------------------------------- receivers

int CORV_MediaCommands::startReceiver(unsigned, std::string& value)
{
    int c = 0;
    int e = 0;
    if (!ReadChannelPair(value, c, e)) {
        m_engine.SendOnErrorEvent("JV_P_START_RECEIVER", -1);
        return -1;
    }
    const auto ep = m_engine.EndPoint();
    const bool receiveVideo = ep->GetPropertyAsInt("r_receive_video") != 0;
    const bool receiveAudio = ep->GetPropertyAsInt("r_receive_audio") != 0;
    if (ep->GetPropertyAsInt("r_image_fourcc") == kNoFormat)
        ep->SetProperties(("r_image_fourcc=" + std::to_string(kDefaultFormat)).c_str());
    const unsigned k = static_cast<unsigned>(c - 1);
    // Both receivers are stopped whatever the enable value is, so enabling a channel that already
    // runs restarts it.
    ep->StopJoviraVideoReceiver(k);
    ep->StopJoviraAudioReceiver(k);
    if (e != 0) {
        // The first enabling start creates the audio device and initialises the endpoint. The flag
        // is set only after Init succeeds, so a failed attempt leaves it false.
        const bool first = m_engine.WithSettings([](S& s) { return !s.receiversInitialised; });
        if (first) {
            m_engine.CreateAudioDevice();
            // A tunnel that cannot start fails the item (its reason is
            // queued); the next start tries again.
            if (!ep->Init())
                return -1;
            m_engine.WithSettings([](S& s) { s.receiversInitialised = true; });
            m_engine.QueueLog("initReceivers done", 2);
        }
        // Audio is received only when conference_audio_channels is exactly 1. Any other count
        // raises an error event but does not fail the item: video still starts if it is wanted.
        if (receiveAudio) {
            if (ep->GetPropertyAsInt("conference_audio_channels") == 1)
                ep->RunJoviraAudioReceiver(k);
            else
                m_engine.SendOnErrorEvent(
                    "Audio Receiver : More than 1 audio channel not supported.", -1);
        }
        // An enabling start without video ends here and does not touch the render slot.
        if (!receiveVideo)
            return 0;
        ep->RunJoviraVideoReceiver(k);
    }
    // Emptying the slot first releases the old render thread before its successor is constructed;
    // a single assignment would build the new one while the old was still in place. When
    // disabling, this is the only step.
    setVideoRender(k, nullptr);
    if (e != 0)
        setVideoRender(k, adopt(new CORV_VideoRenderThread(k, ep, m_engine.AudioDevice(),
                                                           &m_engine.videoRender)));
    return 0;
}

int CORV_MediaCommands::startReceiverLight(unsigned, std::string& value)
{
    int c = 0;
    int e = 0;
    if (!ReadChannelPair(value, c, e)) {
        m_engine.SendOnErrorEvent("JV_P_START_RECEIVER_LIGHT", -1);
        return -1;
    }
    const auto ep = m_engine.EndPoint();
    // Unlike startReceiver, the endpoint is initialised on each call, also when the channel is
    // being turned off, and a failure ends the item before anything is stopped.
    if (!ep->Init())
        return -1;
    if (ep->GetPropertyAsInt("rl_image_fourcc") == kNoFormat)
        ep->SetProperties(("rl_image_fourcc=" + std::to_string(kDefaultFormat)).c_str());
    ep->StopJoviraVideoReceiverLight(static_cast<unsigned>(c - 1));
    if (e != 0) {
        ep->RunJoviraVideoReceiverLight(static_cast<unsigned>(c - 1));
        // One render thread serves all the light channels, so it is created by the first enabling
        // call and reused afterwards. Turning a channel off stops its receiver but leaves this
        // thread in its slot.
        if (!RLRender())
            setRLRender(adopt(new CORV_VideoRLRenderThread(ep, &m_engine.videoRLRender)));
    }
    return 0;
}

int CORV_MediaCommands::startReceivers(unsigned, std::string& value)
{
    const auto ep = m_engine.EndPoint();
    // The pointers are copied once so that the stopping and the restarting loop work on the same
    // threads, even if a slot is changed in between. The threads stay in their slots, which makes
    // this a pause and resume and not a tear-down.
    std::array<std::shared_ptr<CORV_VideoRenderThread>, kChannels> threads;
    for (unsigned k = 0; k < kChannels; ++k)
        threads[k] = VideoRender(k);
    const auto rl = RLRender();
    const auto screen = ScreenRender();
    for (unsigned k = 0; k < kChannels; ++k) {
        if (!threads[k])
            continue;
        ep->StopJoviraVideoReceiver(k);
        threads[k]->Stop();
    }
    if (rl)
        rl->Stop();
    if (screen)
        screen->Stop();
    // Zero ends after the stop. A non-zero value has gone through the same stop, so it acts as a
    // restart of the channels that have a render thread.
    if (!On(value))
        return 0;
    for (unsigned k = 0; k < kChannels; ++k) {
        if (!threads[k])
            continue;
        ep->RunJoviraVideoReceiver(k);
        if (threads[k]->HasBuffer())
            threads[k]->Run();
    }
    if (rl)
        rl->Run();
    if (screen)
        screen->Run();
    return 0;
}

int CORV_MediaCommands::clearWindow(unsigned, std::string& value)
{
    int c = 0;
    int e = 0;
    if (!ReadChannelPair(value, c, e)) {
        m_engine.SendOnErrorEvent("JV_P_R_CLEAR", -1);
        return -1;
    }
    // A channel without a render thread is accepted and ignored with 0.
    if (const auto thread = VideoRender(static_cast<unsigned>(c - 1)))
        thread->SetClear(e != 0);
    return 0;
}

int CORV_MediaCommands::rlClearWindow(unsigned, std::string& value)
{
    int c = 0;
    int e = 0;
    if (!ReadChannelPair(value, c, e)) {
        m_engine.SendOnErrorEvent("JV_P_RL_CLEAR", -1);
        return -1;
    }
    if (const auto rl = RLRender())
        rl->ClearWindow(c, e != 0);
    return 0;
}

// --------------------------------------------------------------------- senders

void CORV_MediaCommands::setSelfViewPort(unsigned port)
{
    // A channel count outside 1 to 20 skips the channel threads altogether, while the light render
    // thread still gets the port. With a count of 4, slots 0 to 3 are visited.
    const int channels = Int(*m_engine.EndPoint(), "conference_channels");
    if (channels >= 1 && channels <= static_cast<int>(kChannels))
        for (unsigned k = 0; k < static_cast<unsigned>(channels); ++k)
            if (const auto thread = VideoRender(k))
                thread->SetSelfViewPort(port);
    if (const auto rl = RLRender())
        rl->SetSelfViewPort(port);
}

int CORV_MediaCommands::enableSender(unsigned, std::string& value)
{
    m_engine.CreateAudioDevice();
    // Kept because the parser takes the string by non-const reference, and the error event should
    // quote the text as it was given.
    const std::string given = value;
    int c = 0;
    int e = 0;
    if (!CORV_Properties::Get2IntFromVal(value, c, e) || c < 0 || e < 0) {
        m_engine.SendOnErrorEvent(
            ("Invalid property(JV_P_S_ENABLE) jv_enable_sender, params : " + given).c_str(), -1);
        return -1;
    }
    const auto ep = m_engine.EndPoint();
    // The second number picks the port to send to: with c = 1 and e = 3 the key is "r_local_port
    // 3", with c = 0 it is "rl_local_port 3". A result of -1 fails the item before any sender is
    // stopped. With e = 0 the port stored by an earlier call is used.
    if (e != 0) {
        const int port =
            Int(*ep, (c != 0 ? "r_local_port " : "rl_local_port ") + std::to_string(e));
        if (port == -1)
            return -1;
        m_engine.WithSettings([port](S& s) { s.senderDestinationPort = port; });
        setSelfViewPort(static_cast<unsigned>(port));
    }
    // Read after the store above, so the destination is the port just chosen. While the session
    // player runs, the new port is remembered but the senders are left alone.
    const auto [playerRunning, audioOnly, destination] = m_engine.WithSettings([](S& s) {
        return std::tuple(s.sessionPlayerRunning, s.audioOnly, s.senderDestinationPort);
    });
    if (playerRunning)
        return 0;
    if (!ep->Init())
        return -1;
    ep->StopJoviraSenders();
    const unsigned port = static_cast<unsigned>(destination);
    // With c = 1 the conference senders start, even when e is 0. With c = 0 and e = 2 the preview
    // sender starts unless the session is audio only. With both 0 the call has only stopped the
    // senders.
    if (c != 0)
        startConferenceSenders(*ep, port, audioOnly);
    else if (!audioOnly && e != 0)
        startPreviewSender(*ep, port);
    return 0;
}

void CORV_MediaCommands::startConferenceSenders(CORV_EndPointBase& ep, unsigned destinationPort,
                                                bool audioOnly)
{
    // The rate serves twice: as the sender's frame rate and as the factor that turns
    // video_k_interval into frames. At 15 frames and an interval of 2, the sender's key interval
    // is 30. Size and rate come from the receiver properties.
    const int fps = Int(ep, "r_image_fps");
    const std::string settings =
        "s_send_audio=" + std::to_string(Int(ep, "s_send_audio")) +
        "?s_send_video=" + std::to_string(Int(ep, "s_send_video")) +
        "?s_image_width=" + std::to_string(Int(ep, "r_image_width")) +
        "?s_image_height=" + std::to_string(Int(ep, "r_image_height")) +
        "?s_image_fps=" + std::to_string(fps) +
        "?s_bitrate=" + std::to_string(Int(ep, "video_bitrate")) +
        "?s_dest_port=" + std::to_string(destinationPort);
    if (ep.SetProperties(settings.c_str()) != 0)
        return;
    // Written alone: the "s_k_interval" item would also rewrite
    // "video_k_interval", and every start would multiply it again.
    ep.Configuration().SetSenderKeyInterval(fps * Int(ep, "video_k_interval"));
    ep.RunJoviraAudioSender();
    if (!audioOnly)
        ep.RunJoviraVideoSender();
}

void CORV_MediaCommands::startPreviewSender(CORV_EndPointBase& ep, unsigned destinationPort)
{
    // The sum is made in unsigned arithmetic and then printed as a signed number with the same
    // bits. A period of 200 becomes 2147483848, which is written as -2147483448.
    const uint32_t period = static_cast<uint32_t>(Int(ep, "rl_image_period")) + kPeriodFlag;
    const std::string settings =
        "s_send_video=" + std::to_string(Int(ep, "s_send_video")) +
        "?s_image_width=" + std::to_string(Int(ep, "rl_image_width")) +
        "?s_image_height=" + std::to_string(Int(ep, "rl_image_height")) +
        "?s_image_fps=" + std::to_string(static_cast<int32_t>(period)) +
        "?s_bitrate=" + std::to_string(kPreviewBitrate) +
        "?s_dest_port=" + std::to_string(destinationPort);
    if (ep.SetProperties(settings.c_str()) != 0)
        return;
    ep.Configuration().SetSenderKeyInterval(kPreviewKeyInterval);
    ep.RunJoviraVideoSender();
}

int CORV_MediaCommands::audioMute(unsigned, std::string& value)
{
    // The value is a mute flag, so it is inverted into s_send_audio. startConferenceSenders copies
    // that property back into its settings, so a mute survives a restart of the senders.
    m_engine.EndPoint()->SetProperties(On(value) ? "s_send_audio=0" : "s_send_audio=1");
    return 0;
}

// ------------------------------------------------------------ session recorder

int CORV_MediaCommands::sessionFileName(unsigned, std::string& value)
{
    m_engine.EndPoint()->SetSessionFileName(value.c_str());
    return 0;
}

int CORV_MediaCommands::sessionRecorder(unsigned, std::string& value)
{
    const auto ep = m_engine.EndPoint();
    // Only the value 1 starts recording; 0, 2 or any other number stops it.
    const bool done =
        ORV_ReadInt(value) == 1 ? ep->StartSessionRecorder() : ep->StopSessionRecorder();
    return done ? 0 : -2;
}

// ------------------------------------------------------------------ registration

namespace {
// Set once the layer exists: the engine's own tear-down stops its threads
// without creating it.
std::atomic<CORV_MediaCommands*> g_commands{nullptr};
} // namespace

CORV_MediaCommands& ORV_GetMediaCommands()
{
    // The initialiser runs once even when several threads arrive together, and the pointer is
    // published only after construction has finished. The object is never deleted, which keeps the
    // pointer captured by the adopt deleters valid.
    static auto* commands = [] {
        auto* created = new CORV_MediaCommands(CORV_JoviraEngine::Instance());
        g_commands.store(created);
        return created;
    }();
    return *commands;
}

void ORV_RegisterMediaCommands()
{
    // The hooks fetch the layer when they are called, so registering creates neither the layer nor
    // the engine behind it.
    auto& factories = ORV_GetEngineFactories();
    factories.endPoint = [] { return std::make_shared<CORV_JVEndPoint>(); };
    factories.mediaCommand = [](unsigned id, std::string& value) {
        return ORV_GetMediaCommands().Command(id, value);
    };
    factories.mediaRead = [](unsigned id, const std::string& value, char* buffer,
                             unsigned length) {
        return ORV_GetMediaCommands().Read(id, value, buffer, length);
    };
    factories.outputVideoImage = [](unsigned channel, unsigned char* buffer, unsigned length) {
        return ORV_GetMediaCommands().GetOutputVideoImage(channel, buffer, length);
    };
    factories.outputScreenImage = [](unsigned char* buffer, unsigned* length, unsigned* width,
                                     unsigned* height, unsigned* mouseX, unsigned* mouseY) {
        return ORV_GetMediaCommands().GetOutputScreenImage(buffer, length, width, height, mouseX,
                                                           mouseY);
    };
    // Until a real screen capture is registered, the host feeds the screen.
    if (!factories.screen)
        factories.screen = [](std::shared_ptr<CORV_EndPointBase>) {
            // Used only when no screen factory was set before, so a capture registered earlier is
            // kept.
            return std::make_shared<CORV_StandInScreenCapture>();
        };
    factories.mediaQuit = [] {
        if (auto* commands = g_commands.load())
            commands->StopRenderThreads();
    };
}
