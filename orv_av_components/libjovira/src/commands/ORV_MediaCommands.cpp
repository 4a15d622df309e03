#include "ORV_MediaCommands.h"

#include "JVEndPoint.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <tuple>

namespace {

using S = ORV_CommandSettings;

constexpr int kNoFormat = 20;
constexpr int kDefaultFormat = 11;
// Between stopping a device and starting it with a new index.
constexpr auto kDeviceRestartPause = std::chrono::milliseconds(100);
// The preview sender's rate and key-frame interval.
constexpr int kPreviewBitrate = 64;
constexpr int kPreviewKeyInterval = 1;
// The preview sender's "s_image_fps": the period with the top bit set.
constexpr uint32_t kPeriodFlag = 0x80000000u;

bool On(const std::string& value) { return ORV_ReadInt(value) != 0; }

bool ReadChannelPair(std::string value, int& channel, int& enable)
{
    return CORV_Properties::Get2IntFromVal(value, channel, enable) && channel >= 1 &&
           channel <= static_cast<int>(CORV_MediaCommands::kChannels);
}

bool ReadInteger(const std::string& value, int& n)
{
    std::string copy = value;
    return CORV_Properties::GetIntFromVal(copy, n);
}

std::string FloatText(float f)
{
    std::ostringstream stream;
    stream << f;
    return stream.str();
}

int Int(CORV_EndPointBase& ep, const std::string& key) { return ep.GetPropertyAsInt(key.c_str()); }

// The device list of a device command or read.
ORV_DeviceList S::*DeviceList(unsigned id)
{
    switch (id) {
    case 45: case 46: case 47: return &S::cameras;
    case 48: case 49: case 50: return &S::mics;
    default: return &S::speakers;
    }
}

} // namespace

// ------------------------------------------------------------------ the table

const std::vector<CORV_MediaCommands::Row>& CORV_MediaCommands::Rows()
{
    using M = CORV_MediaCommands;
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
        // Screen sharing, remote control, DataCast, movie and session player:
        // not served by this layer.
        {30, &M::notAvailable, nullptr},
        {31, &M::notAvailable, nullptr},
        {32, &M::notAvailable, nullptr},
        {33, &M::notAvailable, nullptr},
        {34, &M::notAvailable, nullptr},
        {35, &M::notAvailable, nullptr},
        {36, &M::notAvailable, nullptr},
        {37, &M::notAvailable, nullptr},
        {38, &M::notAvailable, nullptr},
        {39, nullptr, &M::readUnavailable},
        {40, nullptr, &M::readUnavailable},
        {64, nullptr, &M::readUnavailable},
        {65, nullptr, &M::readUnavailable},
        {66, nullptr, &M::readUnavailable},
        {67, nullptr, &M::readUnavailable},
        {127, &M::notAvailable, nullptr},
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
    for (const Row& row : Rows())
        if (row.id == id)
            return &row;
    return nullptr;
}

// ------------------------------------------------------------------ life cycle

CORV_MediaCommands::CORV_MediaCommands(CORV_JoviraEngine& engine) : m_engine(engine) {}

CORV_MediaCommands::~CORV_MediaCommands() { StopRenderThreads(); }

