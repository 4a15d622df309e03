// Audio sender and audio receivers of the media session.
#include "JVConnection.h"

#include "AudioCodec.h"
#include "AudioDSP.h"
#include "CAudioSender.h"
#include "CNetworkSocket.h"
#include "CTunnel.h"
#include "JVAudioThreads.h"
#include "ORV_Codecs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// RTP payload type of an audio codec id (112 for ids without one of their own).
unsigned audioPayloadType(unsigned codecId)
{
    const int type = ORV_GetAudioPayloadType(codecId);
    return type < 0 ? 112u : static_cast<unsigned>(type);
}

// Input rate of the voice processor for a codec id.
unsigned processorSampleRate(unsigned codecId)
{
    // Ids 5 and 6 run at 48000, the same two ids that joviraAudioSenderThread gives the RNNOISE
    // modes. An id outside 2 to 6 yields 0, which goes to the CORV_AudioDSP constructor unchanged.
    switch (codecId) {
    case 2:
        return 8000;
    case 3:
    case 4:
        return 32000;
    case 5:
    case 6:
        return 48000;
    default:
        return 0;
    }
}

// Compared with the time since the last voice report. A sender pass that gets no frame reports 0
// once this gap is exceeded.
constexpr int64_t kSilentVoiceReportMs = 1000;

} // namespace

// ------------------------------------------------------------------ level

int CORV_JVConnection::AudioLevel(const short* samples, unsigned count)
{
    // Four partial sums take every fourth sample each. With count 10 the first loop covers samples
    // 0 to 7, and the tail loop adds samples 8 and 9 to sums[0].
    float sums[4] = {0, 0, 0, 0};
    unsigned i = 0;
    for (; i + 4 <= count; i += 4) {
        for (unsigned k = 0; k < 4; ++k) {
            const float s = samples[i + k];
            sums[k] += s * s;
        }
    }
    for (; i < count; ++i) {
        const float s = samples[i];
        sums[0] += s * s;
    }
    float mean = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    // An empty buffer skips the division and keeps mean at 0. The logarithm then gives minus
    // infinity, the clamp turns it into -40, and the result is 0.
    if (count != 0)
        mean /= static_cast<float>(count);
    // RMS relative to full scale, in decibels. A constant sample value of 16384 is half of 32768,
    // so it gives about -6.02 dB and a final level of 84.
    float db = 20.0f * std::log10(std::sqrt(mean) / 32768.0f);
    if (!(db >= -40.0f)) // also NaN and -inf
        db = -40.0f;
    if (db > 0.0f)
        db = 0.0f;
    // Maps -40..0 dB linearly onto 0..100, with the cast dropping the fraction: -40 gives 0, -20
    // gives 50 and 0 gives 100.
    return static_cast<int>((db + 40.0f) * 100.0f / 40.0f);
}

// ----------------------------------------------------------------- sender

void CORV_JVConnection::RunJoviraAudioSender()
{
    // Shared with StopJoviraAudioSender, so the thread object cannot be built and torn down at the
    // same time.
    CORV_AutoLock lock(&m_audioSenderLock);
    const ORV_ConfigValues v = Configuration().GetValues();
    // This encoder lives only for the call. It proves that the configured codec and bitrate work
    // and supplies the period; the encoder that does the sending is made in initJoviraAudioSender.
    CORV_AudioEncoder probe;
    const int result = probe.EncoderInit(static_cast<unsigned>(v.audio_codec_idx), static_cast<unsigned>(v.audio_bitrate));
    if (result != 0) {
        Messages().PutErrorMessage(result == -1
                                       ? "Run audio sender failed : Audio encoder creation error, unsupported encoder"
                                       : "Run audio sender failed : Audio encoder creation error.");
        return;
    }
    m_audioPeriod = probe.GetPeriod();
    // An existing thread object stays in place with the encoder and destination it was set up
    // with. New values for those are picked up after StopJoviraAudioSender has cleared the
    // pointer.
    if (!m_audioSenderThread)
        m_audioSenderThread = std::make_unique<CORV_JVAudioSenderThread>(this, static_cast<unsigned>(m_audioPeriod));
}

