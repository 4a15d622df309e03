/*
 * Encodes video frames and mono 16-bit audio with FFmpeg and writes the packets to an interleaving
 * muxer. For each stream an add function creates packet, stream and encoder context, and the
 * matching open function then opens the encoder and builds its frames. Audio passes through the
 * stream's resampler, which cuts it into frames of the encoder's size, stamped from nextPts. At
 * the end the finish functions drain the encoders before orv_av_close_file writes the trailer and
 * frees everything. ORV_AV_OutputStream carries the state between these calls.
 */
#include "ORV_AVOutput.h"

#include "AudioResample.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The input of every audio stream: 16-bit samples, one channel.
constexpr AVSampleFormat kInputSampleFormat = AV_SAMPLE_FMT_S16P;
constexpr int64_t kMaxEncoderBitRate = INT32_MAX;

// Rescales one encoded packet to the stream's time base and hands it to the
// interleaving muxer (under `muxer` when given); the packet is released
// either way.
int writePacket(AVFormatContext* oc, ORV_AV_OutputStream* ost, std::mutex* muxer = nullptr) {
    // A video packet lasts one frame; without it the MP4 muxer ends the
    // track's edit list at the last frame's start and players drop that frame.
    if (ost->packet->duration <= 0 && ost->codecContext->codec_type == AVMEDIA_TYPE_VIDEO)
        ost->packet->duration = 1;
    // The muxer may choose its own time base for the stream. With an encoder base of 1/25 and a
    // stream base of 1/12800, pts 3 becomes 1536.
    av_packet_rescale_ts(ost->packet, ost->codecContext->time_base, ost->stream->time_base);
    ost->packet->stream_index = ost->stream->index;
    // The lock covers only the write, so streams that share the muxer can still encode in
    // parallel.
    std::unique_lock<std::mutex> guard;
    if (muxer)
        guard = std::unique_lock<std::mutex>(*muxer);
    const int ret = av_interleaved_write_frame(oc, ost->packet);
    av_packet_unref(ost->packet);
    return ret;
}

// Common first steps of both add functions: packet, encoder, stream and
// encoder context.
bool addStream(ORV_AV_OutputStream* ost, AVFormatContext* oc, AVCodecID codecId, const AVCodec*& codec,
               const char* contextError, std::string& error) {
    // On a failure here or below, what was already allocated stays in ost for orv_av_close_stream
    // to free; the stream itself belongs to oc.
    ost->packet = av_packet_alloc();
    if (!ost->packet) {
        error = "packet alloc error\n";
        return false;
    }
    codec = avcodec_find_encoder(codecId);
    if (!codec) {
        error = "codec not found\n";
        return false;
    }
    ost->stream = avformat_new_stream(oc, nullptr);
    if (!ost->stream) {
        error = "Could not alloc stream\n";
        return false;
    }
    // nb_streams already counts the new stream, so the first gets id 0 and the second id 1.
    ost->stream->id = static_cast<int>(oc->nb_streams) - 1;
    ost->codecContext = avcodec_alloc_context3(codec);
    if (!ost->codecContext) {
        error = contextError;
        return false;
    }
    // Formats such as MP4 keep the codec headers in the file header. The encoder must know this
    // before it is opened, which the open functions do later.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER)
        ost->codecContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return true;
}

// Returns a frame with its own buffer, or null on failure. With samples 0 the frame has its format
// set but no buffer.
AVFrame* allocAudioFrame(AVSampleFormat format, const AVChannelLayout& layout, int rate, int samples) {
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    frame->format = format;
    av_channel_layout_copy(&frame->ch_layout, &layout);
    frame->sample_rate = rate;
    frame->nb_samples = samples;
    // av_frame_free also nulls the pointer, so the return below gives null after a failed buffer
    // allocation.
    if (samples && av_frame_get_buffer(frame, 0) < 0)
        av_frame_free(&frame);
    return frame;
}

