/*
 * Codes and decodes 16-bit audio with Speex, MP3 (through FFmpeg) or Opus behind one encoder and
 * one decoder class. Both Init methods go through initCoder, which keeps the codec id only after a
 * successful open; that id then picks the branch in each later call, and ORV_AC_NONE makes coding
 * calls answer 0. The public coding calls check their arguments and run the private step inside
 * guardedStep, which catches exceptions. The libraries keep stream state between calls, so one
 * object serves one stream, with its packets in order. FFmpeg contexts are opened and freed under
 * avMutex.
 */
#include "AudioCodec.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <opus/opus.h>
#include <speex/speex.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

namespace {

// Steps from the highest down; a quality settles on the first step whose
// lowest quality it reaches.
constexpr std::array<ORV_SpeexStep, 7> kNarrowBand = {{
    {25, 25, 25000, 62},
    {15, 15, 15000, 38},
    {11, 11, 11000, 28},
    {8, 8, 8000, 20},
    {6, 6, 6000, 15},
    {4, 4, 4000, 10},
    {0, 2, 2150, 6},
}};

// Quality 20 misses the row that starts at 22 and settles on the one from 18: it runs as 19, at
// 19000 bit/s and 47 bytes per sub-frame. The last row starts at 0, so there is a match for any
// quality.
constexpr std::array<ORV_SpeexStep, 9> kUltraWideBand = {{
    {44, 44, 44000, 110},
    {36, 36, 36000, 90},
    {30, 30, 30000, 74},
    {26, 26, 26000, 64},
    {22, 23, 23000, 56},
    {18, 19, 19000, 47},
    {15, 15, 15000, 37},
    {12, 12, 12000, 29},
    {0, 8, 8000, 19},
}};

// Samples per channel in one MPEG-1 Layer III frame, 36 ms at 32 kHz.
constexpr unsigned kMp3FrameSamples = 1152;
// 20 ms at Opus's 48 kHz.
constexpr unsigned kOpusFrameSamples = 960;
// Most 20 ms frames one Opus packet carries (120 ms).
constexpr unsigned kOpusMaxFrames = 6;
constexpr unsigned kOpusSlotBytes = 4000;

// Samples that one Speex call takes or gives, 20 ms in either mode: 160 at 8 kHz, 640 at 32 kHz.
unsigned speexSubFrame(unsigned id) { return id == ORV_AC_SPEEX ? 160 : 640; }

// (Re)opens a coder: closes what is open, takes the id's sample rate and
// keeps the id only when `open` succeeds (a failed open is closed again).
template <typename Open, typename Close>
int initCoder(unsigned& codec, unsigned& sampleRate, unsigned codecId, Open open, Close close) {
    if (codec != ORV_AC_NONE)
        close();
    // Cleared before anything can fail, so a coder that did not open is refused by the coding
    // calls.
    codec = ORV_AC_NONE;
    const ORV_AudioCodecInfo* info = ORV_GetAudioCodecInfo(codecId);
    if (!info)
        return -1;
    // Set before open runs, because the Speex branches pass it on to the library.
    sampleRate = info->sampleRate;
    const int r = open();
    if (r != 0) {
        // Releases what a failed open left half built. The next call would not do it, since it
        // skips close while the id is ORV_AC_NONE.
        close();
        return r;
    }
    codec = codecId;
    return 0;
}

// Runs one coding step; when it throws, the coder is reopened once in its
// life (with its id and quality) and the step yields nothing.
template <typename Step, typename Reinit>
int guardedStep(bool& reopen, const unsigned& codec, const unsigned& quality, Step step, Reinit reinit) {
    try {
        return step();
    } catch (...) {
        if (reopen) {
            // Cleared before the reopen, so a later exception only makes its step yield 0.
            reopen = false;
            // Copied first, because the parameters refer to the coder's own members and initCoder
            // clears the id. The settled quality finds the same step again: 19 lands on the row
            // from 18 to 21, as 20 did.
            const unsigned id = codec, q = quality;
            reinit(id, q);
        }
        return 0;
    }
}

}  // namespace