void CORV_JVConnection::StopJoviraAudioSender()
{
    CORV_AutoLock lock(&m_audioSenderLock);
    if (m_audioSenderThread) {
        // The loop must end before the object goes, because the destructor run by the reset also
        // releases the encoder, sender and buffers that each pass uses.
        if (!m_audioSenderThread->Stop())
            Messages().PutErrorMessage("Jovira audio sender thread was not correctly killed.");
        m_audioSenderThread.reset();
    }
    // Drops a signal that came too late for the stopped thread, so it does not count as a fresh
    // frame later.
    m_audioEvent.Reset();
}

bool CORV_JVConnection::initJoviraAudioSender()
{
    // Anything left from an earlier set-up makes this refuse, so deinitJoviraAudioSender has to
    // run between two initialisations.
    if (m_audioEncoder || m_audioEncoder2 || m_audioSender || m_audioInput.data() || m_audioOutput.data())
        return false;
    const ORV_ConfigValues v = Configuration().GetValues();
    // The encoder and the sender are built in locals and moved into the members at the end. An
    // early return therefore destroys them and leaves the members empty for another attempt.
    auto encoder = std::make_unique<CORV_AudioEncoder>();
    const int result = encoder->EncoderInit(static_cast<unsigned>(v.audio_codec_idx), static_cast<unsigned>(v.audio_bitrate));
    if (result != 0) {
        Messages().PutErrorMessage(result == -1 ? "Audio encoder creation error: Unsupported encoder"
                                                : "Audio encoder creation error.");
        return false;
    }
    // One channel: multi-channel sending is not offered.
    m_audioChannels = 1;
    m_soundLevel = 1;
    m_audioSampleRate = encoder->GetSampleRate();
    m_audioPeriod = encoder->GetPeriod();
    // Counted in samples, not bytes, which is why the reservation further down multiplies by
    // sizeof(short): 960 samples need 1920 bytes. The output length is used as bytes without
    // scaling.
    m_audioInputCount = encoder->GetInputSamplesxFrame() * static_cast<unsigned>(m_audioChannels);
    m_audioOutputLength = encoder->GetOutputBufferSize() * static_cast<unsigned>(m_audioChannels);

    auto tunnel = GetTunnel();
    auto sender = std::make_unique<CORV_AudioSender>();
    sender->SetLocalAddress(v.s_local_address.c_str());
    sender->SetLocalPort(static_cast<unsigned>(v.s_local_port));
    sender->SetTunnel(socketStackFactory(tunnel));
    if (v.enable_tunnel && !tunnel)
        Messages().PutErrorMessage("Audio Receivers : Tunnel enabled but not initialized.");
    if (const int d = sender->Init(); d != 0) {
        Messages().PutErrorMessage("Audio sender creation error : " + sender->GetErrorString(d));
        return false;
    }
    // The multicast TTL is set only when packets go out directly; with a tunnel it is skipped even
    // for a multicast destination.
    if (!tunnel && CORV_NetworkSocket::IsMulticastAddress(v.s_dest_address.c_str()))
        sender->SetMulticastTTL(static_cast<unsigned>(v.sender_multicast_ttl));
    sender->SetPacketTOS(static_cast<unsigned>(v.sender_tos));
    // Audio goes two ports above the configured destination port, so 5000 becomes 5002.
    // initJoviraAudioReceiver adds the same offset to its local port, and the two must stay equal
    // for the ends to meet.
    sender->addDestination(v.s_dest_address.c_str(), static_cast<unsigned>(v.s_dest_port) + 2);

    if (!m_audioInput.Reserve(m_audioInputCount * sizeof(short)) || !m_audioOutput.Reserve(m_audioOutputLength)) {
        Messages().PutErrorMessage("Audio encoder creation error.");
        // One of the two reservations may have succeeded. Both buffers are emptied because a
        // leftover one would make the check at the top refuse the next initialisation.
        m_audioInput = {};
        m_audioOutput = {};
        return false;
    }
    std::memset(m_audioInput.data(), 0, m_audioInput.capacity());
    std::memset(m_audioOutput.data(), 0, m_audioOutput.capacity());
    m_audioEncoder = std::move(encoder);
    m_audioSender = std::move(sender);
    m_audioEvent.Reset();
    return true;
}

