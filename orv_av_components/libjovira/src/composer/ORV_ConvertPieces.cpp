/*
 * Carries a recording through to a finished video file. The job's loop reads record by record and
 * hands each to the derived job's handlers, leaving the current payload in a member for them. A
 * stream's packets pass through a reassembly buffer into a frame buffer, and from there through
 * the decoder into one I420 picture that a layout channel merely points at. Mixed sound reaches
 * the same composer through a sink, which is why the audio has to be finished before the composer
 * is.
 */
#include "ORV_ConvertPieces.h"

#include "VideoDecoder.h"

// The mixer's frames go into the composed file's audio track.
class CORV_ConversionAudio::Sink : public IORV_AudioFrameSink {
public:
    explicit Sink(CORV_Composer& c) : composer(c) {}
    unsigned FrameSamples() const override { return static_cast<unsigned>(composer.AudioFrameSamples()); }
    int FrameDurationMs() const override { return composer.AudioFrameLengthMs(); }
    void WriteFrame(const int16_t* samples) override {
        composer.WriteAudio(samples, static_cast<int>(FrameSamples()));
    }
    void Drain() override {}  // the composer drains every encoder when it finishes

private:
    CORV_Composer& composer;
};

ORV_ComposerSettings ORV_ConversionSettings(const ORV_ConferenceSettings& conf, const std::string& destination,
                                            unsigned layout) {
    ORV_ComposerSettings s;
    s.destination = destination;
    s.layout = layout;
    s.picWidth = conf.imageWidth;
    s.picHeight = conf.imageHeight;
    s.fps = conf.imageFps;
    s.videoBitrate = conf.VideoEncoderBitrate();
    s.audioBitrate = conf.AudioEncoderBitrate();
    // Without conference audio the rate and packet size still get usable values: 960 samples at
    // 48000 Hz are 20 ms.
    s.sampleRate = conf.HasAudio() ? static_cast<int>(conf.audioSampleRate) : 48000;
    s.samplesPerPacket = conf.HasAudio() ? static_cast<int>(conf.audioFrameSamples) : 960;
    return s;
}

CORV_ConversionAudio::CORV_ConversionAudio() = default;
CORV_ConversionAudio::~CORV_ConversionAudio() = default;

void CORV_ConversionAudio::Open(CORV_Composer& composer, const ORV_ConferenceSettings& conf, long long endTime) {
    // Audio codec 7 carries no audio: the track stays empty.
    if (!composer.HasAudio() || !conf.HasAudio())
        return;
    // The mixer is handed a reference to the sink, so the sink is made first; members are
    // destroyed in reverse order, which ends the mixer before its sink. After the early return
    // above, m_mixer stays empty and Write and Finish do nothing.
    m_composer = &composer;
    m_sink = std::make_unique<Sink>(composer);
    m_mixer.emplace(conf.audioCodec, conf.audioBitrate, conf.audioFrameSamples, conf.audioSampleRate, *m_sink);
    if (!m_mixer->createAudioBuffers())
        ORV_THROW(exc_SessionTool, "Allocating audio decoders.");
    m_mixer->setEndTime(static_cast<uint64_t>(endTime));
}

void CORV_ConversionAudio::Write(uint32_t time, const RTPHeaderData& packet, unsigned channel, bool mix) {
    if (!m_mixer)
        return;
    // The origin is read from the composer at the first packet, not in Open; later packets find it
    // set and leave it alone.
    if (!m_mixer->hasTimeOrigin())
        m_mixer->setTimeOrigin(static_cast<uint32_t>(m_composer->FirstTime()));
    m_mixer->writeAudioPacket(time, packet, channel, mix);
}

void CORV_ConversionAudio::Finish() {
    if (m_mixer)
        m_mixer->finish();
}

int64_t CORV_RecordClock::Place(int64_t arrival, const CORV_RtpReassembly::PortRoute& route,
                                const RTPHeaderData& packet) {
    // The lowest offset is negative, so subtracting it turns -kScreenPortOffset into index 0. An
    // offset outside the table falls back to the arrival time instead of indexing past m_ports.
    const int port = route.offset - kLowestOffset;
    if (route.kind == CORV_RtpReassembly::PortKind::None || port < 0 || port >= kPorts)
        return arrival;
    return m_ports[port].Place(arrival, packet, CORV_RtpStretch::kBoundMs, kAheadMs);
}

CORV_ChannelVideo::CORV_ChannelVideo() = default;

CORV_ChannelVideo::~CORV_ChannelVideo() {
    if (m_planes[0])
        CORV_VideoDecoder::ImageFree(m_planes);
}