// Receives every packet the encoder has ready and writes it. 0 when the
// encoder wants more input or is drained, else the failing code.
int receivePackets(AVFormatContext* oc, ORV_AV_OutputStream* ost, std::mutex* muxer = nullptr) {
    for (;;) {
        int ret = avcodec_receive_packet(ost->codecContext, ost->packet);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 0;
        if (ret < 0)
            return ret;
        ret = writePacket(oc, ost, muxer);
        if (ret < 0)
            return ret;
    }
}

}  // namespace

// Replaces MPEG-1 by MPEG-2 when the MPEG-1 encoder does not list the frame rate: 25 is listed and
// stays, 7 is not and switches. Other codecs pass unchanged, as does MPEG-1 when no list is
// available.
AVCodecID orv_av_video_codec(const AVOutputFormat* format, int fps) {
    if (format->video_codec != AV_CODEC_ID_MPEG1VIDEO)
        return format->video_codec;
    const AVCodec* mpeg1 = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
    if (!mpeg1 || !mpeg1->supported_framerates)
        return format->video_codec;
    // The list ends with a zero numerator. Rates are compared as exact fractions, so 30 does not
    // match 30000/1001.
    for (const AVRational* r = mpeg1->supported_framerates; r->num; ++r)
        if (av_cmp_q(*r, AVRational{fps, 1}) == 0)
            return format->video_codec;
    return AV_CODEC_ID_MPEG2VIDEO;
}

// Sets up the video stream but does not open the encoder; orv_av_open_video has to follow. fps
// must be above zero, since it is a divisor here.
bool orv_av_add_video_stream(ORV_AV_OutputStream* ost, AVFormatContext* oc, AVCodecID codecId, int width,
                             int height, int fps, int64_t bitRate, std::string& error) {
    const AVCodec* codec = nullptr;
    if (!addStream(ost, oc, codecId, codec, "Could not alloc video codec context\n", error))
        return false;
    AVCodecContext* c = ost->codecContext;
    c->codec_id = codecId;
    // Encoders keep their rate in 32-bit fields (some in kbit/s): a larger
    // one would wrap there.
    c->bit_rate = std::min<int64_t>(bitRate, kMaxEncoderBitRate);
    c->width = width;
    c->height = height;
    // One tick is one frame, so a frame's pts is simply its number.
    ost->stream->time_base = AVRational{1, fps};
    c->time_base = ost->stream->time_base;
    c->framerate = AVRational{fps, 1};
    // Whole milliseconds, rounded down: 30 fps gives 33.
    ost->frameDurationMs = 1000 / fps;
    // Asks for a key frame at least once per second.
    c->gop_size = fps;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    if (codecId == AV_CODEC_ID_MPEG1VIDEO)
        c->mb_decision = 2;
    if (codecId == AV_CODEC_ID_MPEG2VIDEO)
        c->max_b_frames = 2;
    return true;
}

// Opens the encoder and prepares a black frame of the encoder's size. It needs a context from
// orv_av_add_video_stream and returns false without one.
bool orv_av_open_video(AVFormatContext*, ORV_AV_OutputStream* ost) {
    AVCodecContext* c = ost->codecContext;
    if (!c || avcodec_open2(c, c->codec, nullptr) < 0)
        return false;
    ost->frame = av_frame_alloc();
    if (!ost->frame)
        return false;
    ost->frame->format = c->pix_fmt;
    ost->frame->width = c->width;
    ost->frame->height = c->height;
    ost->frame->pts = 0;
    if (av_frame_get_buffer(ost->frame, 0) < 0 || av_frame_make_writable(ost->frame) < 0) {
        av_frame_free(&ost->frame);
        return false;
    }
    // Chroma has half the rows, rounded up for odd heights: 5 rows of luma need 3. In YUV420P,
    // luma 16 with both chroma planes at 128 is black.
    const int chromaRows = (c->height + 1) / 2;
    std::memset(ost->frame->data[0], 16, static_cast<size_t>(ost->frame->linesize[0]) * c->height);
    std::memset(ost->frame->data[1], 128, static_cast<size_t>(ost->frame->linesize[1]) * chromaRows);
    std::memset(ost->frame->data[2], 128, static_cast<size_t>(ost->frame->linesize[2]) * chromaRows);
    // Comes after the opening because the encoder fills in its header data there, and the muxer
    // reads it from codecpar.
    return avcodec_parameters_from_context(ost->stream->codecpar, c) >= 0;
}