const ORV_SpeexStep& ORV_GetSpeexStep(unsigned codecId, unsigned quality) {
    if (codecId == ORV_AC_SPEEXHQ) {
        for (const auto& step : kUltraWideBand)
            if (quality >= step.minQuality)
                return step;
        // Not reached in practice, as the last row accepts quality 0; it gives the function a
        // return on each path.
        return kUltraWideBand.back();
    }
    for (const auto& step : kNarrowBand)
        if (quality >= step.minQuality)
            return step;
    return kNarrowBand.back();
}

// ---------------------------------------------------------------- encoder

struct CORV_AudioEncoder::State {
    void* speex = nullptr;
    SpeexBits bits{};
    // SpeexBits is a plain struct with no null state, so this flag tells close whether there is a
    // buffer to destroy.
    bool bitsReady = false;
    AVCodecContext* av = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    OpusEncoder* opus = nullptr;
};

CORV_AudioEncoder::CORV_AudioEncoder() : state(std::make_unique<State>()) {}

CORV_AudioEncoder::~CORV_AudioEncoder() { close(); }

// Tests and clears each handle, so it works on a partly opened coder and may run twice. The FFmpeg
// free calls accept null and reset the pointers themselves.
void CORV_AudioEncoder::close() {
    State& s = *state;
    if (s.speex)
        speex_encoder_destroy(s.speex);
    s.speex = nullptr;
    if (s.bitsReady)
        speex_bits_destroy(&s.bits);
    s.bitsReady = false;
    if (s.av || s.frame || s.packet) {
        CORV_AVCodecMutexAutoLock lock(&avMutex);
        avcodec_free_context(&s.av);
        av_frame_free(&s.frame);
        av_packet_free(&s.packet);
    }
    if (s.opus)
        opus_encoder_destroy(s.opus);
    s.opus = nullptr;
}

int CORV_AudioEncoder::EncoderInit(unsigned codecId, unsigned q) {
    return initCoder(codec, sampleRate, codecId, [&] { return open(codecId, q); }, [&] { close(); });
}