void CORV_ChannelVideo::Open(const ORV_ConferenceSettings& conf, const char* decoderError) {
    m_decoder = std::make_unique<CORV_VideoDecoder>();
    ORV_BITMAPINFOHEADER out{static_cast<uint32_t>(conf.imageWidth), static_cast<uint32_t>(conf.imageHeight), 12,
                             ORV_IMG_I420, 0};
    m_decoder->SetOutputImageFormat(out);
    m_decoder->SetFrameRate(static_cast<unsigned>(conf.imageFps));
    if (m_decoder->DecoderInit(static_cast<unsigned>(conf.videoCodec)) != 0)
        ORV_THROW(exc_SessionTool, decoderError);
    if (!m_decoder->ImageAlloc(m_planes, m_strides))
        ORV_THROW(exc_SessionTool, "Allocating video memory.");
    // Plain new[] leaves these 33177600 bytes unset, where make_unique would zero them.
    m_frame.reset(new unsigned char[kConversionFrameCapacity]);
}

// Only the pointers are copied, so the channel must not be drawn once this object has freed its
// planes.
void CORV_ChannelVideo::ShowIn(CORV_Layout::Channel& channel) const {
    for (int p = 0; p < 3; ++p) {
        channel.planes[p] = m_planes[p];
        channel.strides[p] = m_strides[p];
    }
}

CORV_ChannelVideo::Result CORV_ChannelVideo::Receive(CORV_RtpReassembly& rtp, int buffer,
                                                     const RTPHeaderData& packet) {
    int size = kConversionFrameCapacity;
    // The frame's length is known only once the packet was taken: two
    // statements, since arguments are evaluated in no fixed order.
    const int result = rtp.receivePacket(buffer, packet, m_frame.get(), &size);
    return decode(result, size);
}

// Empty stands for kNoPacket alone. A packet that was taken but completed no frame gives None, so
// a caller draining the buffer has to go on until Empty.
CORV_ChannelVideo::Result CORV_ChannelVideo::Flush(CORV_RtpReassembly& rtp, int buffer) {
    int size = kConversionFrameCapacity;
    const int result = rtp.flushPacket(buffer, m_frame.get(), &size);
    return result == CORV_RtpReassembly::kNoPacket ? Result::Empty : decode(result, size);
}

CORV_ChannelVideo::Result CORV_ChannelVideo::decode(int result, int size) {
    if (result != CORV_RtpReassembly::kFrameComplete)
        return Result::None;
    bool changed = false;
    return m_decoder->DecoderDecode(m_frame.get(), static_cast<unsigned>(size), m_planes, m_strides, changed) == 0
               ? Result::Decoded
               : Result::Failed;
}

// The settings are kept by reference and source points into their string, so the caller's settings
// must outlive the job.
CORV_ConversionJob::CORV_ConversionJob(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                                       const ORV_SessionToolRange& range)
    : tool(tool), recording(tool.recording()), rtp(tool.rtp()), settings(settings),
      source(settings.sourceFile.c_str()), start(range.start), end(range.end) {}

CORV_ConversionJob::~CORV_ConversionJob() = default;

void CORV_ConversionJob::Run() {
    tool.SetCurrentName(settings.sourceFile);
    tool.OnStart(source);
    CORV_Composer::CheckDestination(settings.destinationFile);
    checkSettings();

    CORV_RecordingSource in(recording, settings.sourceFile);
    // Resolved before the loop starts, so that the handlers find a real end time and not -1.
    if (end == -1)
        end = in.Header().duration;
    in.SetEnd(end);
    ORV_IVCPacket record;
    while (in.Next(record)) {
        payload = in.Payload();
        if (record.kind == ORV_IVC_EXTERNAL_PACKET)
            conferenceMessage(record);
        else if (record.kind == ORV_IVC_TUNNEL_PACKET && tool.configured())
            tunnelPacket(record);
    }
    // A stop skips only the packets still held back; the steps below complete the file from what
    // was read.
    if (!in.Stopped())
        flush();
    recording.printFinalProgress(source);

    if (!composer)
        ORV_THROW(exc_SessionTool, "No video written: the recording holds no media after its conference "
                                   "configuration.");
    // Mixing the rest writes into the composer, so it comes before HasContent, for which sound
    // counts too, and before the composer is finished.
    audio.Finish();
    if (composer->HasVideo() && !composer->HasContent())
        ORV_THROW(exc_SessionTool, noPictureText());
    composer->Finish();
    tool.OnEnd(source, settings.destinationFile.c_str());
}