// Picks sample format and rate the encoder accepts and sets up the resampler from the mono 16-bit
// input to them. orv_av_open_audio has to follow.
bool orv_av_add_audio_stream(ORV_AV_OutputStream* ost, AVFormatContext* oc, AVCodecID codecId, int64_t bitRate,
                             int inputSampleRate, std::string& error) {
    const AVCodec* codec = nullptr;
    if (!addStream(ost, oc, codecId, codec, "Could not alloc audio codec context\n", error))
        return false;
    AVCodecContext* c = ost->codecContext;

    c->sample_fmt = AV_SAMPLE_FMT_S16P;
    // Planar 16-bit is kept if the encoder lists it, otherwise its first format is taken. An
    // encoder that lists only planar float gets that, and the resampler converts.
    if (codec->sample_fmts) {
        bool s16p = false;
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            s16p = s16p || *f == AV_SAMPLE_FMT_S16P;
        if (!s16p)
            c->sample_fmt = codec->sample_fmts[0];
    }
    // The input rate is used when the encoder lists it, else the first rate listed. Without a list
    // it is 48000, whatever the input.
    c->sample_rate = 48000;
    if (codec->supported_samplerates) {
        c->sample_rate = codec->supported_samplerates[0];
        for (const int* r = codec->supported_samplerates; *r; ++r)
            if (*r == inputSampleRate)
                c->sample_rate = inputSampleRate;
    }
    av_channel_layout_default(&c->ch_layout, 1);
    // Rates below 64000 are raised to it, so a request for 32000 is encoded at 64000.
    c->bit_rate = std::clamp<int64_t>(bitRate, 64000, kMaxEncoderBitRate);
    // One tick is one sample, which is why nextPts advances by sample counts.
    ost->stream->time_base = AVRational{1, c->sample_rate};
    c->time_base = ost->stream->time_base;

    if (!ost->resampler)
        ost->resampler = new (std::nothrow) CORV_AudioResample();
    if (!ost->resampler || inputSampleRate <= 0 ||
        !ost->resampler->Init(1, inputSampleRate, kInputSampleFormat, c->ch_layout.nb_channels, c->sample_rate,
                              c->sample_fmt)) {
        error = "Error opening audio resampling context\n";
        return false;
    }
    // Output samples per input sample: 16000 Hz input to a 48000 Hz encoder gives 3.
    ost->rateRatio = static_cast<float>(c->sample_rate) / static_cast<float>(inputSampleRate);
    return true;
}

// Opens the encoder, fixes the frame size and allocates two frames: frame in the encoder's format
// and tmpFrame in the input's.
bool orv_av_open_audio(AVFormatContext*, ORV_AV_OutputStream* ost, int inputSampleRate, int fallbackFrameSize) {
    AVCodecContext* c = ost->codecContext;
    if (!c || inputSampleRate <= 0 || avcodec_open2(c, c->codec, nullptr) < 0)
        return false;
    // A frame size of 0 means the encoder takes any number of samples, so one is chosen here: for
    // MP3 at 48000 Hz it is 48 * 36 = 1728, otherwise the caller's fallback.
    int samples = c->frame_size;
    if (samples == 0)
        samples = c->codec_id == AV_CODEC_ID_MP3 ? (c->sample_rate / 1000) * 36 : fallbackFrameSize;
    c->frame_size = samples;

    ost->frame = allocAudioFrame(c->sample_fmt, c->ch_layout, c->sample_rate, samples);
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    ost->tmpFrame = allocAudioFrame(kInputSampleFormat, mono, inputSampleRate, samples);
    // The length of tmpFrame, rounded to the nearest millisecond: 1024 samples at 24000 Hz last
    // 42.67 ms and give 43.
    ost->frameDurationMs = static_cast<int>(samples / (inputSampleRate / 1000.0) + 0.5);
    return avcodec_parameters_from_context(ost->stream->codecpar, c) >= 0;
}

