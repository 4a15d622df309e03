// The session tool's audio mixer: decodes the recorded audio packets of up
// to 21 channels, mixes them one packet period at a time, fills gaps with
// silence and hands whole encoder frames to a sink (an MP3 file, or the
// audio track of a composed video).
#pragma once

#include "SessionToolRtp.h"
#include "SessionToolStretch.h"

#include <cstdint>
#include <memory>
#include <vector>

class CORV_AudioDecoder;

// Where mixed audio goes: 16-bit mono samples at the conference rate, one
// encoder frame at a time. Failures throw exc_SessionTool.
class IORV_AudioFrameSink {
public:
    virtual ~IORV_AudioFrameSink() = default;
    // Input samples in one encoder frame (N).
    virtual unsigned FrameSamples() const = 0;
    // Length of one encoder frame in ms, rounded.
    virtual int FrameDurationMs() const = 0;
    virtual void WriteFrame(const int16_t* samples) = 0;
    // Drains the encoder: everything handed over reaches the output.
    virtual void Drain() = 0;
};

class CORV_SessionAudioMixer {
public:
    static constexpr unsigned kChannels = 21;

    // P samples per packet at the input rate; decoders for the codec id.
    CORV_SessionAudioMixer(int audioCodec, int audioBitrate, unsigned samplesPerPacket,
                           unsigned inputRate, IORV_AudioFrameSink& sink);
    ~CORV_SessionAudioMixer();
    CORV_SessionAudioMixer(const CORV_SessionAudioMixer&) = delete;
    CORV_SessionAudioMixer& operator=(const CORV_SessionAudioMixer&) = delete;

    // Sets up the 21 decoders; false when one cannot be set up.
    bool createAudioBuffers();
    // One audio packet of a channel (0 to 20) that arrived at recording time
    // `time`. Within a stretch of a channel's consecutive packets the packet
    // is placed by its RTP timestamp from the stretch's first one, anchored
    // at that packet's arrival, so that a recorder's stall and the burst
    // after it keep the sound where the sender sent it. A packet that decodes
    // to less than a period is followed by silence up to where the channel's
    // next packet's timestamp places that one (a period when it starts a new
    // stretch), so that what it lacks does not pull the later sound ahead.
    void writeAudioPacket(uint32_t time, const RTPHeaderData& packet, unsigned channel, bool mix);
    // At the end: mixes what the channels still hold up to the end of the
    // last packet's period, writes the rest of the mix (the last frame
    // completed with silence) and drains the encoder.
    void finish();
    // The recording time where the recording stops: nothing is mixed past
    // it. 0, the default, for none.
    void setEndTime(uint64_t time) { m_endTime = time; }

    // Milliseconds of audio written.
    uint64_t audioTime() const { return m_audioTime; }
    // The recording time that audio time 0 stands for; by default the time
    // of the first audio packet taken. Set before the first packet, audio
    // that starts later starts with silence.
    void setTimeOrigin(uint32_t time)
    {
        m_origin = time;
        m_hasOrigin = true;
    }
    bool hasTimeOrigin() const { return m_hasOrigin; }
    unsigned decodedPackets() const { return m_decodedPackets; }
    unsigned silentFrames() const { return m_silentFrames; }
    // Channel periods dropped because the output ran too far ahead.
    unsigned droppedPeriods() const { return m_droppedPeriods; }
    // Packets that started a stretch of their channel anew.
    unsigned stretchStarts() const { return m_stretchStarts; }

private:
    void writeFrame(const int16_t* samples);
    double mixedTime() const;
    void mixPeriod(unsigned channel, bool mix);
    void encodeMix();
    void consumePeriod();
    void mixHeldPeriods(unsigned channel, bool mix, double until);
    void padWithSilence(uint64_t time);
    void consumeChannelPeriod(unsigned channel);
    void completeShortPacket(unsigned channel);
    void dropAheadPeriods();
    uint32_t placedTime(uint32_t arrival, const RTPHeaderData& packet, unsigned channel);

    int m_codec;
    int m_bitrate;
    unsigned m_packetSamples; // P
    unsigned m_inputRate;
    unsigned m_capacity;      // K = 4·P
    IORV_AudioFrameSink& m_sink;

    std::unique_ptr<CORV_AudioDecoder> m_decoders[kChannels];
    std::vector<int16_t> m_buffers[kChannels];
    unsigned m_fill[kChannels] = {};
    // A channel's last packet when it decoded to less than a period: its
    // samples (0 for none), and the silence the mix put after them since.
    unsigned m_shortPacket[kChannels] = {};
    unsigned m_silenceAfterShort[kChannels] = {};
    std::vector<int16_t> m_mix;
    unsigned m_mixFill = 0;
    // Each channel's packets of one source, each the next in sequence, whose
    // RTP timestamps (ms) advance by at most two packet periods.
    CORV_RtpStretch m_stretches[kChannels];

    uint64_t m_samplesWritten = 0;
    uint64_t m_audioTime = 0;
    uint32_t m_origin = 0;
    uint64_t m_lastTime = 0; // of the latest arrival, from the origin
    uint64_t m_endTime = 0;
    bool m_hasOrigin = false;
    unsigned m_decodedPackets = 0;
    unsigned m_encodedFrames = 0;
    unsigned m_silentFrames = 0;
    unsigned m_droppedPeriods = 0;
    unsigned m_stretchStarts = 0;
};