// Returns 0 or a negative code and may leave pieces behind on failure; initCoder closes them. An
// id that is neither Speex nor MP3 is opened as Opus.
int CORV_AudioEncoder::open(unsigned codecId, unsigned q) {
    State& s = *state;
    if (codecId == ORV_AC_SPEEX || codecId == ORV_AC_SPEEXHQ) {
        const ORV_SpeexStep& step = ORV_GetSpeexStep(codecId, q);
        speex_bits_init(&s.bits);
        s.bitsReady = true;
        s.speex = speex_encoder_init(codecId == ORV_AC_SPEEX ? &speex_nb_mode : &speex_uwb_mode);
        if (!s.speex)
            return -5;
        int rate = static_cast<int>(sampleRate), off = 0, on = 1, bitrate = step.bitrate;
        speex_encoder_ctl(s.speex, SPEEX_SET_SAMPLING_RATE, &rate);
        // Sub-frames are joined in a packet without lengths, and the decoder cuts it into pieces
        // of speexFrameBytes. Sub-frames of varying size would throw off each piece after the
        // first, so the bit rate stays constant.
        speex_encoder_ctl(s.speex, SPEEX_SET_VBR, &off);
        speex_encoder_ctl(s.speex, SPEEX_SET_HIGHPASS, &on);
        if (codecId == ORV_AC_SPEEXHQ) {
            speex_encoder_ctl(s.speex, SPEEX_SET_VAD, &off);
            speex_encoder_ctl(s.speex, SPEEX_SET_DTX, &off);
        }
        speex_encoder_ctl(s.speex, SPEEX_SET_BITRATE, &bitrate);
        quality = step.quality;
        speexFrameBytes = step.frameBytes;
        return 0;
    }
    if (codecId == ORV_AC_MP3) {
        // The requested quality is ignored: MP3 runs at a fixed 64 kbit/s, the bit_rate set below.
        quality = 64;
        av_log_set_level(AV_LOG_QUIET);
        CORV_AVCodecMutexAutoLock lock(&avMutex);
        const AVCodec* encoder = avcodec_find_encoder_by_name("libmp3lame");
        if (!encoder)
            return -1;
        s.av = avcodec_alloc_context3(encoder);
        if (!s.av)
            return -2;
        s.av->codec_type = AVMEDIA_TYPE_AUDIO;
        s.av->sample_rate = 32000;
        s.av->sample_fmt = AV_SAMPLE_FMT_S16P;
        s.av->bit_rate = 64000;
        av_channel_layout_default(&s.av->ch_layout, 1);
        if (avcodec_open2(s.av, encoder, nullptr) < 0)
            return -2;
        if (s.av->frame_size == 0 && (encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
            s.av->frame_size = kMp3FrameSamples;
        // encode hands over blocks of exactly this many samples, so an encoder with another frame
        // size cannot be used.
        if (s.av->frame_size != static_cast<int>(kMp3FrameSamples))
            return -2;
        s.frame = av_frame_alloc();
        s.packet = av_packet_alloc();
        if (!s.frame || !s.packet)
            return -2;
        s.frame->nb_samples = kMp3FrameSamples;
        s.frame->format = s.av->sample_fmt;
        s.frame->sample_rate = s.av->sample_rate;
        // The frame's sample buffer is allocated once here and filled again for each block by
        // encode.
        if (av_channel_layout_copy(&s.frame->ch_layout, &s.av->ch_layout) < 0 || av_frame_get_buffer(s.frame, 0) < 0)
            return -2;
        mp3FrameBytes = 2 * kMp3FrameSamples;
        return 0;
    }
    int err = 0;
    s.opus = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    if (!s.opus || err != OPUS_OK)
        return -2;
    // For Opus the quality is a rate in kbit/s, held to 6 to 512: 3 becomes 6000 bit/s and is
    // reported as 6, 600 becomes 512000. The product is 64 bits wide, so a huge quality is clamped
    // and does not wrap.
    const int bitrate = static_cast<int>(std::clamp<unsigned long long>(q * 1000ull, 6000, 512000));
    opus_encoder_ctl(s.opus, OPUS_SET_BITRATE(bitrate));
    if (codecId == ORV_AC_OPUSFEC) {
        opus_encoder_ctl(s.opus, OPUS_SET_INBAND_FEC(1));
        // Opus spends bits on redundancy only when it expects loss, so in-band FEC needs this
        // figure as well. It is read when the coder opens.
        opus_encoder_ctl(s.opus, OPUS_SET_PACKET_LOSS_PERC(static_cast<int>(packetLoss)));
    }
    quality = static_cast<unsigned>(bitrate / 1000);
    return 0;
}

unsigned CORV_AudioEncoder::GetOutputBufferSize() const {
    switch (codec) {
    // Room for four sub-frames: at 38 bytes each that is 152 bytes.
    case ORV_AC_SPEEX: case ORV_AC_SPEEXHQ: return 4 * speexFrameBytes;
    case ORV_AC_MP3: return 2 * mp3FrameBytes;
    case ORV_AC_OPUS: case ORV_AC_OPUSFEC: return kOpusSlotBytes;
    default: return 0;
    }
}

unsigned CORV_AudioEncoder::GetInputSamplesxFrame() const {
    const ORV_AudioCodecInfo* info = ORV_GetAudioCodecInfo(codec);
    return info ? info->samplesPerFrame : 0;
}

int CORV_AudioEncoder::Encode(const short* samples, unsigned count, unsigned char* output, unsigned capacity) {
    if (!samples || !output || codec == ORV_AC_NONE)
        return 0;
    return guardedStep(
        reopen, codec, quality, [&] { return encode(samples, count, output, capacity); },
        [this](unsigned id, unsigned q) { EncoderInit(id, q); });
}

// Returns the bytes written, or 0. Samples left over after the last whole frame are not kept for
// the next call, so the caller should pass whole frames.
int CORV_AudioEncoder::encode(const short* samples, unsigned count, unsigned char* output, unsigned capacity) {
    State& s = *state;
    if (codec == ORV_AC_SPEEX || codec == ORV_AC_SPEEXHQ) {
        const unsigned sub = speexSubFrame(codec);
        if (count < sub || capacity < speexFrameBytes || !s.speex)
            return 0;
        unsigned consumed = 0, written = 0;
        // speex_encode_int may overwrite its input, so it works on a copy and the caller's samples
        // stay as they are.
        std::vector<short> frame(sub);
        // Goes round only for a whole sub-frame of input with room for its output: 400 narrow-band
        // samples give two rounds of 160, and the last 80 are left.
        while (consumed + sub <= count && written + speexFrameBytes <= capacity) {
            speex_bits_reset(&s.bits);
            std::copy(samples + consumed, samples + consumed + sub, frame.begin());
            speex_encode_int(s.speex, frame.data(), &s.bits);
            const int bytes = speex_bits_nbytes(&s.bits);
            // Fills the unused bits of the last byte with a pattern that a decoder reads as the
            // end of the data.
            speex_bits_insert_terminator(&s.bits);
            if (bytes <= 0 || written + static_cast<unsigned>(bytes) > capacity)
                break;
            written += static_cast<unsigned>(
                speex_bits_write(&s.bits, reinterpret_cast<char*>(output + written), bytes));
            consumed += sub;
        }
        return static_cast<int>(written);
    }
    if (codec == ORV_AC_MP3) {
        unsigned written = 0;
        for (unsigned start = 0; start + kMp3FrameSamples <= count; start += kMp3FrameSamples) {
            // The encoder may still hold a reference to the last block's buffer; this gives the
            // frame a fresh one in that case, so queued samples are not overwritten.
            if (av_frame_make_writable(s.frame) < 0)
                return 0;
            std::memcpy(s.frame->data[0], samples + start, kMp3FrameSamples * sizeof(short));
            if (avcodec_send_frame(s.av, s.frame) < 0)
                return 0;
            // A block may yield no packet yet, as the encoder holds samples back, or several.
            // Draining until EAGAIN leaves it ready for the next block.
            for (;;) {
                const int r = avcodec_receive_packet(s.av, s.packet);
                if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                    break;
                if (r < 0)
                    return 0;
                const unsigned size = static_cast<unsigned>(s.packet->size);
                // A packet that does not fit makes the whole call answer 0, whatever was copied
                // before it.
                if (written + size > capacity) {
                    av_packet_unref(s.packet);
                    return 0;
                }
                std::memcpy(output + written, s.packet->data, size);
                written += size;
                av_packet_unref(s.packet);
            }
        }
        return static_cast<int>(written);
    }
    // One call codes all 20 ms frames into one packet: the library keeps their
    // coding mode alike, so frames of digital silence (a bare TOC byte) and
    // frames at a mode switch stay in the packet and it keeps its duration.
    // Frames coded one by one and joined afterwards lose both.
    const unsigned frames = std::min(count / kOpusFrameSamples, kOpusMaxFrames);
    // 2000 samples make two frames and leave 80 uncoded; 7000 would make seven, but the count is
    // held to six.
    if (frames == 0 || !s.opus)
        return 0;
    // Limits the packet by its number of frames: three frames with FEC may take 2880 bytes, or
    // less if capacity is smaller.
    const unsigned frameBytes = codec == ORV_AC_OPUS ? kOpusSlotBytes : 960;
    const opus_int32 out = opus_encode(s.opus, samples, static_cast<int>(frames * kOpusFrameSamples), output,
                                       static_cast<opus_int32>(std::min(capacity, frames * frameBytes)));
    // Opus reports errors as negative numbers, which become 0 here.
    return out > 0 ? static_cast<int>(out) : 0;
}

namespace {
// Removes a constant offset: each output is 0.9999 of the last one plus the change in input. From
// a zero state, a steady input of 1000 gives 1000, 999.9, 999.8 and so on towards 0. The caller's
// xPrev and yPrev carry the filter from one block to the next, so a block boundary makes no click.
void highPass(short* samples, unsigned count, double& xPrev, double& yPrev) {
    if (!samples)
        return;
    for (unsigned i = 0; i < count; ++i) {
        const double x = samples[i];
        const double y = 0.9999 * yPrev + (x - xPrev);
        // A big jump can leave the 16-bit range: from -30000 to 30000 the change alone is 60000.
        // Only the stored sample is clamped; the history keeps the input and the unclamped output.
        samples[i] = static_cast<short>(std::clamp(y, -32767.0, 32767.0));
        xPrev = x;
        yPrev = y;
    }
}
}  // namespace

// Left and right have their own history, so each call takes the samples of one channel in a row,
// not interleaved.
void CORV_AudioEncoder::HPFilter_L(short* samples, unsigned count) { highPass(samples, count, hpLeftX, hpLeftY); }
void CORV_AudioEncoder::HPFilter_R(short* samples, unsigned count) { highPass(samples, count, hpRightX, hpRightY); }

// ---------------------------------------------------------------- decoder

struct CORV_AudioDecoder::State {
    void* speex = nullptr;
    SpeexBits bits{};
    bool bitsReady = false;
    AVCodecContext* av = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AVCodecParserContext* parser = nullptr;
    // The packet being parsed, followed by the zeroed padding that FFmpeg's
    // parser and decoder may read past its end.
    std::vector<uint8_t> padded;
    OpusDecoder* opus = nullptr;
};

CORV_AudioDecoder::CORV_AudioDecoder() : state(std::make_unique<State>()) {}

CORV_AudioDecoder::~CORV_AudioDecoder() { close(); }

void CORV_AudioDecoder::close() {
    State& s = *state;
    if (s.speex)
        speex_decoder_destroy(s.speex);
    s.speex = nullptr;
    if (s.bitsReady)
        speex_bits_destroy(&s.bits);
    s.bitsReady = false;
    if (s.av || s.frame || s.packet || s.parser) {
        CORV_AVCodecMutexAutoLock lock(&avMutex);
        // av_parser_close takes the pointer by value, unlike the free calls below, so it is reset
        // by hand.
        if (s.parser)
            av_parser_close(s.parser);
        s.parser = nullptr;
        avcodec_free_context(&s.av);
        av_frame_free(&s.frame);
        av_packet_free(&s.packet);
    }
    if (s.opus)
        opus_decoder_destroy(s.opus);
    s.opus = nullptr;
}

int CORV_AudioDecoder::DecoderInit(unsigned codecId, unsigned q) {
    return initCoder(codec, sampleRate, codecId, [&] { return open(codecId, q); }, [&] { close(); });
}

// Speex packets do not state their sub-frame size, so the quality must lead to the same step as
// the sending encoder's.
int CORV_AudioDecoder::open(unsigned codecId, unsigned q) {
    State& s = *state;
    if (codecId == ORV_AC_SPEEX || codecId == ORV_AC_SPEEXHQ) {
        const ORV_SpeexStep& step = ORV_GetSpeexStep(codecId, q);
        speex_bits_init(&s.bits);
        s.bitsReady = true;
        s.speex = speex_decoder_init(codecId == ORV_AC_SPEEX ? &speex_nb_mode : &speex_uwb_mode);
        if (!s.speex)
            return -2;
        int on = 1, rate = static_cast<int>(sampleRate);
        speex_decoder_ctl(s.speex, SPEEX_SET_ENH, &on);
        speex_decoder_ctl(s.speex, SPEEX_SET_SAMPLING_RATE, &rate);
        quality = step.quality;
        speexFrameBytes = step.frameBytes;
        return 0;
    }
    if (codecId == ORV_AC_MP3) {
        quality = 64;
        av_log_set_level(AV_LOG_QUIET);
        CORV_AVCodecMutexAutoLock lock(&avMutex);
        const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MP3);
        if (!decoder)
            return -2;
        s.av = avcodec_alloc_context3(decoder);
        s.parser = av_parser_init(AV_CODEC_ID_MP3);
        s.frame = av_frame_alloc();
        s.packet = av_packet_alloc();
        if (!s.av || !s.parser || !s.frame || !s.packet || avcodec_open2(s.av, decoder, nullptr) < 0)
            return -2;
        return 0;
    }
    int err = 0;
    s.opus = opus_decoder_create(48000, 1, &err);
    if (!s.opus || err != OPUS_OK)
        return -2;
    // The stream itself tells Opus its rate, so the quality is only kept, for a reopen among other
    // things.
    quality = q;
    return 0;
}

unsigned CORV_AudioDecoder::GetOutputSamples() const {
    const ORV_AudioCodecInfo* info = ORV_GetAudioCodecInfo(codec);
    return info ? info->samplesPerFrame : 0;
}
unsigned CORV_AudioDecoder::GetMaxOutputSamples() const {
    const ORV_AudioCodecInfo* info = ORV_GetAudioCodecInfo(codec);
    return info ? info->maxDecodedSamples : 0;
}
unsigned CORV_AudioDecoder::GetOutputBufferSize() const {
    const ORV_AudioCodecInfo* info = ORV_GetAudioCodecInfo(codec);
    return info ? info->outputBufferBytes : 0;
}
// sampleRate is already set when an open fails, so the codec id decides whether there is a rate to
// report.
unsigned CORV_AudioDecoder::GetOutputSamplerate() const { return ORV_GetAudioCodecInfo(codec) ? sampleRate : 0; }

template <typename F>
int CORV_AudioDecoder::guarded(F&& f) {
    return guardedStep(reopen, codec, quality, std::forward<F>(f), [this](unsigned id, unsigned q) { DecoderInit(id, q); });
}

int CORV_AudioDecoder::Decode(const unsigned char* packet, unsigned length, short* output, unsigned capacity) {
    // Packets with FEC go through Decode2 and the others through here; each method answers 0 for
    // the other's codec.
    if (!packet || length == 0 || !output || codec == ORV_AC_NONE || codec == ORV_AC_OPUSFEC)
        return 0;
    return guarded([&] { return decode(packet, length, output, capacity); });
}

int CORV_AudioDecoder::Decode2(const unsigned char* packet, unsigned length, short* output, unsigned capacity,
                               bool recover) {
    if (!packet || length == 0 || !output || codec != ORV_AC_OPUSFEC)
        return 0;
    return guarded([&] { return decode2(packet, length, output, capacity, recover); });
}

// Returns the number of samples written. For MP3 that counts each channel, interleaved: a stereo
// frame of 1152 gives 2304.
int CORV_AudioDecoder::decode(const unsigned char* packet, unsigned length, short* output, unsigned capacity) {
    State& s = *state;
    if (codec == ORV_AC_SPEEX || codec == ORV_AC_SPEEXHQ) {
        const unsigned sub = speexSubFrame(codec);
        // A piece size of 0 would keep the loop below from moving forward through the packet.
        if (capacity < sub || !s.speex || speexFrameBytes == 0)
            return 0;
        unsigned written = 0;
        // With 38-byte sub-frames a packet of 100 bytes is cut into 38, 38 and 24, which gives
        // three sub-frames, 480 narrow-band samples.
        for (unsigned pos = 0; pos < length && written + sub <= capacity; pos += speexFrameBytes) {
            // A short last piece is handed over with only the bytes that remain.
            const unsigned piece = std::min(speexFrameBytes, length - pos);
            speex_bits_read_from(&s.bits, reinterpret_cast<const char*>(packet + pos), static_cast<int>(piece));
            // Every piece yields a sub-frame; one the decoder cannot read is silence.
            if (speex_decode_int(s.speex, &s.bits, output + written) != 0)
                std::fill(output + written, output + written + sub, short{0});
            written += sub;
        }
        return static_cast<int>(written);
    }
    if (codec == ORV_AC_MP3) {
        // FFmpeg takes sizes as int, so the length with its padding must fit one.
        if (length > static_cast<unsigned>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
            return 0;
        s.padded.assign(packet, packet + length);
        s.padded.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        unsigned written = 0;
        const uint8_t* data = s.padded.data();
        int remaining = static_cast<int>(length);
        while (remaining > 0) {
            uint8_t* frameData = nullptr;
            int frameSize = 0;
            // The parser finds the frame boundaries and keeps an unfinished frame for the next
            // call, so packets need not end where MP3 frames do. A frame may come out with nothing
            // consumed.
            const int used = av_parser_parse2(s.parser, s.av, &frameData, &frameSize, data, remaining, AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
            if (used < 0)
                return 0;
            data += used;
            remaining -= used;
            if (frameSize == 0) {
                // With no frame and no progress, another round would repeat itself for ever.
                if (used == 0)
                    break;
                continue;
            }
            // The packet only borrows these bytes and has no buffer of its own; libavcodec copies
            // such data if it needs to keep it.
            s.packet->data = frameData;
            s.packet->size = frameSize;
            if (avcodec_send_packet(s.av, s.packet) < 0)
                return 0;
            for (;;) {
                const int r = avcodec_receive_frame(s.av, s.frame);
                if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                    break;
                if (r < 0)
                    return 0;
                AVFrame* f = s.frame;
                const unsigned channels = static_cast<unsigned>(std::max(f->ch_layout.nb_channels, 1));
                const unsigned total = static_cast<unsigned>(f->nb_samples) * channels;
                // A frame is written whole or left out, so the output is not overrun and no frame
                // is cut.
                if (written + total <= capacity) {
                    const auto fmt = static_cast<AVSampleFormat>(f->format);
                    const bool planar = av_sample_fmt_is_planar(fmt);
                    for (unsigned i = 0; i < static_cast<unsigned>(f->nb_samples); ++i) {
                        for (unsigned c = 0; c < channels; ++c) {
                            // Planar formats keep one plane per channel, packed ones interleave
                            // them in plane 0. For the right channel of stereo sample 5 that is
                            // plane 1, index 5, or plane 0, index 11; the output place is 11 past
                            // written in both cases.
                            const unsigned plane = planar ? c : 0;
                            const unsigned idx = planar ? i : i * channels + c;
                            // Stays 0 for a sample format that is neither 16-bit nor float, which
                            // then gives silence of the right length.
                            short v = 0;
                            if (fmt == AV_SAMPLE_FMT_S16 || fmt == AV_SAMPLE_FMT_S16P) {
                                v = reinterpret_cast<const short*>(f->extended_data[plane])[idx];
                            } else if (fmt == AV_SAMPLE_FMT_FLT || fmt == AV_SAMPLE_FMT_FLTP) {
                                const float x = reinterpret_cast<const float*>(f->extended_data[plane])[idx] * 32767.0f;
                                // Decoded floats can go beyond 1.0, and converting a value outside
                                // the range of short is undefined, so it is clamped first.
                                v = static_cast<short>(std::clamp(x, -32768.0f, 32767.0f));
                            }
                            output[written + i * channels + c] = v;
                        }
                    }
                    written += total;
                }
                av_frame_unref(f);
            }
        }
        return static_cast<int>(written);
    }
    // Asks for room for 3840 samples, four 20 ms frames, even if the packet is shorter. When a
    // longer packet does not fit, opus_decode reports an error and the answer is 0.
    if (capacity < 3840 || !s.opus)
        return 0;
    const int n = opus_decode(s.opus, packet, static_cast<opus_int32>(length), output, static_cast<int>(capacity), 0);
    return n > 0 ? n : 0;
}

// With recover set, rebuilds the lost packet before this one from the redundancy this one carries,
// then decodes this one behind it. Two 20 ms packets give 960 + 960 = 1920 samples.
int CORV_AudioDecoder::decode2(const unsigned char* packet, unsigned length, short* output, unsigned capacity,
                               bool recover) {
    State& s = *state;
    if (capacity < kOpusFrameSamples || !s.opus)
        return 0;
    int rebuilt = 0;
    if (recover) {
        opus_int32 duration = 0;
        // The lost packet's length is unknown, so it is taken to match the last one decoded.
        // Before the first packet this is 0 and nothing is rebuilt.
        opus_decoder_ctl(s.opus, OPUS_GET_LAST_PACKET_DURATION(&duration));
        // Leaves at least 960 samples for the packet itself: rebuilding 1920 needs a capacity of
        // 2880. The check at the top keeps the subtraction from wrapping.
        if (duration > 0 && capacity - kOpusFrameSamples >= static_cast<unsigned>(duration)) {
            const int n = opus_decode(s.opus, packet, static_cast<opus_int32>(length), output, duration, 1);
            rebuilt = n > 0 ? n : 0;
        }
    }
    // Must follow the rebuild, since the decoder's state moves forward in time with each call. If
    // this decode fails the answer is 0, even with a rebuilt part in the output.
    const int n = opus_decode(s.opus, packet, static_cast<opus_int32>(length), output + rebuilt,
                              static_cast<int>(capacity) - rebuilt, 0);
    return n > 0 ? rebuilt + n : 0;
}
