// The engine object: construction, stop operations, status text, and the
// audio that enters from the microphone and leaves mixed to the speaker.
#include "JVEndPoint.h"

#include "AudioDSP.h"
#include "AudioResample.h"
#include "ImageResize.h"
#include "MJPEGDecoder.h"
#include "FileReceiver.h"
#include "FileSender.h"
#include "MovieSenderThread.h"
#include "ORV_Configuration.h"

#include <algorithm>
#include <cstring>

namespace {

// Signed 16-bit in FFmpeg's sample-format numbers.
constexpr int kS16 = 1;
// Voice activity: at least this long between two reports while audio
// arrives, and while none does.
constexpr int64_t kVoiceReportMs = 320;
constexpr int64_t kSilentVoiceReportMs = 1001;

// Limits are tested while the value is still a float, because converting an out-of-range float to
// short is undefined. 40000.0 becomes 32767 and -1.9 becomes -1.
short Clip(float value)
{
    if (value > 32767.0f)
        return 32767;
    if (value < -32768.0f)
        return -32768;
    return static_cast<short>(value); // truncated toward zero
}

} // namespace

// The resamplers start without a format: PutInputAudioSample and mixLocked call their Init on each
// block with the formats then in force.
CORV_JVEndPoint::CORV_JVEndPoint()
    : m_micResampler(std::make_unique<CORV_AudioResample>()),
      m_outputResampler(std::make_unique<CORV_AudioResample>()),
      m_inputScaler(std::make_unique<CORV_ImageResize>(ORV_RESIZE_CROP)),
      m_outputScaler(std::make_unique<CORV_ImageResize>(ORV_RESIZE_STRETCH)),
      m_movieScaler(std::make_unique<CORV_ImageResize>(ORV_RESIZE_CROP))
{
}

// DeInit leaves the movie sender and the DataCast receiver running, so they are stopped here
// separately. Virtual calls in a destructor reach this class's versions, not those of a class
// derived from it.
CORV_JVEndPoint::~CORV_JVEndPoint()
{
    // The screen sender's thread reads through this object's overrides.
    StopJoviraScreenSender();
    DeInit();
    // The movie thread calls into this object's members: it goes first.
    StopMovieSender();
    StopDataCastReceiver();
}

// ------------------------------------------------------------- figures

ORV_AudioCodecFrame CORV_JVEndPoint::AudioCodecFrame(int codec)
{
    // Samples are rate times duration: codec 4 gives 32000 * 72 / 1000 = 2304, codec 6 gives 48000
    // * 20 / 1000 = 960. Zero samples mark an unknown codec, which mixLocked tests to refuse
    // output.
    switch (codec) {
    case 2: return {640, 8000, 80};
    case 3: return {2560, 32000, 80};
    case 4: return {2304, 32000, 72};
    case 5: return {3840, 48000, 80};
    case 6: return {960, 48000, 20};
    default: return {0, 0, 0};
    }
}

unsigned CORV_JVEndPoint::SampleFormatBytes(int format)
{
    // Five packed formats followed by their planar twins in the same order, so format 1 and format
    // 6 both give 2 bytes.
    static constexpr unsigned kBytes[] = {1, 2, 4, 4, 8, 1, 2, 4, 4, 8};
    return format >= 0 && format < 10 ? kBytes[format] : 0;
}

unsigned CORV_JVEndPoint::NeededSamples(unsigned codecRate, unsigned frames, unsigned deviceRate)
{
    if (deviceRate == 0 || deviceRate == codecRate)
        return frames;
    // Rounds down: 480 frames at 48000 need 8000 * 480 / 48000 = 80 samples, and 100 frames at
    // 44100 need 72 of a 32000 codec. The product is 32 bits wide, so at codec rate 48000 frames
    // must not exceed 89478.
    return static_cast<unsigned>(uint32_t(codecRate * frames) / deviceRate);
}

int CORV_JVEndPoint::OwnChannel(const ORV_ConfigValues& v, bool playerRunning)
{
    // With a movie or a recording the returning channel carries something the user should hear, so
    // no channel is left out of the mix.
    if (v.ms_enable_sender || playerRunning)
        return -1;
    for (unsigned c = 0; c < kChannels; ++c)
        if (v.r_local_port[c] == v.s_dest_port)
            return static_cast<int>(c);
    return -1;
}

