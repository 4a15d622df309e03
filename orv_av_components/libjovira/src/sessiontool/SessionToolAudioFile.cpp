/*
 * Turns blocks of 16-bit mono samples into an encoded audio file. Prepare picks the format and
 * must come first, since Open uses the muxer context without a test. After Open, each WriteFrame
 * block goes through the resampler into m_fifo, which evens out its varying output. From there
 * encodeFifo cuts encoder-sized frames and sendFrame passes the finished packets to the muxer,
 * whose bytes m_file stores. A normal end is Drain, then Close; Abandon gives the file up.
 * Failures in these steps throw exc_SessionTool.
 */
#include "SessionToolAudioFile.h"

#include "ORV_Exception.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace {

[[noreturn]] void fail(const char* file, unsigned line, const std::string& text)
{
    throw exc_SessionTool(file, line, text.c_str());
}
// A macro, so that __FILE__ and __LINE__ name the place that failed and not the helper.
#define ST_FAIL(text) fail(__FILE__, __LINE__, text)

// Planar 16-bit wins wherever the encoder lists it, otherwise the first listed format is taken. An
// encoder without a list gets planar 16-bit too, and avcodec_open2 then decides whether it accepts
// that.
AVSampleFormat chooseFormat(const AVCodec* codec)
{
    const AVSampleFormat* formats = codec->sample_fmts;
    if (!formats)
        return AV_SAMPLE_FMT_S16P;
    for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16P)
            return *f;
    return formats[0];
}

// Keeps the input rate if the encoder supports it, otherwise takes the first rate of the
// zero-terminated list. With the list 44100, 48000, 32000 an input of 16000 gives 44100, and the
// resampler bridges the difference.
int chooseRate(const AVCodec* codec, int input)
{
    const int* rates = codec->supported_samplerates;
    if (!rates || !*rates)
        return input ? input : 48000;
    for (const int* r = rates; *r; ++r)
        if (*r == input)
            return input;
    return rates[0];
}

} // namespace

CORV_AudioFileOutput::~CORV_AudioFileOutput()
{
    // Abandon needs m_context for its I/O context, so it runs before the context is freed. The
    // stream belongs to the context and goes with it at the end.
    m_file.Abandon(m_context);
    avcodec_free_context(&m_encoder);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    swr_free(&m_resampler);
    if (m_fifo)
        av_audio_fifo_free(m_fifo);
    avformat_free_context(m_context);
}

void CORV_AudioFileOutput::Prepare(const std::string& destination)
{
    m_destination = destination;
    const AVOutputFormat* format = av_guess_format(nullptr, destination.c_str(), nullptr);
    if (!format)
        format = av_guess_format("mp3", nullptr, nullptr);
    if (!format)
        ST_FAIL("Could not find suitable output format\n");
    if (!format->extensions || !*format->extensions)
        ST_FAIL("Could not find suitable output file extension\n");
    if (avformat_alloc_output_context2(&m_context, format, nullptr, destination.c_str()) < 0 ||
        !m_context)
        ST_FAIL("Allocating the output media context.");
}

bool CORV_AudioFileOutput::FormatHasAudio() const
{
    // False before Prepare, as there is no context yet.
    return m_context && m_context->oformat->audio_codec != AV_CODEC_ID_NONE;
}

