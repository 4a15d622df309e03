#include "SessionToolAudio.h"

#include "AudioCodec.h"
#include "ORV_Codecs.h"
#include "ORV_Exception.h"

#include <algorithm>
#include <cstring>

CORV_SessionAudioMixer::CORV_SessionAudioMixer(int audioCodec, int audioBitrate,
                                               unsigned samplesPerPacket, unsigned inputRate,
                                               IORV_AudioFrameSink& sink)
    : m_codec(audioCodec),
      m_bitrate(audioBitrate),
      m_packetSamples(samplesPerPacket),
      m_inputRate(inputRate),
      m_capacity(4 * samplesPerPacket),
      m_sink(sink)
{
}

CORV_SessionAudioMixer::~CORV_SessionAudioMixer() = default;

bool CORV_SessionAudioMixer::createAudioBuffers()
{
    for (unsigned c = 0; c < kChannels; ++c) {
        auto decoder = std::make_unique<CORV_AudioDecoder>();
        if (decoder->DecoderInit(unsigned(m_codec), unsigned(m_bitrate)) != 0)
            return false;
        m_decoders[c] = std::move(decoder);
        m_buffers[c].assign(m_capacity, 0);
        m_fill[c] = 0;
    }
    m_mix.assign(std::max(m_capacity, m_sink.FrameSamples()), 0);
    m_mixFill = 0;
    return true;
}

void CORV_SessionAudioMixer::writeFrame(const int16_t* samples)
{
    m_sink.WriteFrame(samples);
    m_samplesWritten += m_sink.FrameSamples();
    m_audioTime = uint64_t(double(m_samplesWritten) / (m_inputRate / 1000.0) + 0.5);
}

// The end of what was mixed, in ms: the frames written and what waits in the
// mix for a whole frame.
double CORV_SessionAudioMixer::mixedTime() const
{
    return double(m_samplesWritten + m_mixFill) / (m_inputRate / 1000.0);
}

void CORV_SessionAudioMixer::writeAudioPacket(uint32_t time, const RTPHeaderData& packet,
                                              unsigned channel, bool mix)
{
    if (channel >= kChannels || !m_decoders[channel] || m_mix.empty())
        throw exc_SessionTool(__FILE__, __LINE__,
                              "writeAudioPacket function called with invalid argument");
    if (!ORV_IsAudioPayloadType(packet.payloadType))
        return;
    const uint32_t arrival = time;
    time = placedTime(time, packet, channel);
    completeShortPacket(channel);
    // Audio time counts from the first audio the job uses, not from the
    // start of the recording.
    if (!m_hasOrigin)
        setTimeOrigin(time);
    const uint64_t t = time >= m_origin ? time - m_origin : 0;
    // The recording holds audio up to the last arrival, wherever its
    // packets were placed.
    m_lastTime = std::max<uint64_t>(m_lastTime, arrival >= m_origin ? arrival - m_origin : 0);
    const uint64_t period = m_decoders[channel]->GetPeriod();
    const unsigned P = m_packetSamples;

    // Gap: what the channels still hold was heard before it, then silence
    // up to the packet's time. Before the first packet: silence from an
    // origin set earlier.
    if ((m_audioTime != 0 || m_decodedPackets == 0) && m_audioTime + 2 * period < t) {
        mixHeldPeriods(channel, mix, double(t));
        padWithSilence(t);
    }

    // Decode into the channel's buffer.
    std::vector<int16_t>& buffer = m_buffers[channel];
    if (m_capacity >= m_fill[channel] + P && packet.payloadLength > 0) {
        CORV_AudioDecoder& decoder = *m_decoders[channel];
        const unsigned room = m_capacity - m_fill[channel];
        const auto* data = packet.payload;
        const unsigned length = packet.payloadLength;
        const int got = decoder.GetCodec() == ORV_AC_OPUSFEC
                            ? decoder.Decode2(data, length, buffer.data() + m_fill[channel], room, false)
                            : decoder.Decode(data, length, buffer.data() + m_fill[channel], room);
        if (got > 0) {
            m_fill[channel] += unsigned(got);
            ++m_decodedPackets;
            // MP3 packets carry a stream that the decoder's parser frames
            // across packets: what one yields tells nothing of what it lacks.
            if (unsigned(got) < P && decoder.GetCodec() != ORV_AC_MP3) {
                m_shortPacket[channel] = unsigned(got);
                m_silenceAfterShort[channel] = 0;
            }
        }
        if (m_fill[channel] > m_capacity)
            throw exc_SessionTool(__FILE__, __LINE__, "Audio packet error. Buffer overflow.");
    }

    // Mix only when the output lags the recording or a channel runs ahead.
    const bool lags = m_audioTime + period < t;
    bool ahead = false;
    for (unsigned c = 0; c < kChannels && !ahead; ++c)
        ahead = m_fill[c] >= 2 * P;
    if (!lags && !ahead)
        return;
    // Packets that arrive in a burst after a gap (already filled with
    // silence up to their time), or a channel's backlog after it stalled,
    // would each add a period ahead of the recording, for good: the file
    // would outlast the recording by the bursts' length. A period is mixed
    // only while the output has not passed the packet's time, so that it ends
    // within the packet's own period; beyond that a channel running ahead
    // loses its oldest period instead. Recordings without bursts never get
    // ahead and convert as they always did.
    if (!lags && mixedTime() > double(t)) {
        dropAheadPeriods();
        return;
    }
    mixPeriod(channel, mix);
    encodeMix();
    consumePeriod();
}