// Sends one frame, or null to begin draining, and writes the packets that come out. Returns 1 when
// the encoder wants more input, 0 once it is drained, and a negative code on failure.
int orv_av_encode_video_frame(AVFormatContext* oc, ORV_AV_OutputStream* ost, const AVFrame* frame,
                              std::string& error, std::mutex* muxer) {
    int ret = avcodec_send_frame(ost->codecContext, frame);
    if (ret < 0) {
        error = "Error submitting a frame for encoding\n";
        return ret;
    }
    for (;;) {
        ret = avcodec_receive_packet(ost->codecContext, ost->packet);
        if (ret == AVERROR(EAGAIN))
            return 1;
        if (ret == AVERROR_EOF)
            return 0;
        if (ret < 0)
            return ret;
        ret = writePacket(oc, ost, muxer);
        if (ret < 0) {
            error = "Error while writing video frame\n";
            return ret;
        }
    }
}

// Unlike the video call, this returns 0 for success whether the encoder wants more or is drained,
// and turns each failure into -2.
int orv_av_encode_audio_frame(AVFormatContext* oc, ORV_AV_OutputStream* ost, const AVFrame* frame,
                              std::string& error, std::mutex* muxer) {
    if (avcodec_send_frame(ost->codecContext, frame) < 0 || receivePackets(oc, ost, muxer) < 0) {
        error = "encoding audio error\n";
        return -2;
    }
    return 0;
}

namespace {

// Sends ost->frame (its samples already in place) to the encoder and writes
// what comes out.
int encodeAudioFrame(AVFormatContext* oc, ORV_AV_OutputStream* ost, std::string& error) {
    // The pts counts samples: frames of 1024 samples get 0, 1024, 2048.
    ost->frame->pts = ost->nextPts;
    ost->nextPts += ost->frame->nb_samples;
    return orv_av_encode_audio_frame(oc, ost, ost->frame, error);
}

// Bytes in data[0] for that many samples. Planar formats have one channel there, interleaved ones
// all of them: 1152 planar 16-bit samples take 2304 bytes.
size_t frameBytes(const AVFrame* frame, int samples) {
    return static_cast<size_t>(samples) * av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format)) *
           (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format)) ? 1 : frame->ch_layout.nb_channels);
}

// Moves exactly frame->nb_samples samples from the resampler into frame.
int takeSamples(ORV_AV_OutputStream* ost, AVFrame* frame, std::string& error) {
    const int n = frame->nb_samples;
    if (ost->resampler->GetSamples(frame->data[0], static_cast<unsigned>(frameBytes(frame, n)),
                                   static_cast<unsigned>(n)) != n) {
        error = "Too few samples returned from audio resampler\n";
        return -2;
    }
    return 0;
}

}  // namespace

// Feeds input to the resampler and takes out at most one full frame: 1 with a frame in *out that
// the caller must free, 0 when too few samples wait, -2 on failure. Call again with null input
// until it returns 0. At equal rates and a frame size of 1152, 3000 samples give two frames and
// leave 696 for later.
int orv_av_next_audio_frame(ORV_AV_OutputStream* ost, AVFrame* input, AVFrame** out, std::string& error) {
    *out = nullptr;
    if (input && input->nb_samples > 0)
        ost->resampler->Resample(const_cast<const unsigned char**>(input->extended_data), input->nb_samples);
    // ost->frame serves only as the pattern for format and size here. Each result is a new frame,
    // so it stays valid after the next call.
    const AVFrame* shape = ost->frame;
    const int n = shape ? shape->nb_samples : 0;
    if (n <= 0 || !ost->resampler->SamplesAvailable(static_cast<unsigned>(n)))
        return 0;
    AVFrame* frame = allocAudioFrame(static_cast<AVSampleFormat>(shape->format), shape->ch_layout,
                                     shape->sample_rate, n);
    if (!frame) {
        error = "Error writting file.";
        return -2;
    }
    if (takeSamples(ost, frame, error) < 0) {
        av_frame_free(&frame);
        return -2;
    }
    // nextPts moves only once the samples are taken, so a failed call leaves no gap in the
    // timestamps.
    frame->pts = ost->nextPts;
    ost->nextPts += n;
    *out = frame;
    return 1;
}