void CORV_AudioFileOutput::Open(int64_t bitRate, unsigned inputRate, unsigned fallbackFrameSize)
{
    m_inputRate = inputRate;
    m_packet = av_packet_alloc();
    if (!m_packet)
        ST_FAIL("packet alloc error\n");
    const AVCodec* codec = avcodec_find_encoder(m_context->oformat->audio_codec);
    if (!codec)
        ST_FAIL("codec not found\n");
    m_stream = avformat_new_stream(m_context, nullptr);
    if (!m_stream)
        ST_FAIL("Could not alloc stream\n");
    m_encoder = avcodec_alloc_context3(codec);
    if (!m_encoder)
        ST_FAIL("Could not alloc audio codec context\n");
    m_encoder->sample_fmt = chooseFormat(codec);
    m_encoder->sample_rate = chooseRate(codec, int(inputRate));
    av_channel_layout_default(&m_encoder->ch_layout, 1);
    // Encoders keep their rate in 32-bit fields: a larger one would wrap there.
    m_encoder->bit_rate = std::clamp<int64_t>(bitRate, 64000, INT32_MAX);
    m_encoder->time_base = AVRational{1, m_encoder->sample_rate};
    // Only a wish: avformat_write_header may choose another time base, which is why sendFrame
    // rescales each packet.
    m_stream->time_base = m_encoder->time_base;
    // Such formats keep the codec's headers once in the file header instead of in the packets. The
    // flag has effect only if set before avcodec_open2.
    if (m_context->oformat->flags & AVFMT_GLOBALHEADER)
        m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // The resampler's input is what WriteFrame gets, mono 16-bit at inputRate; its output is what
    // the encoder was set to above.
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    if (swr_alloc_set_opts2(&m_resampler, &m_encoder->ch_layout, m_encoder->sample_fmt,
                            m_encoder->sample_rate, &mono, AV_SAMPLE_FMT_S16, int(inputRate), 0,
                            nullptr) < 0 ||
        swr_init(m_resampler) < 0)
        ST_FAIL("Error opening audio resampling context\n");

    if (avcodec_open2(m_encoder, codec, nullptr) < 0)
        ST_FAIL("Opening audio codec av.");
    int frameSize = m_encoder->frame_size;
    // An encoder that takes frames of any size reports 0, so a size is chosen here: 36 samples per
    // 1000 Hz for MP3 (48000 Hz gives 1728), otherwise the caller's fallback.
    if (frameSize == 0)
        frameSize = m_encoder->codec_id == AV_CODEC_ID_MP3 ? m_encoder->sample_rate / 1000 * 36
                                                           : int(fallbackFrameSize);
    m_encoder->frame_size = frameSize;
    m_frameSamples = unsigned(frameSize);
    // The caller delivers m_frameSamples samples at the input rate, so the duration uses that rate
    // and not the encoder's. 1152 samples at 48000 Hz are 24 ms; at 44100 Hz, 26.12 is rounded to
    // 26.
    m_frameMs = int(frameSize / (inputRate / 1000.0) + 0.5);

    m_frame = av_frame_alloc();
    // Four frames are only the starting size; WriteFrame enlarges the FIFO when needed.
    m_fifo = av_audio_fifo_alloc(m_encoder->sample_fmt, m_encoder->ch_layout.nb_channels,
                                 4 * frameSize);
    if (!m_frame || !m_fifo)
        ST_FAIL("Opening audio codec av.");
    m_frame->format = m_encoder->sample_fmt;
    m_frame->sample_rate = m_encoder->sample_rate;
    av_channel_layout_copy(&m_frame->ch_layout, &m_encoder->ch_layout);
    m_frame->nb_samples = frameSize;
    // The buffer's size follows from the format, layout and sample count, so these must be set
    // before.
    if (av_frame_get_buffer(m_frame, 0) < 0)
        ST_FAIL("Opening audio codec av.");
    // Copied after avcodec_open2, because opening fills in the codec's extra data that the file
    // header needs.
    if (avcodec_parameters_from_context(m_stream->codecpar, m_encoder) < 0)
        ST_FAIL("Opening audio codec av.");

    // The two flags differ while m_file.Open runs: if it throws, m_headerWritten is still false
    // and Drain will not touch the encoder.
    m_fileOpen = true;
    m_file.Open(m_context, m_destination);
    m_headerWritten = true;
}

