// An audio-only output file of the session tool (MP3 unless the name asks
// for another format): FFmpeg muxer, encoder and resampler behind the
// mixer's frame sink. Failures throw exc_SessionTool with the job's texts.
#pragma once

#include "SessionToolAudio.h"
#include "SessionToolMuxerFile.h"

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVPacket;
struct AVFrame;
struct SwrContext;
struct AVAudioFifo;

class CORV_AudioFileOutput : public IORV_AudioFrameSink {
public:
    CORV_AudioFileOutput() = default;
    ~CORV_AudioFileOutput() override;
    CORV_AudioFileOutput(const CORV_AudioFileOutput&) = delete;
    CORV_AudioFileOutput& operator=(const CORV_AudioFileOutput&) = delete;

    // Chooses the format from the destination's name ("mp3" otherwise) and
    // allocates the muxer context.
    void Prepare(const std::string& destination);
    // Whether the format has an audio codec of its own.
    bool FormatHasAudio() const;
    // Adds and opens the audio stream, opens the file and writes the header.
    void Open(int64_t bitRate, unsigned inputRate, unsigned fallbackFrameSize);
    bool IsOpen() const { return m_fileOpen; }
    // Writes the trailer and puts the file in the destination's place
    // (after Drain at a normal end).
    void Close();
    // Closes without a trailer; the destination stays as it was.
    void Abandon();

    unsigned FrameSamples() const override { return m_frameSamples; }
    int FrameDurationMs() const override { return m_frameMs; }
    void WriteFrame(const int16_t* samples) override;
    void Drain() override;

private:
    void encodeFifo(bool last);
    void sendFrame(AVFrame* frame);

    std::string m_destination;
    AVFormatContext* m_context = nullptr;
    CORV_MuxerFile m_file;
    AVStream* m_stream = nullptr;
    AVCodecContext* m_encoder = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwrContext* m_resampler = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    unsigned m_inputRate = 0;
    unsigned m_frameSamples = 0;
    int m_frameMs = 0;
    long long m_nextPts = 0;
    bool m_fileOpen = false;
    bool m_headerWritten = false;
};
