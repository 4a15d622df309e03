// What the conversions of a recording into a video file share ("convert",
// the composed meeting, and "save", one decoded stream): the composer's
// settings from the conference, the mixer that feeds its audio track, one
// channel's reassembled and decoded video, and the steps of the job.
#pragma once

#include "ORV_Composer.h"
#include "SessionTool.h"
#include "SessionToolAudio.h"
#include "SessionToolConference.h"
#include "SessionToolRtp.h"
#include "SessionToolStretch.h"

#include <memory>
#include <optional>
#include <string>

class CORV_VideoDecoder;

// The largest reassembled frame accepted.
constexpr int kConversionFrameCapacity = 33177600;

// The composed file of a recording's media configuration: every picture at
// the conference's size and rate, four times its video rate, its audio rate
// but at least 64 kbit/s.
ORV_ComposerSettings ORV_ConversionSettings(const ORV_ConferenceSettings& conference,
                                            const std::string& destination, unsigned layout);

// The audio mixer, its frames into the composer's audio track. Set up only
// when the file has an audio track and the conference carries audio.
class CORV_ConversionAudio {
public:
    CORV_ConversionAudio();
    ~CORV_ConversionAudio();

    // Throws "Allocating audio decoders." when a decoder cannot be set up.
    // Nothing is mixed past the recording time `endTime`.
    void Open(CORV_Composer& composer, const ORV_ConferenceSettings& conference, long long endTime);
    // One audio packet of a channel (0 to 20); mixed with the others or not.
    // The audio track starts where the composer's video clock starts, so
    // that sound that begins later than the first record keeps its place
    // beside the pictures.
    void Write(uint32_t time, const RTPHeaderData& packet, unsigned channel, bool mix);
    // Mixes and writes what the channels still hold.
    void Finish();

private:
    class Sink;
    CORV_Composer* m_composer = nullptr;
    std::unique_ptr<Sink> m_sink;
    std::optional<CORV_SessionAudioMixer> m_mixer;
};

// Where each recorded packet belongs on the recording's clock: per port, by
// the spacing of its stream's timestamps (CORV_RtpStretch), so that the
// pictures of a recorder's burst keep the times of their media as its sound
// does; packets of other ports by their arrival.
class CORV_RecordClock {
public:
    // Media arrive after they were made, give or take the recorder's own
    // hold-ups at the stretch's start: a stream whose timestamps would place
    // it further ahead of its arrivals (they count something else than ms)
    // starts anew at its arrivals.
    static constexpr int64_t kAheadMs = 100;

    int64_t Place(int64_t arrival, const CORV_RtpReassembly::PortRoute& route, const RTPHeaderData& packet);

private:
    static constexpr int kLowestOffset = -CORV_RtpReassembly::kScreenPortOffset;
    static constexpr int kPorts = 10 * (CORV_RtpReassembly::kBuffers + 1) - kLowestOffset;
    CORV_RtpStretch m_ports[kPorts];
};

// One stream's video: its frames reassembled through one buffer of the
// reassembly and decoded at the conference's picture size.
class CORV_ChannelVideo {
public:
    enum class Result { Empty, None, Decoded, Failed };

    CORV_ChannelVideo();
    ~CORV_ChannelVideo();
    CORV_ChannelVideo(const CORV_ChannelVideo&) = delete;
    CORV_ChannelVideo& operator=(const CORV_ChannelVideo&) = delete;

    bool IsOpen() const { return m_decoder != nullptr; }
    // Throws `decoderError` when the decoder refuses the codec,
    // "Allocating video memory." when its picture cannot be had.
    void Open(const ORV_ConferenceSettings& conference, const char* decoderError);
    // One packet into the buffer: Decoded when it completed a frame that
    // decoded into the picture, Failed when that frame did not decode.
    Result Receive(CORV_RtpReassembly& rtp, int buffer, const RTPHeaderData& packet);
    // At the end of the recording: the next packet still held back for
    // reordering, as Receive; Empty once none is left.
    Result Flush(CORV_RtpReassembly& rtp, int buffer);

    // Points a layout's channel at the decoded picture (I420).
    void ShowIn(CORV_Layout::Channel& channel) const;

private:
    Result decode(int result, int size);

    std::unique_ptr<CORV_VideoDecoder> m_decoder;
    std::unique_ptr<unsigned char[]> m_frame;
    unsigned char* m_planes[3] = {};
    int m_strides[3] = {};
};

// One conversion, run once:
//   OnStart, the destination's length checked, checkSettings()
//   the recording read to the end time, record by record: every conference
//   message to conferenceMessage(), every tunnel packet once the media
//   configuration was read to tunnelPacket() (which opens the composer at
//   the first one)
//   flush() of what the reassembly still holds (not after a stop)
//   "100" twice, the audio finished and the file completed, OnEnd
// A recording that opened no file, or whose video track got neither a
// picture nor sound, did not succeed: it fails instead of the last step. Failures throw
// exc_SessionTool; the composer then leaves the destination as it was.
class CORV_ConversionJob {
public:
    CORV_ConversionJob(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                       const ORV_SessionToolRange& range);
    virtual ~CORV_ConversionJob();
    CORV_ConversionJob(const CORV_ConversionJob&) = delete;
    CORV_ConversionJob& operator=(const CORV_ConversionJob&) = delete;

    void Run();

protected:
    virtual void checkSettings() {}
    virtual void conferenceMessage(const ORV_IVCPacket& record) = 0;
    virtual void tunnelPacket(const ORV_IVCPacket& record) = 0;
    virtual void flush() = 0;
    // The failure of a file whose video track got no picture (nor sound).
    virtual const char* noPictureText() const = 0;

    CORV_SessionTool& tool;
    CORV_SessionRecording& recording;
    CORV_RtpReassembly& rtp;
    const ORV_SessionToolSettings& settings;
    const char* source;
    const long long start;
    long long end;  // -1 until the recording's duration replaces it

    const char* payload = nullptr;  // of the record being handled
    std::unique_ptr<CORV_Composer> composer;
    CORV_RecordClock clock;
    CORV_ConversionAudio audio;
};