// Hands one frame to the encoder and writes out the packets that are ready. A null frame starts
// the encoder's flush, after which it accepts no more frames.
void CORV_AudioFileOutput::sendFrame(AVFrame* frame)
{
    if (avcodec_send_frame(m_encoder, frame) < 0)
        ST_FAIL("encoding audio error\n");
    for (;;) {
        const int got = avcodec_receive_packet(m_encoder, m_packet);
        // EAGAIN means the encoder wants another frame first, EOF that a flush has given its last
        // packet. Both are normal ends of the loop.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return;
        if (got < 0)
            ST_FAIL("encoding audio error\n");
        av_packet_rescale_ts(m_packet, m_encoder->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        const int written = av_interleaved_write_frame(m_context, m_packet);
        // Emptied before the result is checked, so that the throw below leaves no data in the
        // reused packet.
        av_packet_unref(m_packet);
        if (written < 0)
            ST_FAIL("encoding audio error\n");
    }
}

// Encodes whole frames and leaves the remainder in the FIFO for the next call. With last set, the
// remainder goes out too, as a full frame.
void CORV_AudioFileOutput::encodeFifo(bool last)
{
    const int size = m_encoder->frame_size;
    while (av_audio_fifo_size(m_fifo) >= size || (last && av_audio_fifo_size(m_fifo) > 0)) {
        // The encoder may still hold a reference to the previous frame's buffer; this gives
        // m_frame a buffer of its own before it is overwritten.
        if (av_frame_make_writable(m_frame) < 0)
            ST_FAIL("Error writting file.");
        const int take = std::min(size, av_audio_fifo_size(m_fifo));
        // The whole frame is silenced first and the samples are then read over its start. With 500
        // samples left and a size of 1152, the last 652 stay silent.
        if (take < size)
            av_samples_set_silence(m_frame->data, 0, size, m_frame->ch_layout.nb_channels,
                                   AVSampleFormat(m_frame->format));
        if (av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_frame->data), take) < take)
            ST_FAIL("Too few samples returned from audio resampler\n");
        m_frame->nb_samples = size;
        // The time base is one sample, so timestamps count samples: 0, 1152, 2304 for a frame size
        // of 1152.
        m_frame->pts = m_nextPts;
        m_nextPts += size;
        sendFrame(m_frame);
    }
}

// Reads exactly m_frameSamples samples from the pointer, so the caller's block must hold that
// many.
void CORV_AudioFileOutput::WriteFrame(const int16_t* samples)
{
    // An upper bound that includes samples the resampler kept from earlier calls. The FIFO grows
    // by it before the conversion, so the result fits.
    const int room = swr_get_out_samples(m_resampler, int(m_frameSamples));
    if (room < 0 || av_audio_fifo_realloc(m_fifo, av_audio_fifo_size(m_fifo) + room) < 0)
        ST_FAIL("Error writting file.");
    uint8_t** planes = nullptr;
    if (av_samples_alloc_array_and_samples(&planes, nullptr, m_encoder->ch_layout.nb_channels, room,
                                           m_encoder->sample_fmt, 0) < 0)
        ST_FAIL("Error writting file.");
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
    const int got = swr_convert(m_resampler, planes, room, in, int(m_frameSamples));
    const int stored = got > 0 ? av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(planes), got) : 0;
    // Both blocks, the samples and the array of plane pointers, are freed before the check that
    // may throw.
    av_freep(&planes[0]);
    av_freep(&planes);
    if (got < 0 || stored < got)
        ST_FAIL("Error writting file.");
    encodeFifo(false);
}

void CORV_AudioFileOutput::Drain()
{
    // Does nothing before Open has succeeded or after Close or Abandon, as both clear
    // m_headerWritten.
    if (!m_encoder || !m_headerWritten)
        return;
    // What the resampler still holds, then the encoder's delayed frames.
    const int room = swr_get_out_samples(m_resampler, 0);
    if (room > 0) {
        uint8_t** planes = nullptr;
        if (av_samples_alloc_array_and_samples(&planes, nullptr, m_encoder->ch_layout.nb_channels,
                                               room, m_encoder->sample_fmt, 0) >= 0) {
            // A null input makes the resampler give out the samples it held back for its filter.
            const int got = swr_convert(m_resampler, planes, room, nullptr, 0);
            if (got > 0 && av_audio_fifo_realloc(m_fifo, av_audio_fifo_size(m_fifo) + got) >= 0)
                av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(planes), got);
            av_freep(&planes[0]);
            av_freep(&planes);
        }
    }
    // The padded last frame must go in before the null frame, since the encoder refuses frames
    // once its flush has begun.
    encodeFifo(true);
    sendFrame(nullptr);
}

void CORV_AudioFileOutput::Close()
{
    if (!m_context || !m_fileOpen)
        return;
    // Both flags are cleared before Finish, which may throw: a second Close then returns at once.
    m_headerWritten = false;
    m_fileOpen = false;
    m_file.Finish(m_context);
}

void CORV_AudioFileOutput::Abandon()
{
    m_headerWritten = false;
    m_fileOpen = false;
    m_file.Abandon(m_context);
}