void CORV_JVConnection::deinitJoviraAudioSender()
{
    // Expects the sender thread to have stopped already, as its destructor ensures, since a
    // running pass uses these objects without taking a lock here. Clearing all of them is also
    // what lets initJoviraAudioSender succeed again.
    m_audioSender.reset();
    m_audioEncoder.reset();
    m_audioEncoder2.reset();
    m_audioInput = {};
    m_audioInput2 = {};
    m_audioOutput = {};
}

void CORV_JVConnection::joviraAudioSenderThread()
{
    // One pass of the sender: wait for a frame, read it, measure it, run it through the voice
    // processor, encode it and send it. The thread calls this through MediaThread, and the catch
    // keeps an exception from leaving the pass.
    try {
        std::atomic<ORV_SenderVadFunction>* holder = m_senderVad;
        // Loaded once per pass, so the null tests and the calls below see the same pointer even if
        // another thread swaps the callback meanwhile.
        const ORV_SenderVadFunction voiceActivity = holder ? holder->load() : nullptr;
        CORV_Clock& clock = *m_audioClock;
        // A false result means that no frame was signalled within a period. The pass then only
        // reports silence if it is due and drops the level to 0.
        if (!clock.Wait(m_audioEvent, static_cast<long long>(m_audioPeriod))) {
            const int64_t now = clock.Now();
            // With 5000 stored and a current time of 6001 the gap is 1001, so 0 is reported and
            // 6001 is stored. The next silent report then needs a time above 7001, which keeps an
            // idle input from calling back every period.
            if (voiceActivity && now - m_lastVoiceActivityTime > kSilentVoiceReportMs) {
                voiceActivity(0);
                m_lastVoiceActivityTime = now;
            }
            m_soundLevel = 0;
            return;
        }
        short* input = reinterpret_cast<short*>(m_audioInput.data());
        if (!input || !m_audioEncoder ||
            !OnReadAudioSample(input, m_audioInputCount, static_cast<unsigned>(m_audioChannels), m_audioSampleRate)) {
            // The next frame sets it again; left set it would spin this thread.
            m_audioEvent.Reset();
            m_soundLevel = 0;
            return;
        }
        // Taken before the voice processor gets the buffer, so the level describes the sound as it
        // was read.
        m_soundLevel = AudioLevel(input, m_audioInputCount);
        const unsigned codec = m_audioEncoder->GetCodec();
        const bool movie = IsMovieSenderEnabled();
        // Movie sound and ordinary sound each have their own processor, so switching between them
        // does not mix their state. This is a reference to the member pointer, so the object
        // created below is kept for later passes.
        std::unique_ptr<CORV_AudioDSP>& processor = movie ? m_movieVoiceDetector : m_audioProcessor;
        if (!processor) {
            // Modes and rate are chosen once, when the processor is created. Codec 5 without a
            // movie gives RNNOISE noise reduction at 48000, codec 3 gives SPEEXDSP at 32000, and a
            // movie gets no noise reduction. Voice detection is requested only if a callback is
            // present at that moment. The frame that triggers the creation goes to the encoder as
            // it was read.
            const bool rnnoise = codec == 5 || codec == 6;
            const ORV_VADMode vad = voiceActivity ? (rnnoise ? ORV_VAD_RNNOISE : ORV_VAD_SPEEXDSP) : ORV_VAD_NONE;
            const ORV_DenoiseMode denoise = movie     ? ORV_DENOISE_NONE
                                            : rnnoise ? ORV_DENOISE_RNNOISE
                                                      : ORV_DENOISE_SPEEXDSP;
            processor = std::make_unique<CORV_AudioDSP>(denoise, vad, processorSampleRate(codec));
        } else {
            const int voice = processor->ProcessStream(input, m_audioInputCount);
            // Only a real result is passed on, and only then does the time move. A call that
            // yields kNoReport therefore does not postpone the silence report above.
            if (voice != CORV_AudioDSP::kNoReport && voiceActivity) {
                voiceActivity(voice);
                m_lastVoiceActivityTime = clock.Now();
            }
        }
        // Encoding runs even when s_send_audio is not 1; that setting only holds back the packet.
        // The encoder thus keeps seeing consecutive frames, and sending can be switched during a
        // session.
        const int length = m_audioEncoder->Encode(input, m_audioInputCount, m_audioOutput.data(), m_audioOutputLength);
        if (Configuration().GetPropertyAsInt("s_send_audio") == 1 && length > 0) {
            if (m_audioSender->SendPacket(m_audioOutput.data(), static_cast<unsigned>(length),
                                          clock.Now(), audioPayloadType(codec)) != 0)
                Messages().PutLogMessage("Sending audio packet error.", 4);
        }
    } catch (...) {
        reportException(std::current_exception());
    }
}