// Sums in float and clips once, after the gain, so loud channels don't distort halfway: 30000 +
// 10000 at gain 0.5 gives 20000, at gain 1 it gives 32767. A buffer must be valid wherever got is
// set; own = -1 excludes no channel.
void CORV_JVEndPoint::Mix(const short* const* buffers, const bool* got, int own, unsigned need, float gain,
                          short* out)
{
    for (unsigned k = 0; k < need; ++k) {
        float sum = 0.0f;
        for (unsigned c = 0; c < kChannels; ++c)
            if (got[c] && static_cast<int>(c) != own)
                sum += static_cast<float>(buffers[c][k]);
        if (gain != 1.0f)
            sum *= gain;
        out[k] = Clip(sum);
    }
}

void CORV_JVEndPoint::ApplyGain(short* samples, unsigned count, float gain)
{
    if (gain == 1.0f)
        return;
    // Works in place and clips: 20000 at gain 2.0 becomes 32767.
    for (unsigned i = 0; i < count; ++i)
        samples[i] = Clip(static_cast<float>(samples[i]) * gain);
}

// One codec setting serves both directions, so the input figures are the output figures; they are
// 0 for an unknown codec.
int CORV_JVEndPoint::GetInputAudioSampleRate() { return GetOutputAudioSampleRate(); }
int CORV_JVEndPoint::GetInputAudioSamples() { return GetOutputAudioSamples(); }

int CORV_JVEndPoint::GetOutputAudioSampleRate()
{
    return static_cast<int>(AudioCodecFrame(audioSettings().codec).rate);
}

int CORV_JVEndPoint::GetOutputAudioSamples()
{
    return static_cast<int>(AudioCodecFrame(audioSettings().codec).samples);
}

int CORV_JVEndPoint::GetAudioFrameInMilliseconds()
{
    return static_cast<int>(AudioCodecFrame(audioSettings().codec).milliseconds);
}

// Hands out copies of the four values, since the cached reference may be refreshed by another
// thread once the lock is released. Callers can then work without holding it.
CORV_JVEndPoint::AudioSettings CORV_JVEndPoint::audioSettings()
{
    CORV_AutoLock lock(&m_audioSettingsLock);
    const ORV_ConfigValues& v = m_audioSettings.Get(Configuration());
    return {v.audio_codec_idx, v.conference_audio_channels, v.ms_enable_sender, v.mic_gain};
}

// ----------------------------------------------------- stop operations

void CORV_JVEndPoint::DeInit()
{
    StopDataCastSender();
    // The media stop before the tunnel goes (the session's DeInit closes the
    // recording and releases the tunnel last); the player follows.
    stopScreenFeatures();
    CORV_JVConnection::DeInit();
    StopSessionReader();
    for (unsigned c = 0; c < kChannels; ++c)
        freeChannelAudio(c);
    freeVideoBuffers();
    CORV_AutoLock lock(&m_audioOutputLock);
    // Emptied under the lock the speaker pull holds: a device callback that still arrives finds no
    // mix buffer in mixLocked and gets false.
    m_mixBuffer = {};
    for (auto& detector : m_voiceDetectors)
        detector.reset();
}

// The dropped frames are logged as time: 4800 frames at 48000 make 100 ms. A resampler that never
// got an output rate skips the line, which also avoids dividing by zero.
void CORV_JVEndPoint::StopJoviraSenders()
{
    StopJoviraAudioSender();
    // What the microphone gave while the sender was behind, for who judges
    // the sound that came out.
    if (m_micResampler && m_micResampler->outSamplerate)
        Messages().PutLogMessage("Audio sender microphone dropped_ms=" +
                                     std::to_string(m_micResampler->DroppedFrames() * 1000 /
                                                    m_micResampler->outSamplerate),
                                 5);
    StopJoviraVideoSender();
}

void CORV_JVEndPoint::StopJoviraReceivers()
{
    // The audio stop resolves to this class's override, so each channel's mixing buffer and voice
    // detector go with its receiver.
    for (unsigned c = 0; c < kChannels; ++c)
        StopJoviraAudioReceiver(c);
    for (unsigned c = 0; c < kChannels; ++c)
        StopJoviraVideoReceiver(c);
    StopJoviraVideoReceiverLight();
}

// ------------------------------------------------------------- status

std::string CORV_JVEndPoint::GetStatus()
{
    std::stringstream configuration;
    Configuration().GetStatus(configuration);
    std::stringstream session;
    CORV_JVConnection::GetStatus(session);
    return configuration.str() + session.str();
}

