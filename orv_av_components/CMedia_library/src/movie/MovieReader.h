// The movie reader: opens a local movie file with FFmpeg and hands out one
// decoded picture, converted to the sender's size and image format, or one
// block of samples converted to the audio codec's rate, per call.
#pragma once

#include "ORV_Wait.h"

#include <cstdint>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVCodecContext;
struct AVFrame;
class CORV_ImageResize;
class CORV_AudioResample;

// What the movie sender hands its pictures and samples to (the endpoint).
class IMovieReaderEvents {
public:
    virtual void OnVideoData(unsigned char* data, unsigned length) = 0;
    // False when the samples do not fit yet: the sender keeps them and
    // offers them again at its next pass.
    virtual bool OnAudioData(unsigned char* data, unsigned length) = 0;
    virtual void OnEnd() = 0;
    virtual void OnError(const char* text) = 0;
    virtual bool GetMovieSenderLoop() = 0;

protected:
    ~IMovieReaderEvents() = default;
};

class CORV_MovieReader {
public:
    // GetNextPacket's answer at the end of the file (as a signed value).
    static constexpr int kEndOfFile = int(0x80000E0Fu);
    // GetNextPacket's other answers.
    static constexpr int kDelivered = 1;
    static constexpr int kNothingYet = 0;
    static constexpr int kFailed = -1;
    static constexpr int kDecodeFailed = -2;

    explicit CORV_MovieReader(IMovieReaderEvents* events);
    virtual ~CORV_MovieReader();
    CORV_MovieReader(const CORV_MovieReader&) = delete;
    CORV_MovieReader& operator=(const CORV_MovieReader&) = delete;

    void setVideoTargetFormat(int format) { m_videoTargetFormat = format; }
    void setAudioTargetChannels(int channels) { m_audioTargetChannels = channels; }
    void SetTargetSize(int width, int height)
    {
        m_targetWidth = width;
        m_targetHeight = height;
    }
    void SetAudioTargetRate(int rate) { m_audioTargetRate = rate; }

    // 0 when the file opened with audio, video or both; -1 with the last
    // error set. Only local files open, and never through a playlist or
    // concatenation demuxer.
    int SetFile(const char* path);
    bool Rewind();
    // One picture or one block of samples into data (capacity `length`,
    // which receives the bytes written): kDelivered, kNothingYet, kFailed,
    // kDecodeFailed or kEndOfFile.
    int GetNextPacket(unsigned char* data, unsigned& length, long long& timestamp, bool& isVideo);
    void deinit();

    // Bytes of a picture in the target format and size as GetNextPacket lays
    // it out: 4:2:0 chroma planes of (W + 1) / 2 x (H + 1) / 2; 0 for a
    // format the reader cannot deliver.
    static unsigned PictureSize(int width, int height, int format);

    std::string GetLastError() const { return m_lastError; }
    bool HasVideo() const { return !m_noVideo; }
    bool HasAudio() const { return !m_noAudio; }
    int SourceFrameRate() const { return m_sourceFrameRate; }
    int TargetSamplesPerFrame() const { return m_targetSamplesPerFrame; }
    long long Duration() const { return m_duration; }

private:
    enum class Stream { Audio, Video };
    int openContainer(const std::string& path);
    int init(Stream type);
    int readVideo(unsigned char* data, unsigned capacity, long long& timestamp);
    int readAudio(unsigned char* data, unsigned capacity, unsigned& length, long long& timestamp);

    IMovieReaderEvents* m_events;
    std::string m_lastError;
    CORV_AVCodecMutex m_codecLock;
    std::string m_fileName;
    AVFormatContext* m_format = nullptr;
    AVIOContext* m_io = nullptr;
    long long m_duration = 0; // ms
    long long m_endTime = 0;  // ms
    AVPacket* m_packet = nullptr;

    bool m_noVideo = true;
    int m_sourceWidth = -1;
    int m_sourceHeight = -1;
    unsigned m_sourceFormat = 20;
    int m_sourceFrameRate = -1;
    int m_targetWidth = -1;
    int m_targetHeight = -1;
    int m_videoTargetFormat = -1;
    int m_videoStream = -1;
    AVCodecContext* m_videoDecoder = nullptr;
    AVFrame* m_videoFrame = nullptr;
    long long m_videoTime = 0; // ms
    std::unique_ptr<CORV_ImageResize> m_videoScaler;

    bool m_noAudio = true;
    int m_sourceChannels = -1;
    int m_sourceRate = -1;
    int m_sourceSampleFormat = -1;
    int m_sourceFrameSize = -1;
    int m_audioTargetChannels = -1;
    int m_audioTargetRate = -1;
    int m_audioTargetSampleFormat = 1; // signed 16-bit
    int m_targetSamplesPerFrame = -1;
    int m_audioStream = -1;
    AVCodecContext* m_audioDecoder = nullptr;
    AVFrame* m_audioFrame = nullptr;
    long long m_audioTime = 0; // ms
    std::unique_ptr<CORV_AudioResample> m_audioResampler;
    unsigned m_audioFrameDuration = 0; // ms
};
