// The "convert" operation: a recording read from start to end into one video
// file of the participants' pictures and the shared screen composed in a
// layout, with names and watermarks, and the mixed audio of every channel.
#include "ORV_Convert.h"

#include "ImageManager.h"
#include "ORV_Codecs.h"
#include "ORV_ConvertPieces.h"
#include "ScreenSharingPacket.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

void ORV_ApplyParticipantText(const std::string& text, CORV_Layout& layout) {
    layout.names.clear();
    layout.watermarks.clear();
    layout.screenOwner.clear();
    layout.conferenceWatermark.clear();
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('?', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(begin, end - begin);
        begin = end + 1;
        static const std::string kParticipant = "participant_", kOwner = "screenshare_owner_name=",
                                 kConference = "conference_watermark=";
        if (item.rfind(kParticipant, 0) == 0) {
            std::map<int, std::string>* target = &layout.watermarks;
            size_t marker = item.find("_watermark=");
            size_t markerLength = 11;
            if (marker == std::string::npos) {
                target = &layout.names;
                marker = item.find("_name=");
                markerLength = 6;
            }
            if (marker == std::string::npos || marker < kParticipant.size())
                continue;
            const int number = std::atoi(item.substr(kParticipant.size(), marker - kParticipant.size()).c_str());
            const std::string value = item.substr(marker + markerLength);
            if (number >= 1 && number <= CORV_Layout::kChannels && !value.empty())
                (*target)[number - 1] = value;
        } else if (item.rfind(kOwner, 0) == 0) {
            layout.screenOwner = item.substr(kOwner.size());
        } else if (item.rfind(kConference, 0) == 0) {
            layout.conferenceWatermark = item.substr(kConference.size());
        }
    }
}

namespace {

// The composed meeting: every conference message to libjvmp, every channel's
// and the screen's pictures into the layout, the channels' audio mixed.
class CORV_ConvertJob : public CORV_ConversionJob {
public:
    CORV_ConvertJob(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                    const ORV_SessionToolRange& range)
        : CORV_ConversionJob(tool, settings, range), layout(static_cast<unsigned>(settings.layout)) {}

private:
    using PortKind = CORV_RtpReassembly::PortKind;
    using PortRoute = CORV_RtpReassembly::PortRoute;
    // What a video record gave.
    enum class Picture { Skip, None, Taken };

    void conferenceMessage(const ORV_IVCPacket& record) override;
    void openComposer();
    void tunnelPacket(const ORV_IVCPacket& record) override;
    bool acceptsPort(const PortRoute& route) const;
    Picture videoPacket(const PortRoute& route, const RTPHeaderData& packet, int64_t time);
    Picture channelVideo(int k, const RTPHeaderData& packet);
    Picture screenVideo(const RTPHeaderData& packet, int64_t time);
    void flush() override;
    const char* noPictureText() const override {
        return "No video written: the recording holds no picture for this layout.";
    }

