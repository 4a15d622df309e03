// The "save" operation: a recording into a plain video file. Every video
// packet of the recording, whatever its port, goes through one reassembly
// buffer (the job's channel setting) and one decoder; each decoded picture is
// written as it is, at the conference's picture size and frame rate, in the
// frame of its time; the audio packets of the channels are decoded and
// written beside it without mixing.
#include "ORV_Convert.h"

#include "ORV_Codecs.h"
#include "ORV_ConvertPieces.h"

#include <memory>

namespace {

class CORV_SaveChannelJob : public CORV_ConversionJob {
public:
    CORV_SaveChannelJob(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                        const ORV_SessionToolRange& range)
        : CORV_ConversionJob(tool, settings, range), channel(settings.channel) {}

private:
    using PortKind = CORV_RtpReassembly::PortKind;

    void checkSettings() override;
    void conferenceMessage(const ORV_IVCPacket& record) override;
    void openOutput();
    void tunnelPacket(const ORV_IVCPacket& record) override;
    void flush() override;
    const char* noPictureText() const override { return "No video written: the recording holds no picture."; }

    const int channel;
    CORV_ChannelVideo video;
};

// The reassembly has a buffer per conference channel and the screen.
void CORV_SaveChannelJob::checkSettings() {
    if (channel < 0 || channel >= CORV_RtpReassembly::kBuffers)
        ORV_THROW(exc_SessionTool, "Channel index error: 0 to 20.");
}

// Only the messages up to the media configuration are decoded.
void CORV_SaveChannelJob::conferenceMessage(const ORV_IVCPacket& record) {
    if (!tool.configured())
        tool.takeConferenceMessage(payload, static_cast<int>(record.length));
}

// The output, at the first tunnel packet after the media configuration: the
// single-picture layout at the conference's picture size, which shows the
// decoded picture as it is.
void CORV_SaveChannelJob::openOutput() {
    const ORV_ConferenceSettings& conf = tool.conferenceData().conference();
    composer = std::make_unique<CORV_Composer>(
        ORV_ConversionSettings(conf, settings.destinationFile, kLayoutSingleVideo));
    if (composer->HasVideo()) {
        video.Open(conf, "Opening video codec orv.");
        video.ShowIn(composer->Layout().channels[0]);
    }
    audio.Open(*composer, conf, end);
}

void CORV_SaveChannelJob::tunnelPacket(const ORV_IVCPacket& record) {
    if (!composer)
        openOutput();
    const int64_t time = record.time;
    if (time < start || time > end)
        return;
    recording.printProgress(source, start, end, time);
    composer->NoteRecordTime(time);
    RTPHeaderData packet;
    if (RTPConnection::GetRTPData(reinterpret_cast<const unsigned char*>(payload), record.length, packet) != 0)
        return;
    const CORV_RtpReassembly::PortRoute route = rtp.routeOfPort(record.value);
    composer->Advance(clock.Place(time, route, packet));

    if (video.IsOpen() && ORV_IsVideoPayloadType(packet.payloadType)) {
        const CORV_ChannelVideo::Result r = video.Receive(rtp, channel, packet);
        if (r == CORV_ChannelVideo::Result::Failed)
            return;
        if (r == CORV_ChannelVideo::Result::Decoded)
            composer->NewPicture(0, time);
    }
    // Audio of the conference channels only: never the screen's port.
    if (ORV_IsAudioPayloadType(packet.payloadType) && route.kind == PortKind::Channel)
        audio.Write(record.time, packet, static_cast<unsigned>(route.buffer), false);
}

// Packets still held back for reordering are the stream's last pictures.
void CORV_SaveChannelJob::flush() {
    if (!video.IsOpen())
        return;
    for (CORV_ChannelVideo::Result r; (r = video.Flush(rtp, channel)) != CORV_ChannelVideo::Result::Empty;)
        if (r == CORV_ChannelVideo::Result::Decoded)
            composer->NewPicture(0, composer->Layout().channels[0].lastImageTime);
}

}  // namespace

void ORV_SaveChannel(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                     const ORV_SessionToolRange& range) {
    CORV_SaveChannelJob(tool, settings, range).Run();
}
