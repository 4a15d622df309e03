/*
 * Generates a conference recording with synthetic pictures and tones, so that its content is known
 * in advance. Record builds an encoder and an RTP stream for each source, plans all coded frames
 * in order of media time, and then plays the plan in real time into one CORV_IVCSaver, after the
 * framed conference messages. The messages and the streams derive user ids, channels and ports
 * from the same participant index, so a change to one side has to be matched on the other.
 * Truncate works on the finished file and needs the writer to be gone.
 */
#include "meeting.h"

#include "AudioCodec.h"
#include "CodecIds.h"
#include "IVCSaver.h"
#include "ImageManager.h"
#include "ORV_ByteOrder.h"
#include "ORV_MediaTypes.h"
#include "ORV_Wait.h"
#include "ScreenSharingPacket.h"
#include "VideoEncoder.h"
#include "m2m_base_message.h"
#include "message_classes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>

namespace ivc_sample {

namespace {

// Payload bytes of one RTP packet, as the network sender cuts frames.
constexpr unsigned kChunk = 1088;
// The fixed RTP header with no contributing sources and no extension, which is how SendFrame
// writes it.
constexpr unsigned kRtpHeader = 12;
// Added to the base port for the shared screen, or subtracted from it with desktopScreen.
constexpr unsigned kScreenPortOffset = 4;
// Room for one coded picture, 4 MiB. Output buffers are resized to this before encoding.
constexpr unsigned kMaxFrame = 4u << 20;

// The audio rate the configuration reply announces for a codec: the first
// column of the server's rate table for codecs 2 to 4, the extended rate for
// Opus.
constexpr unsigned kOpusKbps = 24;
// Any codec without a case of its own, Opus included, gets 24. Microphone passes the result to its
// encoder; Options::audioKbps does not enter here, it changes the announced rate.
unsigned AudioKbps(unsigned codec)
{
    switch (codec) {
    case ORV_AC_SPEEX: return 8;
    case ORV_AC_SPEEXHQ: return 12;
    case ORV_AC_MP3: return 64;
    default: return kOpusKbps;
    }
}

// NameOf indexes this by remainder and numbers the repeats, so names can be added without touching
// it.
const char* const kNames[] = {"Alice", "Bruno", "Chen", "Dara", "Emeka", "Farah", "Gustav", "Hana", "Ivo", "Jun"};

// Participant k's id in the conference; the recording client is participant 0.
constexpr int kFirstUserId = 1001;
int UserIdOf(unsigned participant) { return kFirstUserId + static_cast<int>(participant); }

// Wraps a message in the common envelope. Message must offer a static type_id, which becomes the
// envelope's Type, and an Encode() whose result becomes the Payload.
template <class Message>
std::string Frame(const Message& message)
{
    TM2MBaseMessage frame;
    frame.Type = Message::type_id;
    frame.Payload = message.Encode();
    return frame.Encode();
}

// One RTP stream: numbers its packets and cuts frames as the network sender
// does (the first packet of a frame carries an even timestamp, the others
// odd ones, the last the marker).
class RtpStream {
public:
    RtpStream(uint32_t ssrc, uint8_t payloadType, unsigned port, uint16_t firstSequence)
        : ssrc_(ssrc), payloadType_(payloadType), port_(port), sequence_(firstSequence)
    {
    }