// A recorder that stalled writes what waited at once: by arrival the stall
// would become silence and the burst after it would overfill the channel
// and be dropped, though the call carried the sound whole. Consecutive
// packets keep the spacing of their timestamps (ms) instead. A break in the
// sequence, another source, a timestamp that steps back or by more than two
// periods (the sender paused, or its stamps count something else), or one
// that drifted more than the bound from the arrivals starts a new stretch at
// the packet's arrival, as every packet was placed before.
uint32_t CORV_SessionAudioMixer::placedTime(uint32_t arrival, const RTPHeaderData& packet, unsigned channel)
{
    CORV_RtpStretch& s = m_stretches[channel];
    const unsigned starts = s.Starts();
    const int64_t placed = s.Place(arrival, packet, 2 * int64_t(m_decoders[channel]->GetPeriod()));
    m_stretchStarts += s.Starts() - starts;
    return uint32_t(placed);
}

// A sender that drops a frame it cannot join to the others sends a packet
// that decodes to less than its timestamp step: placed back to back, the
// channel's later sound would come early, by up to a period. What the last
// packet lacks, up to the step to the packet that follows it in its stretch
// (a period when that one starts a new stretch), is silence, less what the
// mix already put after it when the channel ran dry. Packets that decode to
// a whole period are never completed, whatever their timestamps.
void CORV_SessionAudioMixer::completeShortPacket(unsigned channel)
{
    const unsigned got = m_shortPacket[channel];
    if (got == 0)
        return;
    m_shortPacket[channel] = 0;
    const int64_t step = m_stretches[channel].LastStep();
    const uint64_t period = step >= 0 ? uint64_t(step) * m_inputRate / 1000 : m_packetSamples;
    const uint64_t covered = uint64_t(got) + m_silenceAfterShort[channel];
    // Room for a period stays, for the packet that follows.
    const unsigned room = m_capacity - std::min(m_capacity, m_fill[channel] + m_packetSamples);
    if (period <= covered || room == 0)
        return;
    const unsigned n = unsigned(std::min<uint64_t>(period - covered, room));
    std::vector<int16_t>& b = m_buffers[channel];
    std::fill(b.begin() + m_fill[channel], b.begin() + m_fill[channel] + n, int16_t(0));
    m_fill[channel] += n;
}

// Mixes the periods the channels hold, one at a time, while the mix has not
// reached `until` (ms from the origin).
void CORV_SessionAudioMixer::mixHeldPeriods(unsigned channel, bool mix, double until)
{
    while (mixedTime() <= until) {
        bool any = false;
        for (unsigned c = 0; c < kChannels; ++c)
            any = any || m_fill[c] > 0;
        if (!any)
            break;
        mixPeriod(channel, mix);
        encodeMix();
        consumePeriod();
    }
}

