// The "convert" operation: a recording read from start to end into one video
// file of the participants' pictures and the shared screen composed in a
// layout, with names and watermarks, and the mixed audio of every channel.
#include "ORV_Convert.h"

#include "ImageManager.h"
#include "ORV_Composer.h"
#include "ScreenSharingPacket.h"
#include "SessionToolAudio.h"
#include "VideoDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

namespace {

constexpr int kConfigurationMessage = 3;  // the media configuration comes with the third message
constexpr int kScreenOffset = 4;          // base port + 4: the shared screen; base − 4: the second screen
constexpr int kFirstChannelOffset = 10;
constexpr int kLastChannelOffset = 209;
// The largest reassembled frame accepted.
constexpr int kFrameCapacity = 33177600;

bool isVideoPayload(uint8_t pt) { return pt == 113 || (pt >= 116 && pt <= 121) || pt == 123 || pt == 124; }

// The mixer's frames go into the composed file's audio track.
class ComposerAudioSink : public IORV_AudioFrameSink {
public:
    explicit ComposerAudioSink(CORV_Composer& c) : composer(c) {}
    unsigned FrameSamples() const override { return static_cast<unsigned>(composer.AudioFrameSamples()); }
    int FrameDurationMs() const override { return composer.AudioFrameLengthMs(); }
    void WriteFrame(const int16_t* samples) override {
        composer.WriteAudio(samples, static_cast<int>(FrameSamples()));
    }
    void Drain() override {}  // the composer drains every encoder when it finishes

private:
    CORV_Composer& composer;
};

// Names and watermarks of the participant text: "participant_<n>_name=",
// "participant_<n>_watermark=" (channel n − 1), "screenshare_owner_name=",
// "conference_watermark=", items separated by "?".
void applyParticipantText(const std::string& text, CORV_Layout& layout) {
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

struct ChannelVideo {
    std::unique_ptr<CORV_VideoDecoder> decoder;
    std::unique_ptr<unsigned char[]> frame;
    unsigned char* planes[3] = {};
    int strides[3] = {};
    ~ChannelVideo() {
        if (planes[0])
            CORV_VideoDecoder::ImageFree(planes);
    }
};

}  // namespace

void ORV_ConvertRecording(CORV_SessionTool& tool, const ORV_SessionToolArgs& args) {
    const char* source = args.source.c_str();
    tool.SetCurrentName(args.source);
    tool.OnStart(source);
    CORV_Composer::CheckDestination(args.destination);

    std::ifstream in(args.source, std::ios::binary);
    if (!in)
        ORV_THROW(exc_SessionTool, "Source file open error.");
    ORV_IVCFileHeader header;
    std::streampos position;
    tool.readFileHeader(in, header, position, true);
    long long end = args.end == -1 ? header.duration : args.end;
    const long long start = args.start;

    std::unique_ptr<CORV_Composer> composer;
    std::unique_ptr<ComposerAudioSink> sink;
    std::optional<CORV_SessionAudioMixer> mixer;
    ChannelVideo channels[CORV_Layout::kChannels];
    CORV_ScreenSharingPacket screenPacket;
    std::unique_ptr<CORV_ImageManager> screenManager;
    int64_t lastScreenTime = 0;
    std::string participants;
    bool haveParticipants = false;
    bool configured = false;
    int messages = 0;
    std::vector<char> payload;
    ORV_IVCPacket record;

    while (!tool.StopRequested()) {
        if (tool.readPacket(in, record, position, payload) == 0 || record.kind == ORV_IVC_INDEX)
            break;
        if (record.kind == ORV_IVC_TUNNEL_PACKET && end != 0 && record.time > end)
            break;
        if (record.kind == ORV_IVC_EXTERNAL_PACKET) {
            tool.decodeConferenceConfiguration(payload.data(), static_cast<int>(record.length));
            if (!configured && ++messages == kConfigurationMessage) {
                tool.getConferenceConfiguration();
                tool.setBasePort(tool.conference().basePort);
                configured = true;
            }
            haveParticipants = tool.getParticipantConfiguration(participants);
            if (composer && haveParticipants)
                applyParticipantText(participants, composer->Layout());
            continue;
        }
        if (record.kind != ORV_IVC_TUNNEL_PACKET || !configured)
            continue;
        const ORV_ConferenceSettings& conf = tool.conference();
        if (!composer) {
            ORV_ComposerSettings s;
            s.destination = args.destination;
            s.layout = args.layout;
            s.picWidth = conf.imageWidth;
            s.picHeight = conf.imageHeight;
            s.fps = conf.imageFps;
            s.videoBitrate = conf.VideoEncoderBitrate();
            s.audioBitrate = conf.AudioEncoderBitrate();
            s.sampleRate = conf.HasAudio() ? static_cast<int>(conf.audioSampleRate) : 48000;
            s.samplesPerPacket = conf.HasAudio() ? static_cast<int>(conf.audioFrameSamples) : 960;
            composer = std::make_unique<CORV_Composer>(s);
            if (haveParticipants)
                applyParticipantText(participants, composer->Layout());
            // Audio codec 7 carries no audio: the track stays empty.
            if (composer->HasAudio() && conf.HasAudio()) {
                sink = std::make_unique<ComposerAudioSink>(*composer);
                mixer.emplace(conf.audioCodec, conf.audioBitrate, conf.audioFrameSamples, conf.audioSampleRate,
                              *sink);
                if (!mixer->createAudioBuffers())
                    ORV_THROW(exc_SessionTool, "Allocating audio decoders.");
            }
            screenPacket.Init(kFrameCapacity);
        }
        if (static_cast<long long>(record.time) < start || static_cast<long long>(record.time) > end)
            continue;
        const int64_t time = record.time;
        tool.printProgress(source, start, end, time);
        composer->NoteRecordTime(time);

        int r = 0;
        const unsigned layout = args.layout;
        if (!tool.portOffset(record.value, r) ||
            !(r >= kFirstChannelOffset || r == kScreenOffset || (layout == 5 && r == -kScreenOffset)))
            continue;
        RTPHeaderData packet;
        if (RTPConnection::GetRTPData(reinterpret_cast<const unsigned char*>(payload.data()), record.length,
                                      packet) != 0)
            continue;

        if (composer->HasVideo() && isVideoPayload(packet.payloadType)) {
            if ((layout == 0 && r != kFirstChannelOffset) || (layout == 5) != (r == -kScreenOffset))
                continue;
            int picture = -2;  // none yet
            if (r != kScreenOffset && r != -kScreenOffset) {
                if (r > kLastChannelOffset)
                    continue;
                const int k = r / 10 - 1;
                ChannelVideo& ch = channels[k];
                if (!ch.decoder) {
                    ch.decoder = std::make_unique<CORV_VideoDecoder>();
                    ORV_BITMAPINFOHEADER out{static_cast<uint32_t>(conf.imageWidth),
                                             static_cast<uint32_t>(conf.imageHeight), 12, ORV_IMG_I420, 0};
                    ch.decoder->SetOutputImageFormat(out);
                    ch.decoder->SetFrameRate(static_cast<unsigned>(conf.imageFps));
                    if (ch.decoder->DecoderInit(static_cast<unsigned>(conf.videoCodec)) != 0)
                        ORV_THROW(exc_SessionTool, "Opening video decoder orv.");
                    if (!ch.decoder->ImageAlloc(ch.planes, ch.strides))
                        ORV_THROW(exc_SessionTool, "Allocating video memory.");
                    ch.frame.reset(new unsigned char[kFrameCapacity]);
                    CORV_Layout::Channel& lc = composer->Layout().channels[k];
                    for (int p = 0; p < 3; ++p) {
                        lc.planes[p] = ch.planes[p];
                        lc.strides[p] = ch.strides[p];
                    }
                }
                int size = kFrameCapacity;
                if (tool.receivePacket(k, packet, ch.frame.get(), &size) == CORV_RtpReassembly::kFrameComplete) {
                    bool changed = false;
                    if (ch.decoder->DecoderDecode(ch.frame.get(), static_cast<unsigned>(size), ch.planes, ch.strides,
                                                  changed) != 0)
                        continue;
                    picture = k;
                }
            } else {
                int size = static_cast<int>(screenPacket.capacity);
                if (tool.receivePacket(CORV_RtpReassembly::kScreenBuffer, packet, screenPacket.data, &size) ==
                    CORV_RtpReassembly::kFrameComplete) {
                    screenPacket.length = static_cast<uint32_t>(size);
                    screenPacket.ReadHeader();
                    if (size < static_cast<int>(CORV_ScreenSharingPacket::kHeaderSize) || !screenPacket.Validate())
                        continue;
                    ORV_BITMAPINFOHEADER info;
                    unsigned block = 0;
                    screenPacket.GetInfo(info, block);
                    if (!screenManager)
                        screenManager = std::make_unique<CORV_ImageManager>(100, 100);
                    screenManager->SetVideoCodec(info.type);
                    screenManager->frameRate = static_cast<unsigned>(conf.imageFps);
                    // Block-coded screens come back as 32-bit pixels (codec 2
                    // included), frame-coded ones as I420.
                    const unsigned format =
                        info.type >= 3 ? ORV_IMG_I420 : (info.bitCount == 32 || info.type == 2 ? ORV_IMG_BGRA : ORV_IMG_RGB332);
                    screenManager->SetImageFormat(format);
                    if (screenManager->Decode(info, block, screenPacket.data + CORV_ScreenSharingPacket::kHeaderSize,
                                              static_cast<unsigned>(size) - CORV_ScreenSharingPacket::kHeaderSize) < 0)
                        continue;
                    unsigned char* planes[3] = {};
                    int strides[3] = {};
                    if (!composer->ScreenImage(info.width, info.height, format, planes, strides))
                        continue;
                    unsigned w = info.width, h = info.height, f = format;
                    const bool taken = info.type >= 3 ? screenManager->GetDecodedImage(planes, strides, w, h, f)
                                                      : screenManager->GetScreenImage(planes, strides, w, h, f);
                    if (!taken)
                        continue;
                    if (conf.videoCodec <= 2) {
                        if (lastScreenTime == 0)
                            lastScreenTime = time;
                        if (time - lastScreenTime < 1000 / conf.imageFps)
                            continue;
                    }
                    lastScreenTime = time;
                    picture = CORV_Layout::kScreenItem;
                }
            }
            composer->Expire(time);
            if (picture != -2)
                composer->NewPicture(picture, time);
        }
        if (mixer && CORV_SessionAudioMixer::IsAudioPayload(packet.payloadType) && r >= kFirstChannelOffset &&
            r <= kLastChannelOffset)
            mixer->writeAudioPacket(record.time, packet, static_cast<unsigned>(r / 10 - 1), true);
        composer->FollowAudio();
    }
    // Packets still held back for reordering belong to the end of their
    // channel: delivered in order, they give its last pictures.
    if (composer && composer->HasVideo() && !tool.StopRequested()) {
        for (int k = 0; k < CORV_Layout::kChannels; ++k) {
            ChannelVideo& ch = channels[k];
            if (!ch.decoder)
                continue;
            for (;;) {
                int size = kFrameCapacity;
                const int result = tool.flushPacket(k, ch.frame.get(), &size);
                if (result == CORV_RtpReassembly::kNoPacket)
                    break;
                bool changed = false;
                if (result == CORV_RtpReassembly::kFrameComplete &&
                    ch.decoder->DecoderDecode(ch.frame.get(), static_cast<unsigned>(size), ch.planes, ch.strides,
                                              changed) == 0)
                    composer->NewPicture(k, composer->Layout().channels[k].lastImageTime);
            }
        }
    }
    tool.printFinalProgress(source);
    // A recording without media after its configuration yields no file: not
    // a success.
    if (!composer)
        ORV_THROW(exc_SessionTool, "No video written: the recording holds no media after its conference "
                                   "configuration.");
    if (composer->HasVideo() && composer->FramesWritten() == 0)
        ORV_THROW(exc_SessionTool, "No video written: the recording holds no picture for this layout.");
    if (mixer)
        mixer->finish();
    composer->Finish();
    tool.OnEnd(source, args.destination.c_str());
}