    // Cuts one coded frame into packets and writes each at once. A frame of 2500 bytes gives
    // payloads of 1088, 1088 and 324 bytes, the marker being on the third; with time 150 their
    // timestamps are 150, 151 and 151. A frame of length 0 writes nothing.
    void SendFrame(CORV_IVCSaver& saver, const unsigned char* frame, unsigned length, uint32_t timestampMs)
    {
        for (unsigned offset = 0; offset < length; offset += kChunk) {
            const unsigned size = std::min(kChunk, length - offset);
            const bool last = offset + size >= length;
            const uint32_t ts = offset == 0 ? (timestampMs & ~1u) : (timestampMs | 1u);
            packet_.resize(kRtpHeader + size);
            unsigned char* p = packet_.data();
            // RTP version 2 in the top two bits, with no padding, no extension and no contributing
            // sources.
            p[0] = 0x80;
            // The marker shares this byte with the payload type, so the type has to stay below
            // 128.
            p[1] = static_cast<unsigned char>((last ? 0x80 : 0) | payloadType_);
            orv::bytes::StoreBE16(p + 2, sequence_);
            orv::bytes::StoreBE32(p + 4, ts);
            orv::bytes::StoreBE32(p + 8, ssrc_);
            std::memcpy(p + kRtpHeader, frame + offset, size);
            saver.SavePacket(p, static_cast<int>(packet_.size()), static_cast<int>(port_));
            // Counts packets, not frames, and wraps from 65535 to 0 as RTP sequence numbers do.
            ++sequence_;
        }
    }

private:
    uint32_t ssrc_;
    uint8_t payloadType_;
    unsigned port_;
    uint16_t sequence_;
    // Kept between packets so that its memory is reused.
    std::vector<unsigned char> packet_;
};

// The interval is half open: a marker at 1000 covers 1000 to 1199 ms. Camera and screen ask once
// per picture, the microphone once per sample.
bool InMarker(const Options& o, unsigned long long t)
{
    return std::any_of(o.markersMs.begin(), o.markersMs.end(),
                       [t](unsigned m) { return t >= m && t < m + kMarkerMs; });
}

// A camera: the participant's colour with the frame number in its top band.
class Camera {
public:
    // The picture buffer is sized from width_ and height_, so these two must stay declared before
    // image_. The input picture already has the rounded size, and no scaling happens here.
    Camera(const Options& o, unsigned participant)
        : width_(CodedSize(o.width)), height_(CodedSize(o.height)), image_(size_t(width_) * height_ * 4)
    {
        ColourOf(participant, rgb_);
        ORV_BITMAPINFOHEADER info{width_, height_, 32, ORV_IMG_BGRA, width_ * height_ * 4};
        encoder_.SetBitrate(o.videoKbps);
        encoder_.SetFrameRate(o.fps);
        // Counted in frames: a key frame every two seconds at any frame rate.
        encoder_.SetKeyFrameInterval(o.fps * 2);
        // The encoder learns its input format before it is initialised, and a refused format skips
        // the initialisation. Record checks ok() before it encodes anything.
        ok_ = encoder_.SetInputImageFormat(info) == 0 && encoder_.EncoderInit(o.videoCodec) == 0;
    }

    bool ok() const { return ok_; }

    // Encodes frame n, all white when `white`; 0 bytes when the encoder
    // held it back.
    unsigned Encode(unsigned n, bool white, std::vector<unsigned char>& out)
    {
        // An eighth of the height, 36 rows for 288, but at least 8 rows so that small pictures
        // keep a band.
        const unsigned band = std::max(8u, height_ / 8);
        for (unsigned y = 0; y < height_; ++y) {
            unsigned char* row = image_.data() + size_t(y) * width_ * 4;
            for (unsigned x = 0; x < width_; ++x) {
                unsigned char v[3] = {rgb_[0], rgb_[1], rgb_[2]};
                if (y < band) {
                    // Maps a column to its counter block. At width 352 each block is 22 pixels
                    // wide: x = 21 falls in block 0, x = 22 in block 1.
                    const unsigned bit = x * kCounterBits / width_;
                    // Block 0 shows bit 15 and block 15 shows bit 0, so frame 5 has blocks 13 and
                    // 15 white. Higher bits of n are dropped, and the counter repeats after 65536
                    // frames.
                    const bool one = (n >> (kCounterBits - 1 - bit)) & 1;
                    v[0] = v[1] = v[2] = one ? 255 : 0;
                }
                // Covers the counter band as well, so a marker picture carries no readable frame
                // number.
                if (white)
                    v[0] = v[1] = v[2] = 255;
                // v is in RGB order while the image is BGRA, hence the swap of the first and third
                // byte.
                row[4 * x] = v[2];
                row[4 * x + 1] = v[1];
                row[4 * x + 2] = v[0];
                row[4 * x + 3] = 255;
            }
        }
        // The buffer keeps its full 4 MiB afterwards. The caller must take the frame's length from
        // the return value, not from out.size().
        out.resize(kMaxFrame);
        unsigned length = kMaxFrame;
        bool key = false;
        if (encoder_.EncoderEncode(image_.data(), out.data(), length, key) != 0)
            return 0;
        return length;
    }

private:
    unsigned width_, height_;
    unsigned char rgb_[3];
    std::vector<unsigned char> image_;
    CORV_VideoEncoder encoder_;
    bool ok_ = false;
};

// A microphone: one tone, encoded frame by frame.
class Microphone {
public:
    // Keeps a reference to the options, which therefore have to outlive the microphone. When the
    // encoder refuses, samples_ stays empty and ok() is false.
    Microphone(const Options& o, unsigned participant) : options_(o), tone_(ToneOf(participant))
    {
        ok_ = encoder_.EncoderInit(o.audioCodec, AudioKbps(o.audioCodec)) == 0;
        if (ok_) {
            samples_.resize(encoder_.GetInputSamplesxFrame());
            rate_ = encoder_.GetSampleRate();
        }
    }