// Joins both texts in the caller's buffer. With length 100, 70 bytes of configuration and 50 of
// session text, 30 session bytes fit and the result is 100. A null buffer writes nothing and
// returns the count that would have been written.
int CORV_JVEndPoint::GetStatus(char* buffer, unsigned length)
{
    std::stringstream report;
    Configuration().GetStatus(report);
    const std::string configuration = report.str();
    // Empties the stream so that it can collect the session's text on its own.
    report.str({});
    CORV_JVConnection::GetStatus(report);
    const std::string session = report.str();
    const size_t total = configuration.size() + session.size();
    if (length == 0)
        return static_cast<int>(total);
    if (!buffer)
        return static_cast<int>(std::min<size_t>(total, length));
    // Zero filling terminates a text shorter than the buffer. One that fills it has no terminator,
    // so the caller must go by the returned length.
    std::memset(buffer, 0, length);
    if (configuration.size() > length) {
        std::memcpy(buffer, configuration.data(), length);
        return static_cast<int>(length);
    }
    std::memcpy(buffer, configuration.data(), configuration.size());
    const size_t rest = length - configuration.size();
    std::memcpy(buffer + configuration.size(), session.data(), std::min(rest, session.size()));
    return static_cast<int>(std::min<size_t>(total, length));
}

// ---------------------------------------------------------- receivers

void CORV_JVEndPoint::RunJoviraAudioReceiver(unsigned channel)
{
    if (channel >= kChannels)
        return;
    {
        CORV_AutoLock lock(&m_audioOutputLock);
        const int codec = Configuration().GetValues().audio_codec_idx;
        const ORV_AudioCodecFrame frame = AudioCodecFrame(codec);
        // Common to all channels: the receiver started last decides the rate and frame size of the
        // mix.
        m_frameSamples = frame.samples;
        m_codecRate = frame.rate;
        m_bufferCapacity = frame.samples;
        const size_t bytes = size_t{2} * frame.samples;
        auto& buffer = m_channelBuffers[channel];
        // Buffer, pointer and capacity are cleared together before the new allocation. If that
        // fails, the capacity stays 0 and mixLocked hands out no buffer for this channel.
        buffer = {};
        m_channelSamples[channel] = nullptr;
        m_channelCapacity[channel] = 0;
        if (buffer.Reserve(bytes)) {
            // Silence until the first samples are read.
            std::memset(buffer.data(), 0, bytes);
            m_channelSamples[channel] = reinterpret_cast<short*>(buffer.data());
            m_channelCapacity[channel] = frame.samples;
        }
        // A capacity that grew since the mix buffer was made needs a larger one.
        m_mixBuffer.Reserve(bytes);
        const bool wantsVoice = m_receiverVad && m_receiverVad->load();
        // An existing detector is kept, so one made for another codec rate goes only when the
        // channel's audio is freed.
        if (wantsVoice && !m_voiceDetectors[channel]) {
            ORV_VADMode mode = ORV_VAD_SPEEXDSP;
            unsigned rate = 0;
            // The detector runs at the codec's own rate, since it is fed samples before any
            // resampling. RNNoise works on 48 kHz audio, so it serves the two codecs with that
            // rate.
            switch (codec) {
            case 2: rate = 8000; break;
            case 3:
            case 4: rate = 32000; break;
            case 5:
            case 6:
                mode = ORV_VAD_RNNOISE;
                rate = 48000;
                break;
            default: break;
            }
            m_voiceDetectors[channel] = std::make_unique<CORV_AudioDSP>(ORV_DENOISE_NONE, mode, rate);
        }
    }
    // Runs after the buffer is ready and with the output lock free, so starting a receiver does
    // not hold up the speaker callback.
    CORV_JVConnection::RunJoviraAudioReceiver(channel);
}

void CORV_JVEndPoint::StopJoviraAudioReceiver(unsigned channel)
{
    if (channel >= kChannels)
        return;
    // The receiver stops before its buffer goes, and outside the output lock, so mixing of other
    // channels can continue meanwhile.
    CORV_JVConnection::StopJoviraAudioReceiver(channel);
    freeChannelAudio(channel);
}