    const unsigned layout;
    CORV_ChannelVideo channels[CORV_Layout::kChannels];
    CORV_ScreenSharingPacket screenPacket;
    std::unique_ptr<CORV_ImageManager> screenManager;
    int64_t lastScreenTime = 0;
    std::string participants;
    bool haveParticipants = false;
};

// Every conference message goes to libjvmp; the names and watermarks follow
// the participant text of that moment.
void CORV_ConvertJob::conferenceMessage(const ORV_IVCPacket& record) {
    tool.takeConferenceMessage(payload, static_cast<int>(record.length));
    haveParticipants = tool.conferenceData().getParticipantConfiguration(participants);
    if (composer && haveParticipants)
        ORV_ApplyParticipantText(participants, composer->Layout());
}

// The output, at the first tunnel packet after the media configuration.
void CORV_ConvertJob::openComposer() {
    const ORV_ConferenceSettings& conf = tool.conferenceData().conference();
    composer = std::make_unique<CORV_Composer>(ORV_ConversionSettings(conf, settings.destinationFile, layout));
    if (haveParticipants)
        ORV_ApplyParticipantText(participants, composer->Layout());
    audio.Open(*composer, conf, end);
    screenPacket.Init(kConversionFrameCapacity);
}

// Channel ports, the ports beyond them and the shared screen; the second
// screen only for the desktop layout, which shows nothing else.
bool CORV_ConvertJob::acceptsPort(const PortRoute& route) const {
    switch (route.kind) {
    case PortKind::Channel:
    case PortKind::BeyondChannels:
    case PortKind::Screen:
        return true;
    case PortKind::SecondScreen:
        return layout == kLayoutScreenDesktop;
    case PortKind::None:
        break;
    }
    return false;
}

void CORV_ConvertJob::tunnelPacket(const ORV_IVCPacket& record) {
    if (!composer)
        openComposer();
    if (static_cast<long long>(record.time) < start || static_cast<long long>(record.time) > end)
        return;
    const int64_t time = record.time;
    recording.printProgress(source, start, end, time);
    composer->NoteRecordTime(time);

    const PortRoute route = rtp.routeOfPort(record.value);
    if (!acceptsPort(route))
        return;
    RTPHeaderData packet;
    if (RTPConnection::GetRTPData(reinterpret_cast<const unsigned char*>(payload), record.length, packet) != 0)
        return;
    composer->Advance(clock.Place(time, route, packet));
    // Pictures leave the layout by the recording's time, also where no
    // picture this layout shows comes any more.
    composer->Expire(time);

    if (composer->HasVideo() && ORV_IsVideoPayloadType(packet.payloadType)) {
        const Picture picture = videoPacket(route, packet, time);
        if (picture == Picture::Skip)
            return;
        if (picture == Picture::Taken)
            composer->NewPicture(route.kind == PortKind::Channel ? route.buffer : CORV_Layout::kScreenItem, time);
    }
    if (ORV_IsAudioPayloadType(packet.payloadType) && route.kind == PortKind::Channel)
        audio.Write(record.time, packet, static_cast<unsigned>(route.buffer), true);
}

// The single-video layout shows the first channel's own port only; the
// desktop layout only the second screen.
CORV_ConvertJob::Picture CORV_ConvertJob::videoPacket(const PortRoute& route, const RTPHeaderData& packet,
                                                      int64_t time) {
    if ((layout == kLayoutSingleVideo && route.offset != CORV_RtpReassembly::kFirstChannelPortOffset) ||
        (layout == kLayoutScreenDesktop) != (route.kind == PortKind::SecondScreen))
        return Picture::Skip;
    switch (route.kind) {
    case PortKind::Channel:
        return channelVideo(route.buffer, packet);
    case PortKind::Screen:
    case PortKind::SecondScreen:
        return screenVideo(packet, time);
    default:
        return Picture::Skip;
    }
}

CORV_ConvertJob::Picture CORV_ConvertJob::channelVideo(int k, const RTPHeaderData& packet) {
    CORV_ChannelVideo& ch = channels[k];
    if (!ch.IsOpen()) {
        ch.Open(tool.conferenceData().conference(), "Opening video decoder orv.");
        ch.ShowIn(composer->Layout().channels[k]);
    }
    switch (ch.Receive(rtp, k, packet)) {
    case CORV_ChannelVideo::Result::Decoded: return Picture::Taken;
    case CORV_ChannelVideo::Result::Failed: return Picture::Skip;
    default: return Picture::None;
    }
}

CORV_ConvertJob::Picture CORV_ConvertJob::screenVideo(const RTPHeaderData& packet, int64_t time) {
    int size = static_cast<int>(screenPacket.capacity);
    if (rtp.receivePacket(CORV_RtpReassembly::kScreenBuffer, packet, screenPacket.data, &size) !=
        CORV_RtpReassembly::kFrameComplete)
        return Picture::None;
    screenPacket.length = static_cast<uint32_t>(size);
    screenPacket.ReadHeader();
    if (size < static_cast<int>(CORV_ScreenSharingPacket::kHeaderSize) || !screenPacket.Validate())
        return Picture::Skip;
    const ORV_ConferenceSettings& conf = tool.conferenceData().conference();
    ORV_BITMAPINFOHEADER info;
    unsigned block = 0;
    screenPacket.GetInfo(info, block);
    if (!screenManager)
        screenManager = std::make_unique<CORV_ImageManager>(100, 100);
    screenManager->SetVideoCodec(info.type);
    screenManager->frameRate = static_cast<unsigned>(conf.imageFps);
    // Block-coded screens come back as 32-bit pixels (codec 2 included),
    // frame-coded ones as I420.
    const unsigned format =
        info.type >= 3 ? ORV_IMG_I420 : (info.bitCount == 32 || info.type == 2 ? ORV_IMG_BGRA : ORV_IMG_RGB332);
    screenManager->SetImageFormat(format);
    if (screenManager->Decode(info, block, screenPacket.data + CORV_ScreenSharingPacket::kHeaderSize,
                              static_cast<unsigned>(size) - CORV_ScreenSharingPacket::kHeaderSize) < 0)
        return Picture::Skip;
    unsigned char* planes[3] = {};
    int strides[3] = {};
    if (!composer->ScreenImage(info.width, info.height, format, planes, strides))
        return Picture::Skip;
    unsigned w = info.width, h = info.height, f = format;
    const bool taken = info.type >= 3 ? screenManager->GetDecodedImage(planes, strides, w, h, f)
                                      : screenManager->GetScreenImage(planes, strides, w, h, f);
    if (!taken)
        return Picture::Skip;
    // The block codecs' screens come at most at the conference frame rate;
    // the first one only sets the clock.
    if (conf.videoCodec <= static_cast<int>(ORV_VC_ORV3)) {
        if (lastScreenTime == 0)
            lastScreenTime = time;
        if (time - lastScreenTime < 1000 / conf.imageFps)
            return Picture::Skip;
    }
    lastScreenTime = time;
    return Picture::Taken;
}

// Packets still held back for reordering belong to the end of their
// channel: delivered in order, they give its last pictures.
void CORV_ConvertJob::flush() {
    if (!composer || !composer->HasVideo())
        return;
    for (int k = 0; k < CORV_Layout::kChannels; ++k) {
        CORV_ChannelVideo& ch = channels[k];
        if (!ch.IsOpen())
            continue;
        for (CORV_ChannelVideo::Result r; (r = ch.Flush(rtp, k)) != CORV_ChannelVideo::Result::Empty;)
            if (r == CORV_ChannelVideo::Result::Decoded)
                composer->NewPicture(k, composer->Layout().channels[k].lastImageTime);
    }
}

}  // namespace

void ORV_ConvertRecording(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                          const ORV_SessionToolRange& range) {
    CORV_ConvertJob(tool, settings, range).Run();
}