int CORV_MediaCommands::Command(unsigned id, std::string& value)
{
    reapRetired();
    const Row* row = find(id);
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

void CORV_MediaCommands::reapRetired()
{
    std::vector<std::unique_ptr<CORV_MediaThread>> joinable;
    {
        std::lock_guard lock(m_retiredLock);
        for (auto it = m_retired.begin(); it != m_retired.end();) {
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
    setRLRender(nullptr);
    for (unsigned k = 0; k < kChannels; ++k)
        setVideoRender(k, nullptr);
    reapRetired();
}

int CORV_MediaCommands::GetOutputVideoImage(unsigned channel, unsigned char* buffer,
                                            unsigned length)
{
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
    ep->StopJoviraVideoReceiver(k);
    ep->StopJoviraAudioReceiver(k);
    if (e != 0) {
        const bool first = m_engine.WithSettings([](S& s) { return !s.receiversInitialised; });
        if (first) {
            m_engine.CreateAudioDevice();
            ep->Init();
            m_engine.WithSettings([](S& s) { s.receiversInitialised = true; });
            m_engine.QueueLog("initReceivers done", 2);
        }
        if (receiveAudio) {
            if (ep->GetPropertyAsInt("conference_audio_channels") == 1)
                ep->RunJoviraAudioReceiver(k);
            else
                m_engine.SendOnErrorEvent(
                    "Audio Receiver : More than 1 audio channel not supported.", -1);
        }
        if (!receiveVideo)
            return 0;
        ep->RunJoviraVideoReceiver(k);
    }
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
    ep->Init();
    if (ep->GetPropertyAsInt("rl_image_fourcc") == kNoFormat)
        ep->SetProperties(("rl_image_fourcc=" + std::to_string(kDefaultFormat)).c_str());
    ep->StopJoviraVideoReceiverLight(static_cast<unsigned>(c - 1));
    if (e != 0) {
        ep->RunJoviraVideoReceiverLight(static_cast<unsigned>(c - 1));
        if (!RLRender())
            setRLRender(adopt(new CORV_VideoRLRenderThread(ep, &m_engine.videoRLRender)));
    }
    return 0;
}

int CORV_MediaCommands::startReceivers(unsigned, std::string& value)
{
    const auto ep = m_engine.EndPoint();
    std::array<std::shared_ptr<CORV_VideoRenderThread>, kChannels> threads;
    for (unsigned k = 0; k < kChannels; ++k)
        threads[k] = VideoRender(k);
    const auto rl = RLRender();
    for (unsigned k = 0; k < kChannels; ++k) {
        if (!threads[k])
            continue;
        ep->StopJoviraVideoReceiver(k);
        threads[k]->Stop();
    }
    if (rl)
        rl->Stop();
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
    const std::string given = value;
    int c = 0;
    int e = 0;
    if (!CORV_Properties::Get2IntFromVal(value, c, e) || c < 0 || e < 0) {
        m_engine.SendOnErrorEvent(
            ("Invalid property(JV_P_S_ENABLE) jv_enable_sender, params : " + given).c_str(), -1);
        return -1;
    }
    const auto ep = m_engine.EndPoint();
    if (e != 0) {
        const int port =
            Int(*ep, (c != 0 ? "r_local_port " : "rl_local_port ") + std::to_string(e));
        if (port == -1)
            return -1;
        m_engine.WithSettings([port](S& s) { s.senderDestinationPort = port; });
        setSelfViewPort(static_cast<unsigned>(port));
    }
    const auto [playerRunning, audioOnly, destination] = m_engine.WithSettings([](S& s) {
        return std::tuple(s.sessionPlayerRunning, s.audioOnly, s.senderDestinationPort);
    });
    if (playerRunning)
        return 0;
    ep->Init();
    ep->StopJoviraSenders();
    const unsigned port = static_cast<unsigned>(destination);
    if (c != 0)
        startConferenceSenders(*ep, port, audioOnly);
    else if (!audioOnly && e != 0)
        startPreviewSender(*ep, port);
    return 0;
}

void CORV_MediaCommands::startConferenceSenders(CORV_EndPointBase& ep, unsigned destinationPort,
                                                bool audioOnly)
{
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
    const bool done =
        ORV_ReadInt(value) == 1 ? ep->StartSessionRecorder() : ep->StopSessionRecorder();
    return done ? 0 : -2;
}

// --------------------------------------------------------------------- devices

int CORV_MediaCommands::StartVideoCapture()
{
    const auto [skip, count, index, name, mute, mirror] = m_engine.WithSettings([](S& s) {
        const bool inRange = s.cameras.index >= 0 && s.cameras.index < s.cameras.count;
        if (inRange)
            s.cameras.current = s.cameras.names[s.cameras.index];
        return std::tuple(s.sessionPlayerRunning || s.audioOnly, s.cameras.count,
                          s.cameras.index, s.cameras.current, s.videoMute, s.previewMirror);
    });
    if (skip)
        return 0;
    if (count == 0 || index < 0 || index >= count)
        return -2;
    m_engine.QueueLog(("Starting video device(" + std::to_string(index) + ") : " + name).c_str(), 2);
    const auto camera = m_engine.VideoCapture();
    if (!camera || !camera->Start(static_cast<unsigned>(index))) {
        m_engine.QueueLog("Starting video capture error.", 5);
        return -2;
    }
    camera->SetMute(mute);
    camera->SetMirror(mirror);
    return 0;
}

int CORV_MediaCommands::StartAudioCapture()
{
    const auto device = m_engine.CreateAudioDevice();
    if (!device)
        return kNoAudioDevice;
    const bool playerRunning = m_engine.WithSettings([](S& s) { return s.sessionPlayerRunning; });
    if (playerRunning || device->IsCaptureStarted())
        return 0;
    auto [index, name, agc, micMute] = m_engine.WithSettings([](S& s) {
        if (s.mics.index < 0 || s.mics.index >= s.mics.count)
            s.mics.index = 0;
        return std::tuple(s.mics.index, s.mics.names[s.mics.index], s.agc, s.micMute);
    });
    if (name.empty())
        name = device->GetMicDeviceName();
    m_engine.WithSettings([&name = name](S& s) { s.mics.current = name; });
    const int aec = m_engine.EndPoint()->GetPropertyAsInt("enable_aec");
    device->SetAECType(static_cast<unsigned>(aec));
    m_engine.QueueLog(("Starting audio Capture device(" + std::to_string(index) + ") : " + name +
                       ", AEC : " + std::to_string(aec))
                          .c_str(),
                      2);
    device->SetAECType(1);
    device->SetAGC(agc);
    if (!device->StartCapture(name)) {
        m_engine.QueueLog(("Start capture audio error: " + device->GetLastError()).c_str(), 5);
        return -2;
    }
    device->SetMicMute(micMute);
    if (const auto watchdog = m_engine.AudioWatchdog())
        watchdog->Run();
    return 0;
}

int CORV_MediaCommands::StartAudioRender()
{
    const auto device = m_engine.CreateAudioDevice();
    if (!device)
        return kNoAudioDevice;
    if (device->IsRenderStarted())
        return 0;
    device->SetAudioRenderEvents(m_engine.audioRender.load());
    auto [index, name, agc, playerRunning] = m_engine.WithSettings([](S& s) {
        if (s.speakers.index < 0 || s.speakers.index >= s.speakers.count)
            s.speakers.index = 0;
        return std::tuple(s.speakers.index, s.speakers.names[s.speakers.index], s.agc,
                          s.sessionPlayerRunning);
    });
    if (name.empty())
        name = device->GetSpeakerDeviceName();
    m_engine.WithSettings([&name = name](S& s) { s.speakers.current = name; });
    const int aec = m_engine.EndPoint()->GetPropertyAsInt("enable_aec");
    device->SetAECType(static_cast<unsigned>(aec));
    m_engine.QueueLog(("Starting audio speaker device(" + std::to_string(index) + ") : " + name +
                       ", AEC : " + std::to_string(aec))
                          .c_str(),
                      2);
    device->SetAECType(1);
    if (playerRunning)
        device->SetAECType(2);
    device->SetAGC(agc);
    if (!device->StartRender(name)) {
        m_engine.QueueLog(("Start render audio error: " + device->GetLastError()).c_str(), 5);
        return -2;
    }
    if (const auto watchdog = m_engine.AudioWatchdog())
        watchdog->Run();
    return 0;
}

int CORV_MediaCommands::selectDevice(unsigned id, std::string& value)
{
    const int n = ORV_ReadInt(value);
    const auto list = DeviceList(id);
    const bool valid = m_engine.WithSettings([&](S& s) {
        if (n < 0 || n >= (s.*list).count)
            return false;
        (s.*list).index = n;
        return true;
    });
    if (!valid)
        return -1;
    const auto device = m_engine.AudioDevice();
    switch (id) {
    case 46:
        if (const auto camera = m_engine.VideoCapture())
            camera->Stop();
        break;
    case 49:
        if (device)
            device->StopCapture();
        break;
    default:
        if (device)
            device->StopRender();
        break;
    }
    std::this_thread::sleep_for(kDeviceRestartPause);
    return id == 46 ? StartVideoCapture() : id == 49 ? StartAudioCapture() : StartAudioRender();
}

int CORV_MediaCommands::startDevice(unsigned id, std::string& value)
{
    const bool on = On(value);
    if (id == 60) {
        if (const auto camera = m_engine.VideoCapture())
            camera->Stop();
        return on ? StartVideoCapture() : 0;
    }
    const auto device = m_engine.AudioDevice();
    if (id == 61) {
        if (device)
            device->StopCapture();
        return on ? StartAudioCapture() : 0;
    }
    if (device)
        device->StopRender();
    return on ? StartAudioRender() : 0;
}

int CORV_MediaCommands::volume(unsigned id, std::string& value)
{
    const char* text = value.c_str();
    char* end = nullptr;
    const float level = std::strtof(text, &end);
    if (end == text)
        return -1;
    if (const auto device = m_engine.AudioDevice()) {
        if (id == 51)
            device->SetMicVolume(level);
        else
            device->SetSpeakerVolume(level);
    }
    return 0;
}

int CORV_MediaCommands::speakerMute(unsigned, std::string& value)
{
    if (const auto device = m_engine.AudioDevice())
        device->SetSpeakerMute(On(value));
    return 0;
}

// ----------------------------------------------------------------------- reads

int CORV_MediaCommands::readSenderSnapshot(unsigned, const std::string&, char* buffer,
                                           unsigned length)
{
    const bool none = m_engine.WithSettings([](S& s) { return s.videoMute || s.audioOnly; });
    if (none)
        return -2;
    const int n = m_engine.EndPoint()->GetSenderSnapshot(reinterpret_cast<unsigned char*>(buffer),
                                                         static_cast<int>(length));
    if (n <= 0 || static_cast<unsigned>(n) > length)
        return -2;
    buffer[n] = '\0';
    return 0;
}

int CORV_MediaCommands::readFigure(unsigned id, const std::string&, char* buffer, unsigned length)
{
    CORV_EndPointBase& ep = *m_engine.EndPoint();
    int n = 0;
    switch (id) {
    case 13: n = ep.GetInputAudioSampleRate(); break;
    case 14: n = ep.GetInputAudioSamples(); break;
    case 23: n = ep.GetOutputAudioSampleRate(); break;
    case 24: n = ep.GetOutputAudioSamples(); break;
    default: n = ep.GetAudioFrameInMilliseconds(); break;
    }
    return CORV_JoviraEngine::WriteAnswer(std::to_string(n), buffer, length);
}

int CORV_MediaCommands::readPacketLoss(unsigned id, const std::string& value, char* buffer,
                                       unsigned length)
{
    // Per medium: the two-number read, the lost-only read, the total read.
    struct Medium {
        unsigned pair, lost, total;
        const char* lostText;
        const char* totalText;
        unsigned S::*saved;
    };
    static constexpr Medium kMedia[] = {
        {16, 17, 18, "JV_P_R_VIDEO_PCKLOST", "JV_P_R_VIDEO_TOT_PACKETS", &S::lastVideoTotal},
        {19, 20, 21, "JV_P_R_AUDIO_PCKLOST", "JV_P_R_AUDIO_TOT_PACKETS", &S::lastAudioTotal},
        {27, 28, 29, "JV_P_RL_VIDEO_PCKLOST", "JV_P_RL_VIDEO_TOT_PACKETS",
         &S::lastReceiverLightTotal},
    };
    const Medium& m = id <= 18 ? kMedia[0] : id <= 21 ? kMedia[1] : kMedia[2];
    int c = 0;
    if (!ReadInteger(value, c)) {
        m_engine.SendOnErrorEvent(id == m.total ? m.totalText : m.lostText, -1);
        return -1;
    }
    if (id == m.total) {
        const unsigned total = m_engine.WithSettings([&m](S& s) {
            const unsigned saved = s.*m.saved;
            s.*m.saved = 0;
            return saved;
        });
        return CORV_JoviraEngine::WriteAnswer(std::to_string(total), buffer, length);
    }
    // c = 0 counts every channel, c = 1 to 20 its channel; others count none.
    unsigned total = 0;
    unsigned lost = 0;
    const auto ep = m_engine.EndPoint();
    if (c >= 0 && c <= static_cast<int>(kChannels)) {
        if (m.pair == 27) {
            ep->GetReceiverLightPacketLost(static_cast<unsigned>(c), &total, &lost);
            if (total == 0 && lost == 0)
                if (const auto rl = RLRender())
                    rl->ClearBuffer(c);
        } else {
            const unsigned channel = c == 0 ? UINT_MAX : static_cast<unsigned>(c - 1);
            if (m.pair == 16)
                ep->GetVideoPacketLost(channel, &total, &lost);
            else
                ep->GetAudioPacketLost(channel, &total, &lost);
        }
    }
    if (id == m.pair)
        return CORV_JoviraEngine::WriteAnswer(std::to_string(lost) + "/" + std::to_string(total),
                                              buffer, length);
    m_engine.WithSettings([&m, total](S& s) { s.*m.saved = total; });
    return CORV_JoviraEngine::WriteAnswer(std::to_string(lost), buffer, length);
}

int CORV_MediaCommands::readReceiverSnapshot(unsigned, const std::string& value, char* buffer,
                                             unsigned length)
{
    int c = 0;
    if (!ReadInteger(value, c)) {
        m_engine.SendOnErrorEvent("JV_P_R_SNAPSHOT", -1);
        return -1;
    }
    if (c < 1 || c > static_cast<int>(kChannels))
        return -2;
    const auto ep = m_engine.EndPoint();
    const auto [previewMirror, destination] = m_engine.WithSettings(
        [](S& s) { return std::pair(s.previewMirror, s.senderDestinationPort); });
    const int format = ep->GetPropertyAsInt("r_image_fourcc");
    const bool mirror = previewMirror &&
                        Int(*ep, "r_local_port " + std::to_string(c)) == destination &&
                        (format == 11 || format == 13);
    const int n = ep->GetReceiverSnapshot(static_cast<unsigned>(c - 1),
                                          reinterpret_cast<unsigned char*>(buffer),
                                          static_cast<int>(length), mirror);
    if (n <= 0 || static_cast<unsigned>(n) > length)
        return -2;
    buffer[n] = '\0';
    return 0;
}

int CORV_MediaCommands::readRLSnapshot(unsigned, const std::string& value, char* buffer,
                                       unsigned length)
{
    int c = 0;
    if (!ReadInteger(value, c)) {
        m_engine.SendOnErrorEvent("JV_P_RL_SNAPSHOT", -1);
        return -1;
    }
    const auto rl = RLRender();
    if (c < 1 || c > static_cast<int>(kChannels) || !rl || rl->IsBufferCleared(c))
        return -2;
    const int n = rl->GetSnapshot(static_cast<unsigned>(c),
                                  reinterpret_cast<unsigned char*>(buffer),
                                  static_cast<int>(length));
    if (n <= 0 || static_cast<unsigned>(n) > length)
        return -2;
    buffer[n] = '\0';
    return 0;
}

int CORV_MediaCommands::readDeviceName(unsigned id, const std::string& value, char* buffer,
                                       unsigned length)
{
    const char* text = id == 45 ? "JV_P_CAMERA_NAME" : id == 48 ? "JV_P_MIC_NAME" : "JV_P_SPEAKER_NAME";
    int i = 0;
    if (!ReadInteger(value, i)) {
        m_engine.SendOnErrorEvent(text, -1);
        return -1;
    }
    if (i < 0 || i >= ORV_DeviceList::kMaxNames) {
        m_engine.SendOnErrorEvent((std::string(text) + " invalid index").c_str(), -1);
        return -1;
    }
    const auto list = DeviceList(id);
    const auto [name, count] =
        m_engine.WithSettings([&](S& s) { return std::pair((s.*list).names[i], (s.*list).count); });
    if (name.size() > length)
        return static_cast<int>(name.size());
    if (i >= count)
        return -2;
    return CORV_JoviraEngine::WriteAnswer(name, buffer, length);
}

int CORV_MediaCommands::readDeviceIndex(unsigned id, const std::string&, char* buffer,
                                        unsigned length)
{
    std::string current;
    bool known = false;
    if (id == 46) {
        if (const auto camera = m_engine.VideoCapture()) {
            current = camera->GetDeviceName();
            known = true;
        }
    } else if (const auto device = m_engine.AudioDevice()) {
        current = id == 49 ? device->GetMicDeviceName() : device->GetSpeakerDeviceName();
        known = true;
    }
    const auto list = DeviceList(id);
    const int index = m_engine.WithSettings([&](S& s) {
        ORV_DeviceList& l = s.*list;
        if (!known)
            return 0;
        if (id != 46)
            l.current = current;
        for (int i = 0; i < ORV_DeviceList::kMaxNames; ++i) {
            if (!current.empty() && l.names[i] == current) {
                l.index = i;
                return i;
            }
        }
        return 0;
    });
    return CORV_JoviraEngine::WriteAnswer(std::to_string(index), buffer, length);
}

int CORV_MediaCommands::readDeviceCount(unsigned id, const std::string&, char* buffer,
                                        unsigned length)
{
    std::string names[ORV_DeviceList::kMaxNames];
    int count = 0;
    if (id == 47) {
        const auto camera = m_engine.VideoCapture();
        if (!camera)
            return -2;
        count = camera->GetVideoDeviceList(names);
    } else if (const auto device = m_engine.CreateAudioDevice()) {
        count = id == 50 ? device->GetAudioMicDeviceList(names)
                         : device->GetAudioSpeakerDeviceList(names);
    }
    count = std::clamp(count, 0, ORV_DeviceList::kMaxNames);
    const auto list = DeviceList(id);
    m_engine.WithSettings([&](S& s) {
        for (int i = 0; i < ORV_DeviceList::kMaxNames; ++i)
            (s.*list).names[i] = names[i];
        (s.*list).count = count;
    });
    return CORV_JoviraEngine::WriteAnswer(std::to_string(count), buffer, length);
}

int CORV_MediaCommands::readVolume(unsigned id, const std::string&, char* buffer, unsigned length)
{
    float level = 0;
    if (const auto device = m_engine.AudioDevice())
        level = id == 51 ? device->GetMicVolume() : device->GetSpeakerVolume();
    return CORV_JoviraEngine::WriteAnswer(FloatText(level), buffer, length);
}

int CORV_MediaCommands::readMicLevel(unsigned, const std::string&, char* buffer, unsigned length)
{
    const auto device = m_engine.AudioDevice();
    return CORV_JoviraEngine::WriteAnswer(std::to_string(device ? device->GetMicLevel() : 0),
                                          buffer, length);
}

// ------------------------------------------------------------------ registration

namespace {
// Set once the layer exists: the engine's own tear-down stops its threads
// without creating it.
std::atomic<CORV_MediaCommands*> g_commands{nullptr};
} // namespace

CORV_MediaCommands& ORV_GetMediaCommands()
{
    static auto* commands = [] {
        auto* created = new CORV_MediaCommands(CORV_JoviraEngine::Instance());
        g_commands.store(created);
        return created;
    }();
    return *commands;
}

void ORV_RegisterMediaCommands()
{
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
    factories.mediaQuit = [] {
        if (auto* commands = g_commands.load())
            commands->StopRenderThreads();
    };
}