    bool ok() const { return ok_ && !samples_.empty(); }
    unsigned PeriodMs() const { return encoder_.GetPeriod(); }

    // Codes the next period of the tone. position_ moves on through silence too, so the tone
    // returns after a marker with the phase it would have had without it.
    unsigned Encode(std::vector<unsigned char>& out)
    {
        for (short& s : samples_) {
            // Turns the sample position into milliseconds, at 48000 Hz sample 48000 into 1000.
            // Testing each sample lets a marker begin or end in the middle of a packet.
            const bool marker = InMarker(options_, position_ * 1000 / rate_);
            s = marker ? 0 : static_cast<short>(8000 * std::sin(2 * std::numbers::pi * tone_ * double(position_) / rate_));
            ++position_;
        }
        out.resize(std::max(encoder_.GetOutputBufferSize(), 4096u));
        // A short packet leaves out the last 20 ms of its period.
        const unsigned count = unsigned(samples_.size()) - (options_.shortAudio ? rate_ / 50 : 0);
        // With shortAudio, 3840 samples of an 80 ms period at 48 kHz lose 960 and leave 2880.
        // position_ has already passed all 3840, so the next packet still starts a full period
        // later. A negative result is turned into 0, meaning no packet.
        const int n = encoder_.Encode(samples_.data(), count, out.data(), unsigned(out.size()));
        return n > 0 ? unsigned(n) : 0;
    }

private:
    const Options& options_;
    unsigned tone_;
    unsigned rate_ = 48000;
    // Samples generated since the start of the meeting, the clock of both the tone and the
    // markers.
    unsigned long long position_ = 0;
    std::vector<short> samples_;
    CORV_AudioEncoder encoder_;
    bool ok_ = false;
};

// A shared screen coded with the screen codec's VP8 mode.
class Screen {
public:
    explicit Screen(const Options& o)
        : width_(o.screenWidth), height_(o.screenHeight), image_(size_t(width_) * height_ * 4), manager_(100, 100)
    {
        manager_.SetVideoCodec(ORV_SC_VP8);
        manager_.frameRate = o.screenFps;
        manager_.bitrate = 500;
    }