void CORV_JVEndPoint::freeChannelAudio(unsigned channel)
{
    // Pointer and capacity change under the mixer's lock, so a running mix cannot be left with a
    // freed buffer.
    CORV_AutoLock lock(&m_audioOutputLock);
    m_channelSamples[channel] = nullptr;
    m_channelCapacity[channel] = 0;
    m_channelBuffers[channel] = {};
    m_voiceDetectors[channel].reset();
}

// ----------------------------------------------------- microphone input

void CORV_JVEndPoint::PutInputAudioSample(const short* samples, unsigned frames, unsigned channels, unsigned rate,
                                          int sampleFormat)
{
    const AudioSettings v = audioSettings();
    const ORV_AudioCodecFrame frame = AudioCodecFrame(v.codec);
    // Called for each block, so a change of device format or codec is picked up at the next one. A
    // refused format drops the block.
    if (!m_micResampler->Init(static_cast<int>(channels), static_cast<int>(rate), sampleFormat, v.channels,
                              static_cast<int>(frame.rate), kS16))
        return;
    // During a movie the sender reads m_movieAudio, so microphone samples are not collected.
    if (v.movie || !samples)
        return;
    const auto* planes = reinterpret_cast<const unsigned char*>(samples);
    if (!m_micResampler->Resample(&planes, static_cast<int>(frames)))
        return;
    // The sender is woken once a whole codec frame waits: codec 6 needs 960 samples, two blocks of
    // 480 at the same rate.
    if (frame.samples && m_micResampler->SamplesAvailable(frame.samples))
        m_audioEvent.Set();
}

// The audio sender's pull, from the movie's buffer or from the microphone resampler. The caller's
// channel and rate arguments are ignored in favour of the current settings. False means that a
// full block was not there.
bool CORV_JVEndPoint::OnReadAudioSample(short* out, unsigned count, unsigned, unsigned)
{
    const AudioSettings v = audioSettings();
    if (v.movie) {
        CORV_AutoLock lock(&m_movieAudioLock);
        // A short buffer is left untouched, so its samples wait for the next pull.
        if (!m_movieAudio.data() || m_movieAudioFill < count) {
            m_audioEvent.Reset();
            return false;
        }
        auto* movie = reinterpret_cast<short*>(m_movieAudio.data());
        if (out)
            std::memcpy(out, movie, size_t{2} * count);
        // Moves the rest to the front: of 3000 samples, a pull of 960 leaves 2040. The ranges may
        // overlap, hence memmove. The samples are consumed even when out is null.
        std::memmove(movie, movie + count, size_t{2} * (m_movieAudioFill - count));
        m_movieAudioFill -= count;
        return true;
    }
    // `count` samples, interleaved when the conference sends two channels.
    const unsigned channels = static_cast<unsigned>(std::max(1, v.channels));
    // With two channels, 1920 samples are 960 frames; the resampler counts frames, the buffer size
    // is in bytes.
    const unsigned frames = count / channels;
    const bool taken = frames && m_micResampler->GetSamples(reinterpret_cast<unsigned char*>(out),
                                                            2 * count, frames) == static_cast<int>(frames);
    const unsigned frameSamples = AudioCodecFrame(v.codec).samples;
    // The event stays set while another whole frame waits, so a sender that fell behind can catch
    // up without a new microphone block.
    if (!m_micResampler->SamplesAvailable(frameSamples ? frameSamples : 1))
        m_audioEvent.Reset();
    if (taken)
        ApplyGain(out, count, v.micGain);
    return taken;
}

// -------------------------------------------------------- speaker mix

bool CORV_JVEndPoint::GetOutputAudioSample(unsigned, short* out, unsigned frames, unsigned deviceRate,
                                           unsigned deviceChannels, int deviceFormat, long long* timestamps)
{
    // The host's callback runs after the lock is released.
    std::array<int, kChannels> levels{};
    ORV_ReceiverVadFunction report = nullptr;
    bool result = false;
    {
        CORV_AutoLock lock(&m_audioOutputLock);
        result = mixLocked(out, frames, deviceRate, deviceChannels, deviceFormat, timestamps, report);
        // Copied while still locked, because another pull may change the levels before the
        // callback reads them.
        if (report)
            levels = m_voiceLevels;
    }
    // Sent even when the mix failed, since silence is reported too. With the lock free, the host
    // may call back into the audio methods.
    if (report)
        report(levels.data());
    return result;
}