// Silence from the end of the mix up to `time` (ms from the origin), through
// the mix, so that it follows whatever the mix still holds.
void CORV_SessionAudioMixer::padWithSilence(uint64_t time)
{
    const uint64_t target = time * m_inputRate / 1000;
    const unsigned N = m_sink.FrameSamples();
    uint64_t added = 0;
    while (m_samplesWritten + m_mixFill < target && m_mixFill < m_mix.size()) {
        const unsigned room = unsigned(m_mix.size()) - m_mixFill;
        const unsigned n = unsigned(std::min<uint64_t>(room, target - m_samplesWritten - m_mixFill));
        std::fill(m_mix.begin() + m_mixFill, m_mix.begin() + m_mixFill + n, int16_t(0));
        m_mixFill += n;
        added += n;
        encodeMix();
    }
    if (N != 0)
        m_silentFrames += unsigned(added / N);
}

void CORV_SessionAudioMixer::mixPeriod(unsigned channel, bool mix)
{
    const unsigned P = m_packetSamples;
    if (m_capacity < m_mixFill + P)
        return;
    int16_t* out = m_mix.data() + m_mixFill;
    if (mix) {
        for (unsigned i = 0; i < P; ++i) {
            int sum = 0;
            for (unsigned c = 0; c < kChannels; ++c)
                if (!m_buffers[c].empty())
                    sum += m_buffers[c][i];
            out[i] = int16_t(std::clamp(sum, -32768, 32767));
        }
    } else {
        std::memcpy(out, m_buffers[channel].data(), P * sizeof(int16_t));
    }
    m_mixFill += P;
    // The recording stops where it stops: a last period that would run on
    // past its end is cut there.
    if (m_endTime != 0) {
        const uint64_t end = (m_endTime > m_origin ? m_endTime - m_origin : 0) * m_inputRate / 1000;
        if (m_samplesWritten + m_mixFill > end)
            m_mixFill = unsigned(end > m_samplesWritten ? std::min<uint64_t>(end - m_samplesWritten, m_mixFill) : 0);
    }
}

void CORV_SessionAudioMixer::encodeMix()
{
    const unsigned N = m_sink.FrameSamples();
    unsigned position = 0;
    while (N != 0 && m_mixFill - position >= N) {
        writeFrame(m_mix.data() + position);
        ++m_encodedFrames;
        position += N;
    }
    std::memmove(m_mix.data(), m_mix.data() + position, (m_mixFill - position) * sizeof(int16_t));
    m_mixFill -= position;
}

void CORV_SessionAudioMixer::consumePeriod()
{
    for (unsigned c = 0; c < kChannels; ++c)
        if (!m_buffers[c].empty())
            consumeChannelPeriod(c);
}

void CORV_SessionAudioMixer::consumeChannelPeriod(unsigned c)
{
    const unsigned P = m_packetSamples;
    std::vector<int16_t>& b = m_buffers[c];
    if (m_fill[c] > P) {
        std::memmove(b.data(), b.data() + P, (m_fill[c] - P) * sizeof(int16_t));
        std::fill(b.begin() + (m_fill[c] - P), b.begin() + m_fill[c], int16_t(0));
        m_fill[c] -= P;
    } else {
        // The silence that ends the period follows the channel's last packet.
        if (m_shortPacket[c] != 0)
            m_silenceAfterShort[c] += P - m_fill[c];
        std::fill(b.begin(), b.begin() + P, int16_t(0));
        m_fill[c] = 0;
    }
}

// Only the channels running ahead lose a period: the others keep theirs
// for the next mix.
void CORV_SessionAudioMixer::dropAheadPeriods()
{
    for (unsigned c = 0; c < kChannels; ++c) {
        if (m_fill[c] < 2 * m_packetSamples)
            continue;
        consumeChannelPeriod(c);
        ++m_droppedPeriods;
    }
}

void CORV_SessionAudioMixer::finish()
{
    if (m_mix.empty())
        return;
    // What the channels still hold, one period at a time, up to the end of
    // the last packet's period (a backlog beyond it is dropped, as above).
    mixHeldPeriods(0, true, double(m_lastTime));
    // The rest of the mix, its last frame completed with silence.
    if (m_mixFill > 0) {
        const unsigned N = m_sink.FrameSamples();
        std::fill(m_mix.begin() + m_mixFill, m_mix.begin() + std::max(m_mixFill, N), int16_t(0));
        m_mixFill = std::max(m_mixFill, N);
        encodeMix();
    }
    m_sink.Drain();
}