    // Draws frame n, codes it and wraps the result in a screen-sharing packet. Here out is exactly
    // as long as the return value; 0 means that no packet came about.
    unsigned Encode(unsigned n, bool white, std::vector<unsigned char>& out)
    {
        const unsigned side = height_ / 6;
        // The square moves 16 pixels per frame and starts again near the left edge. At 1280x720
        // its side is 120 and the range 1160: frame 72 puts it at 1152, frame 73 at 8. The width
        // must exceed the side, because the remainder is taken by their difference.
        const unsigned left = (n * 16) % (width_ - side), top = height_ / 3;
        for (unsigned y = 0; y < height_; ++y) {
            unsigned char* row = image_.data() + size_t(y) * width_ * 4;
            for (unsigned x = 0; x < width_; ++x) {
                const bool square = x >= left && x < left + side && y >= top && y < top + side;
                // The gradient runs from 32 at the left to 159 at the right, which keeps it apart
                // from the white square.
                const unsigned char g = square || white ? 255 : static_cast<unsigned char>(32 + 128 * x / width_);
                row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = g;
                row[4 * x + 3] = 255;
            }
        }
        ORV_BITMAPINFOHEADER info{width_, height_, 32, ORV_IMG_BGRA, width_ * height_ * 4};
        unsigned char* planes[3] = {image_.data(), nullptr, nullptr};
        int strides[3] = {int(width_ * 4), 0, 0};
        coded_.resize(kMaxFrame);
        const unsigned length = manager_.EncodeImage(info, planes, strides, coded_.data(), unsigned(coded_.size()));
        if (length == CORV_ImageManager::kRefused || length == 0)
            return 0;
        // The packet header gets the size of the raw 32-bit picture, 3686400 bytes at 1280x720,
        // while the coded length goes to WriteData.
        info.size = info.width * info.height * 4;
        packet_.Init(info, 0, ORV_SC_VP8);
        if (!packet_.WriteData(coded_.data(), length))
            return 0;
        out.assign(packet_.data, packet_.data + packet_.length);
        return unsigned(out.size());
    }

private:
    unsigned width_, height_;
    std::vector<unsigned char> image_;
    std::vector<unsigned char> coded_;
    CORV_ImageManager manager_;
    CORV_ScreenSharingPacket packet_;
};

// A media source sending at its own period.
struct Source {
    enum Kind { Video, Audio, ScreenShare } kind;
    unsigned participant;
    // Must be above 0, or the planning loop in Record would stay at the same time.
    unsigned periodMs;
    unsigned long long nextMs = 0;
    // Periods passed so far, whether or not something was sent in them. It is the frame number
    // drawn into the pictures.
    unsigned count = 0;
    RtpStream stream;
};

// The writer of a recording left open: never destroyed (its destructor
// would close the recording), and reachable from here until the process ends
// (volatile, so that the store is kept and leak checkers see it reachable).
CORV_IVCSaver* volatile abandonedWriter = nullptr;

// When the writer gets to media of time t: at the end of the stall it falls in.
unsigned long long WriteTime(const Options& o, unsigned long long t)
{
    if (o.stallEveryMs == 0)
        return t;
    // With stallEveryMs 5000 and stallMs 1000, media of 3900 is written at 3900 and media of 4200
    // at 5000. Times never run backwards, so the plan's order holds. stallMs must not exceed
    // stallEveryMs, since the subtraction is unsigned.
    const unsigned long long phase = t % o.stallEveryMs;
    return phase < o.stallEveryMs - o.stallMs ? t : t - phase + o.stallEveryMs;
}

bool InGap(const Options& o, unsigned long long t)
{
    // 0 switches the gap off, so a gap cannot begin at time 0. One at 4000 drops media from 4000
    // to 6999 ms.
    return o.gapAtMs != 0 && t >= o.gapAtMs && t < o.gapAtMs + kGapMs;
}

// Whether a source sends its media of time t: a muted microphone, a camera
// turned off and a screen not shared keep counting, but send nothing.
bool Sends(const Options& o, Source::Kind kind, unsigned long long t)
{
    switch (kind) {
    case Source::Video:
        return !o.camerasOff;
    case Source::Audio:
        return o.muteMs == 0 || t < o.muteAtMs || t >= o.muteAtMs + o.muteMs;
    case Source::ScreenShare:
        // screenUntilMs itself is already outside the shared time.
        return t >= o.screenFromMs && t < o.screenUntilMs &&
               (o.screenOffMs == 0 || t < o.screenOffAtMs || t >= o.screenOffAtMs + o.screenOffMs);
    }
    return true;
}

} // namespace

// 352 stays 352, and 355 becomes 360.
unsigned CodedSize(unsigned conferenceSize) { return (conferenceSize + 7) / 8 * 8; }

// The ten names repeat with a number from the eleventh participant on: participant 13 is "Dara 2".
std::string NameOf(unsigned participant)
{
    std::string name = kNames[participant % std::size(kNames)];
    if (participant >= std::size(kNames))
        name += " " + std::to_string(participant / std::size(kNames) + 1);
    return name;
}

// There are eight colours, so participant 8 looks like participant 0 and colour alone identifies
// only the first eight.
void ColourOf(unsigned participant, unsigned char rgb[3])
{
    static const unsigned char table[][3] = {{200, 40, 40}, {40, 170, 60}, {50, 80, 210}, {210, 180, 40},
                                             {160, 60, 190}, {40, 180, 190}, {230, 120, 30}, {120, 120, 120}};
    std::memcpy(rgb, table[participant % std::size(table)], 3);
}

unsigned ToneOf(unsigned participant) { return 400 + 200 * participant; }

std::string WatermarkOf(unsigned participant) { return "Sample of " + NameOf(participant); }

// The order counts twice: it is the order in the file, and Record writes just the first
// Options::messages entries, so a limit drops messages from the end.
std::vector<std::string> ConferenceMessages(const Options& o)
{
    TMessageM2M_AUTH_REPLY_4 login;
    login.UserId = UserIdOf(0);
    login.UserRId = 1;
    login.ConfId = 77;
    login.Result = 0;
    login.UserName = NameOf(0);
    login.ConfName = "sample";
    login.ConfTitle = "Sample meeting";
    login.Store = 1;

    TMessageM2M_CONFIG_REPLY_4 config;
    config.VideoChannel = static_cast<int>(o.participants);
    config.VideoCodec = static_cast<int>(o.videoCodec);
    config.VideoSize = -1;
    config.video_size_x = static_cast<int>(o.width);
    config.video_size_y = static_cast<int>(o.height);
    config.VideoFps = static_cast<int>(o.fps);
    config.VideoBaud = static_cast<int>(o.videoKbps);
    config.AudioChannel = 1;
    config.AudioCodec = static_cast<int>(o.audioCodec);
    // The rate goes into the extended field, and this one stays 0. An audioKbps of 0 announces 24.
    config.AudioBaud = 0;
    config.audio_baud_ext_mode = 1;
    config.audio_baud_ext = static_cast<int>(o.audioKbps ? o.audioKbps : kOpusKbps);
    config.BasePort = static_cast<int>(o.basePort);
    config.Tunnel = 1;
    config.tunnel_alg = 0;
    config.tunnel_pin = "";

    std::vector<std::string> frames = {Frame(login), Frame(config)};

    TMessageM2M_ENTER_4 list;
    for (unsigned k = 0; k < o.participants; ++k) {
        msg_m2m_enter_element_4 entry;
        entry.UserId = UserIdOf(k);
        // The same k + 1 is the channel of the presence message below and selects the ports in
        // Record.
        entry.UserIdx = static_cast<int>(k + 1);
        entry.UserName = NameOf(k);
        entry.UserNameUNI = NameOf(k);
        if (o.watermarks)
            entry.watermark = WatermarkOf(k);
        list.Elements.push_back(entry);
    }
    frames.push_back(Frame(list));

    for (unsigned k = 0; k < o.participants; ++k) {
        TMessageM2M_ONLINE online;
        online.SrcId = 0;
        online.Channel = static_cast<int>(k + 1);
        online.UserId = UserIdOf(k);
        frames.push_back(Frame(online));
    }

    if (o.screen) {
        TMessageM2M_SCREEN share;
        share.SrcId = UserIdOf(kScreenSharer);
        share.DstId = -1;
        share.Cmd = 1;
        frames.push_back(Frame(share));
    }

    if (o.watermarks) {
        TMessageM2M_WATERMARK watermark;
        watermark.SrcId = 0;
        watermark.DstId = UserIdOf(0);
        watermark.Parameter = 0;
        watermark.Watermark = kConferenceWatermark;
        frames.push_back(Frame(watermark));
    }
    return frames;
}

// Returns false with a text in error at the first failure. Encoders are tried and all media is
// coded before the output file is opened, so a refused codec is reported without touching the
// output.
bool Record(const Options& o, std::string& error)
{
    std::vector<std::unique_ptr<Camera>> cameras;
    std::vector<std::unique_ptr<Microphone>> microphones;
    std::vector<Source> sources;
    const uint8_t videoType = ORV_GetVideoPayloadType(o.videoCodec);
    const ORV_AudioCodecInfo* audioInfo = ORV_GetAudioCodecInfo(o.audioCodec);
    // Checked up front because the payload type is read through this pointer below.
    if (!audioInfo) {
        error = "unknown audio codec " + std::to_string(o.audioCodec);
        return false;
    }
    if (o.shortAudio && o.audioCodec != ORV_AC_OPUS) {
        error = "short audio packets need Opus (audio codec 5)";
        return false;
    }
    // Both encoders are created and checked even when noAudio or camerasOff keeps them from
    // sending, so an unusable codec fails in those cases too.
    for (unsigned k = 0; k < o.participants; ++k) {
        cameras.push_back(std::make_unique<Camera>(o, k));
        microphones.push_back(std::make_unique<Microphone>(o, k));
        if (!cameras.back()->ok()) {
            error = "the video encoder refused codec " + std::to_string(o.videoCodec) + " at " +
                    std::to_string(o.width) + "x" + std::to_string(o.height);
            return false;
        }
        if (!microphones.back()->ok()) {
            error = "the audio encoder refused codec " + std::to_string(o.audioCodec);
            return false;
        }
        // With base 60000 participant 0 gets 60010 for the camera and 60012 for the microphone,
        // participant 1 gets 60020 and 60022.
        const unsigned port = o.basePort + 10 * (k + 1);
        // The SSRC ranges 0x1000, 0x2000 and 0x3000 keep cameras, microphones and the screen
        // distinct. The period is whole milliseconds, 33 for 30 frames a second.
        sources.push_back({Source::Video, k, 1000 / o.fps, 0, 0, RtpStream(0x1000 + k, videoType, port, o.firstSequence)});
        if (!o.noAudio)
            sources.push_back({Source::Audio, k, microphones.back()->PeriodMs(), 0, 0,
                               RtpStream(0x2000 + k, audioInfo->payloadType, port + 2, o.firstSequence)});
    }
    std::unique_ptr<Screen> screen;
    if (o.screen) {
        screen = std::make_unique<Screen>(o);
        const unsigned port = o.desktopScreen ? o.basePort - kScreenPortOffset : o.basePort + kScreenPortOffset;
        sources.push_back({Source::ScreenShare, 0, 1000 / o.screenFps, 0, 0,
                           RtpStream(0x3000, 113, port, o.firstSequence)});
    }

    // Everything is encoded first and then sent at its time, so that a slow
    // encoder cannot stretch the recording.
    struct Planned {
        uint32_t time;
        // Points into sources, which must not grow once planning has begun, as a reallocation
        // would leave these pointers dangling.
        Source* source;
        std::vector<unsigned char> frame;
    };
    std::vector<Planned> plan;
    std::vector<unsigned char> frame;
    for (;;) {
        // Takes the source that is due first; on a tie the one added first wins, so a
        // participant's camera comes before its microphone. The list must not be empty, which one
        // participant already ensures.
        Source* next = &*std::min_element(sources.begin(), sources.end(),
                                          [](const Source& a, const Source& b) { return a.nextMs < b.nextMs; });
        // The earliest source has reached the end, so all others have too.
        if (next->nextMs >= o.durationMs)
            break;
        const uint32_t t = static_cast<uint32_t>(next->nextMs);
        const bool sends = Sends(o, next->kind, t);
        unsigned length = 0;
        // A camera or screen that sends nothing codes nothing either, so that
        // its next picture follows the last one it sent; a microphone codes
        // on, to keep its tone's time.
        if (next->kind == Source::Video && sends)
            length = cameras[next->participant]->Encode(next->count, InMarker(o, t), frame);
        else if (next->kind == Source::Audio)
            length = microphones[next->participant]->Encode(frame);
        else if (next->kind == Source::ScreenShare && sends)
            length = screen->Encode(next->count, InMarker(o, t), frame);
        // In a gap the sources keep counting, as a muted camera and
        // microphone would, but nothing travels.
        if (length && !InGap(o, t) && sends)
            plan.push_back({t, next, std::vector<unsigned char>(frame.begin(), frame.begin() + length)});
        // Advances for unsent periods as well; otherwise the loop would not end and frame numbers
        // would drift from the media time.
        ++next->count;
        next->nextMs += next->periodMs;
    }

    auto saver = std::make_unique<CORV_IVCSaver>(false);
    if (!saver->SetFilename(o.output)) {
        error = "cannot create " + o.output;
        return false;
    }
    const long long start = CORV_Time::GetTimestamp();
    saver->StartRecording(start);
    const std::vector<std::string> messages = ConferenceMessages(o);
    for (size_t i = 0; i < messages.size() && i < o.messages; ++i)
        saver->SaveExternalPacket(reinterpret_cast<const unsigned char*>(messages[i].data()),
                                  static_cast<int>(messages[i].size()), 0);
    for (Planned& p : plan) {
        // Each wait is measured from the common start, so delays in writing do not add up. The
        // stall moves just the moment of writing, because SendFrame below still gets the media's
        // own time.
        CORV_Time::Sleep(start + WriteTime(o, p.time) - CORV_Time::GetTimestamp());
        p.source->stream.SendFrame(*saver, p.frame.data(), unsigned(p.frame.size()), p.time);
    }

    // Leaves before the cut at the end, so truncatePercent has no effect on a recording left open.
    if (o.leaveOpen) {
        // As a recorder that died: every record is on disk, the header is
        // still the provisional one.
        abandonedWriter = saver.release();
        return true;
    }
    if (!saver->StopRecording()) {
        error = "writing " + o.output + " failed";
        return false;
    }
    // Destroys the writer before Truncate opens and shortens the same file.
    saver.reset();
    return o.truncatePercent == 0 || Truncate(o.output, o.truncatePercent, error);
}

bool Truncate(const std::string& path, unsigned percent, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const auto size = std::filesystem::file_size(path);
    // The limit of 99 keeps the target below the file size, so a record that ends exactly at the
    // end of the file can still be chosen.
    const uint64_t target = size * std::min(percent, 99u) / 100;
    uint64_t position = ORV_IVCFileHeader::kSize;
    unsigned char head[ORV_IVCPacket::kSize];
    // Walks from record to record by their lengths. A header that cannot be read in full ends the
    // walk.
    while (in.seekg(static_cast<std::streamoff>(position)) && in.read(reinterpret_cast<char*>(head), sizeof head)) {
        const uint32_t length = ORV_IVCPacket::Parse(head).length;
        const uint64_t end = position + sizeof head + length;
        if (end > target) {
            // Inside the payload when there is one, else inside the header.
            const uint64_t cut = length > 1 ? position + sizeof head + length / 2 : position + 8;
            // A payload of 300 bytes keeps its first 150. With a payload of 0 or 1 byte there is
            // no middle to cut at, and 8 bytes of the record header remain instead.
            std::filesystem::resize_file(path, cut);
            return true;
        }
        position = end;
    }
    error = "no record to cut in " + path;
    return false;
}

} // namespace ivc_sample