CORV_JVAudioSenderThread::CORV_JVAudioSenderThread(CORV_JVConnection* session, unsigned period)
    : m_session(session)
{
    if (period == 0)
        m_session->Messages().PutErrorMessage("[092] Running Jovira audio sender, period = 0.");
    // If set-up fails, the object exists but its thread is never started. The clock and the name
    // are set before Run so that they are in place when the first pass begins.
    if (!m_session->initJoviraAudioSender())
        return;
    SetClock(m_session->AudioClock());
    SetName("jv-audio-send");
    // No pacing sleep of its own: each pass waits on the audio event (at
    // most a period), so a frame goes out as soon as it is complete and a
    // backlog drains at once instead of standing behind a fixed cadence.
    if (Run())
        m_session->Messages().PutLogMessage("[092] Running Jovira audio sender.", 2);
}

CORV_JVAudioSenderThread::~CORV_JVAudioSenderThread()
{
    // Stop comes first because deinitJoviraAudioSender frees what MediaThread works with.
    Stop();
    m_session->deinitJoviraAudioSender();
    m_session->Messages().PutLogMessage("[093] Jovira audio sender stopped.", 2);
}

int CORV_JVAudioSenderThread::MediaThread()
{
    m_session->joviraAudioSenderThread();
    return 0;
}

// -------------------------------------------------------------- receivers

void CORV_JVConnection::RunJoviraAudioReceiver(unsigned channel)
{
    CORV_AutoLock lock(&m_audioReceiversLock);
    try {
        // Also true when the channel was already running, so repeated calls are harmless and log
        // the same message.
        if (initJoviraAudioReceiver(channel))
            Messages().PutLogMessage("Running JoviraAudioReceiver[" + std::to_string(channel) + "]", 1);
    } catch (...) {
        reportException(std::current_exception());
    }
}

void CORV_JVConnection::StopJoviraAudioReceiver(unsigned channel)
{
    CORV_AutoLock lock(&m_audioReceiversLock);
    try {
        deinitJoviraAudioReceiver(channel);
    } catch (...) {
        reportException(std::current_exception());
    }
}