// Encodes the samples left over and drains the encoder. It takes only a rest shorter than one
// frame, so draw the full frames with orv_av_next_audio_frame first. A stream that was not set up
// returns 0.
int orv_av_finish_audio(AVFormatContext* oc, ORV_AV_OutputStream* ost, std::string& error) {
    if (!ost->codecContext || !ost->frame || !ost->resampler)
        return 0;
    const int n = ost->frame->nb_samples;
    const int rest = ost->resampler->GetSamplesAvailable();
    if (rest > 0 && rest < n) {
        // The encoder may still hold a reference to this frame's buffer from an earlier send, so
        // it must not be overwritten in place.
        if (av_frame_make_writable(ost->frame) < 0) {
            error = "Error writting file.";
            return -2;
        }
        // takeSamples moves exactly nb_samples, so the count is lowered to the rest for this call
        // and then set back.
        ost->frame->nb_samples = rest;
        const int taken = takeSamples(ost, ost->frame, error);
        ost->frame->nb_samples = n;
        if (taken < 0)
            return -2;
        // Encoders of fixed frame sizes take a short frame only at the end,
        // and only when they say so; others get it padded with silence.
        const int caps = ost->codecContext->codec->capabilities;
        // With 500 samples left and a frame size of 1152, a capable encoder gets a frame of 500.
        // For others the 652 samples from position 500 on become silence and the full 1152 are
        // sent.
        if (caps & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
            ost->frame->nb_samples = rest;
        } else {
            av_samples_set_silence(ost->frame->data, rest, n - rest, ost->frame->ch_layout.nb_channels,
                                   static_cast<AVSampleFormat>(ost->frame->format));
        }
        const int ret = encodeAudioFrame(oc, ost, error);
        ost->frame->nb_samples = n;
        if (ret < 0)
            return ret;
    }
    // A null frame tells the encoder that no more input comes, so that it releases the packets it
    // still holds.
    if (avcodec_send_frame(ost->codecContext, nullptr) < 0 || receivePackets(oc, ost) < 0) {
        error = "encoding audio error\n";
        return -2;
    }
    return 0;
}

// Drains the video encoder and writes what it held back. Calling it for a stream without an
// encoder, or again after draining, returns 0.
int orv_av_finish_video(AVFormatContext* oc, ORV_AV_OutputStream* ost, std::string& error) {
    if (!ost->codecContext || !ost->packet)
        return 0;
    int ret = avcodec_send_frame(ost->codecContext, nullptr);
    if (ret == AVERROR_EOF)
        return 0;  // already drained
    if (ret >= 0)
        ret = receivePackets(oc, ost);
    if (ret < 0) {
        error = "Error while writing video frame\n";
        return ret;
    }
    return 0;
}

std::string orv_av_error_string(int code) {
    char text[64] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Frees what the add and open functions put into ost. The pointers are null afterwards, so a
// second call does nothing. The stream entry is not freed here, as it goes with oc.
void orv_av_close_stream(AVFormatContext*, ORV_AV_OutputStream* ost) {
    if (!ost)
        return;
    avcodec_free_context(&ost->codecContext);
    av_packet_free(&ost->packet);
    av_frame_free(&ost->frame);
    av_frame_free(&ost->tmpFrame);
    delete ost->resampler;
    ost->resampler = nullptr;
}

// Ends the file and frees both streams and oc.
void orv_av_close_file(AVFormatContext* oc, ORV_AV_OutputStream* video, ORV_AV_OutputStream* audio,
                       const AVOutputFormat* format) {
    if (!oc)
        return;
    // The trailer must be written while the output is still open, and before oc is freed; it also
    // flushes packets the muxer held back for interleaving.
    if (oc->pb && format && !(format->flags & AVFMT_NOFILE)) {
        av_write_trailer(oc);
        avio_closep(&oc->pb);
    }
    if (video)
        orv_av_close_stream(oc, video);
    orv_av_close_stream(oc, audio);
    // Comes last, since oc owns the stream entries that both ost records point to.
    avformat_free_context(oc);
}