bool CORV_JVEndPoint::mixLocked(short* out, unsigned frames, unsigned deviceRate, unsigned deviceChannels,
                                int deviceFormat, long long* timestamps, ORV_ReceiverVadFunction& report)
{
    if (!out || m_frameSamples == 0 || !m_mixBuffer.data())
        return false;
    if (deviceRate == 0)
        deviceRate = m_codecRate;
    // At most one codec frame can be mixed per call: with codec 6 and a 48000 device, 1024 frames
    // need 1024 samples, more than the 960 held, and the call returns false.
    const unsigned need = NeededSamples(m_codecRate, frames, deviceRate);
    if (need > m_bufferCapacity || need == 0)
        return false;
    // Read on every device period: the copy is refreshed only after a change.
    const ORV_ConfigValues& v = m_mixerSettings.Get(Configuration());
    const int own = OwnChannel(v, SessionPlayerRunning());

    // Only buffers that hold `need` samples are filled.
    short* buffers[kChannels];
    for (unsigned c = 0; c < kChannels; ++c)
        buffers[c] = m_channelCapacity[c] >= need ? m_channelSamples[c] : nullptr;
    bool got[kChannels] = {};
    int64_t times[kChannels] = {};
    const bool any = GetAudioSample(buffers, need, got, times);
    // Needs room for kChannels values. They are copied before mixing, so the caller gets them even
    // if a later step returns false.
    if (timestamps)
        std::copy(std::begin(times), std::end(times), timestamps);
    // Placed after the read, to judge fresh samples before speaker gain, and before the early
    // return, so that silent periods also reach the report timer.
    report = voiceLevels(own, got, any, need);
    if (!any || std::none_of(std::begin(got), std::end(got), [](bool g) { return g; }))
        return false;

    auto* mix = reinterpret_cast<short*>(m_mixBuffer.data());
    Mix(m_channelSamples.data(), got, own, need, v.speaker_gain, mix);

    if (!m_outputResampler->Init(1, static_cast<int>(m_codecRate), kS16, static_cast<int>(deviceChannels),
                                 static_cast<int>(deviceRate), deviceFormat))
        return false;
    const auto* planes = reinterpret_cast<const unsigned char*>(mix);
    if (!m_outputResampler->Resample(&planes, static_cast<int>(need)))
        return false;
    // Computed in 64 bits so that the range test sees the true product: 960 frames of two 4-byte
    // channels are 7680 bytes.
    const uint64_t capacity = uint64_t{frames} * deviceChannels * SampleFormatBytes(deviceFormat);
    if (capacity > UINT32_MAX)
        return false;
    return m_outputResampler->GetSamples(reinterpret_cast<unsigned char*>(out), static_cast<unsigned>(capacity),
                                         frames) == static_cast<int>(frames);
}

// Under the audio output lock: updates the levels and answers the callback
// when a report is due.
ORV_ReceiverVadFunction CORV_JVEndPoint::voiceLevels(int own, const bool* got, bool anyAudio, unsigned need)
{
    // Loaded once, so the pointer tested is the pointer returned even if the host replaces the
    // callback meanwhile.
    const ORV_ReceiverVadFunction callback = m_receiverVad ? m_receiverVad->load() : nullptr;
    if (!callback)
        return nullptr;
    const int64_t now = CORV_Time::GetTimestamp();
    if (!anyAudio) {
        if (now - m_lastLevelReport < kSilentVoiceReportMs)
            return nullptr;
        // In silence 0 means a receiver without sound, and -1 a channel with no receiver or the
        // endpoint's own.
        for (unsigned c = 0; c < kChannels; ++c)
            m_voiceLevels[c] = static_cast<int>(c) == own || !HasAudioReceiver(c) ? -1 : 0;
    } else {
        for (unsigned c = 0; c < kChannels; ++c) {
            if (static_cast<int>(c) == own || !got[c] || !m_voiceDetectors[c] || !m_channelSamples[c]) {
                m_voiceLevels[c] = -1;
                continue;
            }
            // Detectors are fed on each call with audio, not just when a report is due, so they
            // follow the stream without gaps. On kNoReport the previous level stands.
            const int level = m_voiceDetectors[c]->ProcessStream(m_channelSamples[c], need);
            if (level != CORV_AudioDSP::kNoReport)
                m_voiceLevels[c] = level;
        }
        // With 20 ms periods a report goes out at every 16th call, 320 ms after the last. Both
        // kinds of report share one timer.
        if (now - m_lastLevelReport < kVoiceReportMs)
            return nullptr;
    }
    m_lastLevelReport = now;
    return callback;
}