bool CORV_JVConnection::initJoviraAudioReceiver(unsigned channel)
{
    // The caller holds m_audioReceiversLock. The range check has to come before the two array
    // accesses below.
    if (channel >= kChannels)
        return false;
    auto& thread = m_audioReceivers[channel];
    auto& decoder = m_audioDecoders[channel];
    if (thread && thread->IsRunning())
        return true;
    // Some of the failures below leave a decoder or a thread in the slot. StopJoviraAudioReceiver
    // empties it, and until then a new attempt ends here.
    if (thread || decoder) {
        Messages().PutErrorMessage("Audio receivers creation error. DeInit must be called first.");
        return false;
    }
    const ORV_ConfigValues v = Configuration().GetValues();
    const auto codec = static_cast<unsigned>(v.audio_codec_idx);
    const auto quality = static_cast<unsigned>(v.audio_bitrate);
    decoder = std::make_shared<CORV_AudioDecoder>();
    if (const int r = decoder->DecoderInit(codec, quality); r != 0) {
        Messages().PutErrorMessage(r == -1 ? "Audio decoder creation error. Unsupported decoder."
                                           : "Audio decoder creation error.");
        return false;
    }
    // The minimum of 1 keeps the division below valid when the decoder reports a period of 0. A
    // period of 20 gives 20 frames of playout buffer, and 60 gives 6.
    const unsigned period = std::max(1u, decoder->GetPeriod());
    thread = std::make_unique<CORV_JVAudioReceiverThread>(decoder, 400 / period);

    // Created only to learn the output size for this codec and bitrate, so the receiver's packet
    // size is worked out in the same way as the sender's output buffer.
    CORV_AudioEncoder probe;
    if (const int r = probe.EncoderInit(codec, quality); r != 0) {
        Messages().PutErrorMessage(r == -1 ? "Audio receiver creation error : Unsupported encoder"
                                           : "Audio receiver creation error : no buffer size");
        return false;
    }
    thread->SetPacketSize(probe.GetOutputBufferSize() * static_cast<unsigned>(m_audioChannels));
    const unsigned port = v.r_local_port[channel];
    // A port of 0 stays 0 instead of turning into port 2; 5000 becomes 5002, matching the sender's
    // offset.
    thread->SetBasePort(port ? port + 2 : 0);
    thread->SetLocalAddress(v.r_local_address.c_str());

    auto tunnel = GetTunnel();
    thread->SetTunnel(0, socketStackFactory(tunnel));
    thread->SetEnableReordering(0, true, v.r_reordering_buffer_len);
    if (const int h = thread->Init(0); h != 0) {
        Messages().PutErrorMessage("[044] Audio receiver creation error : " + thread->GetErrorString(h) +
                                   " on channel_idx " + std::to_string(channel + 1));
        // This failure empties both slots, so the channel can be started again without a stop in
        // between.
        thread.reset();
        decoder.reset();
        return false;
    }
    if (v.enable_tunnel && !tunnel) {
        Messages().PutErrorMessage("Audio Receivers : Tunnel enabled but not initialized.");
        return false;
    }
    // A group is joined only for direct reception, and the loop option is set before joining.
    if (!tunnel && CORV_NetworkSocket::IsMulticastAddress(v.r_source_address.c_str())) {
        thread->SetMulticastLoop(v.multicast_loop ? 1 : 0);
        thread->JoinMulticastGroup(v.r_source_address.c_str());
    }
    if (thread->Run())
        return true;
    Messages().PutErrorMessage("Error : Running JoviraAudioReceiver[" + std::to_string(channel) + "]");
    return false;
}

void CORV_JVConnection::deinitJoviraAudioReceiver(unsigned channel)
{
    if (channel >= kChannels)
        return;
    if (auto& thread = m_audioReceivers[channel]) {
        // The thread is stopped before the playout counters are read, so the receiving side no
        // longer changes them while the message is built.
        if (thread->Stop())
            Messages().PutLogMessage("Stopping JoviraAudioReceiver[" + std::to_string(channel) + "]", 1);
        // What the playout chose to skip or could not keep, and the margin
        // lateness made it keep, for who judges the sound that came out.
        CORV_AudioPlayout& playout = thread->Playout();
        // Turns sample counts into milliseconds: at 48 samples per ms, 4800 dropped samples are
        // logged as 100. The minimum of 1 avoids dividing by zero if the playout has no rate.
        const unsigned perMs = std::max(1u, playout.SamplesPerMs());
        Messages().PutLogMessage("JoviraAudioReceiver[" + std::to_string(channel) + "] playout skipped_ms=" +
                                     std::to_string(playout.DroppedSamples() / perMs) +
                                     " full_ms=" + std::to_string(playout.FullSamples() / perMs) +
                                     " underruns=" + std::to_string(playout.Underruns()) +
                                     " margin_ms=" + std::to_string(playout.MarginSamples() / perMs),
                                 5);
        thread.reset();
    }
    // Done even when no thread exists, because a failed start can leave just a decoder, and that
    // alone would block the next start.
    m_audioDecoders[channel].reset();
}

bool CORV_JVConnection::GetAudioSample(short** buffers, unsigned count, bool* got, int64_t* timestamps)
{
    bool any = false;
    CORV_AutoLock lock(&m_audioReceiversLock);
    // All the arrays must have kChannels entries. A channel without a receiver or with a null
    // buffer gets got set to false, and its timestamp entry is left untouched.
    for (unsigned c = 0; c < kChannels; ++c) {
        got[c] = false;
        if (!m_audioReceivers[c] || !buffers[c])
            continue;
        int64_t timestamp = 0;
        got[c] = m_audioReceivers[c]->GetData(buffers[c], count, timestamp);
        timestamps[c] = timestamp;
        any = any || got[c];
    }
    return any;
}

