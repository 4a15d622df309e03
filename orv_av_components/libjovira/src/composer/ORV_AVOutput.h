// Media file output of the recording conversions: one FFmpeg output stream
// per medium, its encoder and frames, and the writing and closing of the
// muxer file. The functions keep no state of their own; everything lives in
// the caller's ORV_AV_OutputStream records and muxer context.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <mutex>
#include <string>

class CORV_AudioResample;

struct ORV_AV_OutputStream {
    AVStream* stream = nullptr;               // owned by the muxer context
    AVCodecContext* codecContext = nullptr;   // owned
    AVPacket* packet = nullptr;               // owned, reused for every packet
    int64_t nextPts = 0;                      // encoder time base: frames (video) or samples (audio)
    int frameDurationMs = 0;
    AVFrame* frame = nullptr;                 // owned, encoder format
    AVFrame* tmpFrame = nullptr;              // owned, audio input: s16p mono at the input rate
    CORV_AudioResample* resampler = nullptr;  // owned, audio input to encoder format
    float rateRatio = 0.0f;                   // encoder rate / input rate
};

// The video codec for a format at a frame rate: its default, except that an
// MPEG program stream at a rate MPEG-1 video cannot carry (20 fps among
// them) takes MPEG-2 video, which can.
AVCodecID orv_av_video_codec(const AVOutputFormat* format, int fps);
bool orv_av_add_video_stream(ORV_AV_OutputStream* ost, AVFormatContext* oc, AVCodecID codec, int width, int height,
                             int fps, int64_t bitRate, std::string& error);
bool orv_av_open_video(AVFormatContext* oc, ORV_AV_OutputStream* ost);
bool orv_av_add_audio_stream(ORV_AV_OutputStream* ost, AVFormatContext* oc, AVCodecID codec, int64_t bitRate,
                             int inputSampleRate, std::string& error);
bool orv_av_open_audio(AVFormatContext* oc, ORV_AV_OutputStream* ost, int inputSampleRate, int fallbackFrameSize);
// Encoding is split from producing the frames, so that callers may encode on
// other threads than the one that composes. Where the streams of one muxer
// are encoded on different threads, `muxer` is locked around each packet's
// write.
// Sends a frame whose pts is set (null drains) and writes the packets that
// come out: 1 when the encoder wants more input, 0 at the end of the stream,
// a negative FFmpeg error (error set); ost->nextPts is not touched.
int orv_av_encode_video_frame(AVFormatContext* oc, ORV_AV_OutputStream* ost, const AVFrame* frame,
                              std::string& error, std::mutex* muxer = nullptr);
// Sends an audio frame whose pts is set and writes the packets: 0 or -2.
int orv_av_encode_audio_frame(AVFormatContext* oc, ORV_AV_OutputStream* ost, const AVFrame* frame,
                              std::string& error, std::mutex* muxer = nullptr);
// Resamples `input` (may be null), then takes one encoder frame of samples
// out of the resampler into a new frame of its own (*out, the caller's),
// with its pts set and nextPts advanced: 1; 0 when the resampler holds less
// than a frame; -2 on failure (error set).
int orv_av_next_audio_frame(ORV_AV_OutputStream* ost, AVFrame* input, AVFrame** out, std::string& error);
// Encodes what the resampler still holds as one last frame (padded with
// silence where the encoder needs whole frames), then drains the encoder.
// 0 or -2 (error set).
int orv_av_finish_audio(AVFormatContext* oc, ORV_AV_OutputStream* ost, std::string& error);
// Drains a video encoder: every frame it still holds is written. 0 or a
// negative FFmpeg error (error set).
int orv_av_finish_video(AVFormatContext* oc, ORV_AV_OutputStream* ost, std::string& error);
std::string orv_av_error_string(int code);
void orv_av_close_stream(AVFormatContext* oc, ORV_AV_OutputStream* ost);
void orv_av_close_file(AVFormatContext* oc, ORV_AV_OutputStream* video, ORV_AV_OutputStream* audio,
                       const AVOutputFormat* format);
