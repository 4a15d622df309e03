// The reads of ORV_AVC_GetProperties that the media command layer answers.
#include "ORV_MediaCommandHelpers.h"

#include <algorithm>
#include <climits>
#include <sstream>
#include <tuple>

using namespace orv_media_commands;

namespace {

// Default stream formatting keeps up to six significant digits and drops trailing zeros: 0.5 gives
// "0.5", where std::to_string would give "0.500000".
std::string FloatText(float f)
{
    std::ostringstream stream;
    stream << f;
    return stream.str();
}

} // namespace

// Has the end point write the sender's picture straight into the caller's buffer. Unlike the other
// reads it does not go through WriteAnswer, since the answer is binary.
int CORV_MediaCommands::readSenderSnapshot(unsigned, const std::string&, char* buffer,
                                           unsigned length)
{
    // With video muted or an audio-only session the end point is not asked at all, and the caller
    // gets the same -2 as for a missing picture.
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

// Answers one audio figure of the end point as decimal text. An id without its own case gets the
// audio frame length in milliseconds.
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

// Answers packet counts in two styles. The pair read gives both numbers at once, while the
// lost-only read gives the lost count and saves the total for the total read that follows. With 5
// of 200 video packets lost, id 16 answers "5/200"; id 17 answers "5" and saves 200, id 18 then
// answers "200", and a second id 18 answers "0".
int CORV_MediaCommands::readPacketLoss(unsigned id, const std::string& value, char* buffer,
                                       unsigned length)
{
    // Per medium: the two-number read, the lost-only read, the total read.
    struct Medium {
        unsigned pair, lost, total;
        const char* lostText;
        const char* totalText;
        // Names the settings field that carries the total from the lost-only read to the total
        // read, one per medium, so that reads of different media do not disturb each other.
        unsigned S::*saved;
    };
    // The rows stand in ascending id order, and the choice of m below depends on that order.
    static constexpr Medium kMedia[] = {
        {16, 17, 18, "JV_P_R_VIDEO_PCKLOST", "JV_P_R_VIDEO_TOT_PACKETS", &S::lastVideoTotal},
        {19, 20, 21, "JV_P_R_AUDIO_PCKLOST", "JV_P_R_AUDIO_TOT_PACKETS", &S::lastAudioTotal},
        {27, 28, 29, "JV_P_RL_VIDEO_PCKLOST", "JV_P_RL_VIDEO_TOT_PACKETS",
         &S::lastReceiverLightTotal},
    };
    // Picks the row by its highest id: 17 falls in the first, 20 in the second, and whatever lies
    // above 21 in the third.
    const Medium& m = id <= 18 ? kMedia[0] : id <= 21 ? kMedia[1] : kMedia[2];
    int c = 0;
    // The total read makes no use of c, yet an unreadable value fails it too, reported under the
    // total's own name.
    if (!ReadInteger(value, c)) {
        m_engine.SendOnErrorEvent(id == m.total ? m.totalText : m.lostText, -1);
        return -1;
    }
    if (id == m.total) {
        // Fetches and zeroes in one settings call, so a saved total is handed out once.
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
        // The receiver-light call takes c as it came. The other two take a zero-based channel with
        // UINT_MAX for all of them, so c = 3 becomes 2 and c = 0 becomes UINT_MAX.
        if (m.pair == 27) {
            ep->GetReceiverLightPacketLost(static_cast<unsigned>(c), &total, &lost);
            // When both counts are zero the last picture is cleared as well; readRLSnapshot
            // answers -2 while a channel's buffer counts as cleared.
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
    // Replaces an earlier total that was not fetched. A c out of range saves 0 here and answers
    // "0".
    m_engine.WithSettings([&m, total](S& s) { s.*m.saved = total; });
    return CORV_JoviraEngine::WriteAnswer(std::to_string(lost), buffer, length);
}

// Writes the last picture of channel 1 to 20 into the caller's buffer. An unreadable channel is
// reported to the host and gives -1; a channel out of range or without a picture gives -2 with no
// event.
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
    // Both settings are read in one call so that they belong to the same state.
    const auto [previewMirror, destination] = m_engine.WithSettings(
        [](S& s) { return std::pair(s.previewMirror, s.senderDestinationPort); });
    const int format = ep->GetPropertyAsInt("r_image_fourcc");
    // Mirrors only when the channel listens on the port the sender sends to, the preview mirror is
    // on, and the picture format is one of the two listed here.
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

// Like readReceiverSnapshot, but takes the picture from the receiver-light render, whose channels
// count from 1, so c is passed on unchanged.
int CORV_MediaCommands::readRLSnapshot(unsigned, const std::string& value, char* buffer,
                                       unsigned length)
{
    int c = 0;
    if (!ReadInteger(value, c)) {
        m_engine.SendOnErrorEvent("JV_P_RL_SNAPSHOT", -1);
        return -1;
    }
    const auto rl = RLRender();
    // The order matters: the range and the render's existence are checked before IsBufferCleared
    // is called on it.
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

// Answers a name from the stored list without asking the devices again, so it is as recent as the
// last readDeviceCount that filled the list.
int CORV_MediaCommands::readDeviceName(unsigned id, const std::string& value, char* buffer,
                                       unsigned length)
{
    const char* text = id == 45 ? "JV_P_CAMERA_NAME" : id == 48 ? "JV_P_MIC_NAME" : "JV_P_SPEAKER_NAME";
    int i = 0;
    if (!ReadInteger(value, i)) {
        m_engine.SendOnErrorEvent(text, -1);
        return -1;
    }
    // Keeps i inside the fixed names array, which the settings call below indexes before count is
    // looked at.
    if (i < 0 || i >= ORV_DeviceList::kMaxNames) {
        m_engine.SendOnErrorEvent((std::string(text) + " invalid index").c_str(), -1);
        return -1;
    }
    const auto list = DeviceList(id);
    const auto [name, count] =
        m_engine.WithSettings([&](S& s) { return std::pair((s.*list).names[i], (s.*list).count); });
    // A name that does not fit is answered with its size, a positive number, so the caller can
    // tell it from the negative failure codes and bring a larger buffer.
    if (name.size() > length)
        return static_cast<int>(name.size());
    // An index inside the array but past the devices found is no error for the host, just -2.
    if (i >= count)
        return -2;
    return CORV_JoviraEngine::WriteAnswer(name, buffer, length);
}

// Finds the position of the device in use within the stored list. The answer 0 can mean the first
// entry, no device, or a name that is not listed.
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
        // Only the two audio lists take over the name here; for the camera, current stays as it
        // was.
        if (id != 46)
            l.current = current;
        // Searches all slots rather than the first count. Unused slots hold empty names, so an
        // empty current must not match them. The stored index changes only on a hit.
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

// Lists the devices anew and stores names and count, which readDeviceName and readDeviceIndex then
// work from.
int CORV_MediaCommands::readDeviceCount(unsigned id, const std::string&, char* buffer,
                                        unsigned length)
{
    std::string names[ORV_DeviceList::kMaxNames];
    int count = 0;
    // Without a camera object the stored list is kept and -2 returned. The audio device is created
    // on demand instead; if that fails, the list becomes empty and the answer is "0".
    if (id == 47) {
        const auto camera = m_engine.VideoCapture();
        if (!camera)
            return -2;
        count = camera->GetVideoDeviceList(names);
    } else if (const auto device = m_engine.CreateAudioDevice()) {
        count = id == 50 ? device->GetAudioMicDeviceList(names)
                         : device->GetAudioSpeakerDeviceList(names);
    }
    count = std::max(count, 0);
    const auto list = DeviceList(id);
    // Writes every slot, so names from an earlier, longer list do not linger behind the new count.
    m_engine.WithSettings([&](S& s) {
        for (int i = 0; i < ORV_DeviceList::kMaxNames; ++i)
            (s.*list).names[i] = names[i];
        (s.*list).count = count;
    });
    return CORV_JoviraEngine::WriteAnswer(std::to_string(count), buffer, length);
}

// Answers 0 when there is no audio device, and does not create one for the read.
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