bool CORV_JVConnection::HasAudioReceiver(unsigned channel)
{
    CORV_AutoLock lock(&m_audioReceiversLock);
    return channel < kChannels && m_audioReceivers[channel];
}

void CORV_JVConnection::GetAudioPacketLost(unsigned channel, unsigned* total, unsigned* lost)
{
    CORV_AutoLock lock(&m_audioReceiversLock);
    zero(total, lost);
    // A valid index reports that channel alone, while any index from kChannels upwards asks for
    // the sum over all receivers. Channels with 100 packets and 2 lost, and 50 and 1 lost, add up
    // to 150 and 3.
    if (channel < kChannels) {
        if (m_audioReceivers[channel])
            m_audioReceivers[channel]->GetPacketLost(0, total, lost);
        return;
    }
    for (auto& receiver : m_audioReceivers) {
        if (!receiver)
            continue;
        unsigned t = 0;
        unsigned l = 0;
        receiver->GetPacketLost(0, &t, &l);
        if (total)
            *total += t;
        if (lost)
            *lost += l;
    }
}

void CORV_JVConnection::SetAudioTunnelLoopback(unsigned channel, bool loopback)
{
    CORV_AutoLock lock(&m_audioReceiversLock);
    if (channel < kChannels && m_audioReceivers[channel])
        m_audioReceivers[channel]->SetTunnelLoopback(loopback);
}

// ------------------------------------------------------- receiver thread

CORV_JVAudioReceiverThread::CORV_JVAudioReceiverThread(std::shared_ptr<CORV_AudioDecoder> decoder, unsigned frames)
    : m_decoder(std::move(decoder))
{
    SetName("jv-audio-recv");
    // Without a decoder the scratch buffer stays empty, and AudioThreadProc returns early on the
    // same condition.
    if (!m_decoder)
        return;
    SetAudioCodec(m_decoder->GetCodec());
    // Sized for the decoder's largest output rather than one frame, since a single packet can
    // yield more than a frame.
    m_scratchSamples = m_decoder->GetMaxOutputSamples();
    m_scratch.Reserve(m_scratchSamples * sizeof(short));
    m_playout.Allocate(frames * m_decoder->GetOutputBufferSize(), m_decoder->GetOutputSamples(),
                       m_decoder->GetOutputSamplerate() / 1000);
}

// Stopping here ends the thread while the decoder, scratch buffer and playout still exist; they
// are destroyed after this body.
CORV_JVAudioReceiverThread::~CORV_JVAudioReceiverThread() { Stop(); }

int CORV_JVAudioReceiverThread::AudioThreadProc(CORV_Packet& packet)
{
    if (!m_decoder || !m_scratch.data())
        return 0;
    short* scratch = reinterpret_cast<short*>(m_scratch.data());
    // Codec 6 goes through Decode2, which is also told whether a loss was flagged for this packet.
    // Both calls are limited to m_scratchSamples, and a result of 0 or less adds nothing to the
    // playout.
    const int n = m_decoder->GetCodec() == 6
                      ? m_decoder->Decode2(packet.data, packet.length, scratch, m_scratchSamples, packet.loss != 0)
                      : m_decoder->Decode(packet.data, packet.length, scratch, m_scratchSamples);
    if (n <= 0)
        return 0;
    // A lost frame rebuilt in front of this one starts a frame earlier.
    const unsigned frame = m_decoder->GetOutputSamples();
    const unsigned perMs = m_decoder->GetOutputSamplerate() / 1000;
    // At 48000 Hz with frames of 960, a result of 1920 samples has 960 extra. Divided by 48 per ms
    // that is 20, so the timestamp moves back by 20. A result of one frame or less leaves it
    // unchanged.
    const unsigned extra = static_cast<unsigned>(n) > frame ? static_cast<unsigned>(n) - frame : 0;
    m_playout.Put(scratch, static_cast<unsigned>(n), packet.timestamp - (perMs ? extra / perMs : 0));
    return 0;
}

bool CORV_JVAudioReceiverThread::GetData(short* out, unsigned count, int64_t& timestamp)
{
    // The playout buffer is the meeting point: AudioThreadProc puts decoded samples in, and
    // GetAudioSample takes them out through here.
    return m_playout.Get(out, count, timestamp);
}
