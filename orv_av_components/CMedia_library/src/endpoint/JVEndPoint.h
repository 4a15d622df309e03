// The engine object: the media session extended with what meets the host
// and the devices. This file holds its audio side: the microphone input, the
// speaker mix of the 20 receiver channels and their voice activity.
#pragma once

#include "JVConnection.h"
#include "JVRetiredWorkers.h"
#include "MovieReader.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CORV_AudioResample;
class CORV_AudioDSP;
class CORV_FileSender;
class CORV_FileReceiver;
class CORV_MovieReader;
class CORV_MovieSenderThread;
struct ORV_ConfigValues;

// Frame figures of an audio codec id; all 0 for an unknown id.
struct ORV_AudioCodecFrame {
    unsigned samples;
    unsigned rate;
    unsigned milliseconds;
};

class CORV_JVEndPoint : public CORV_JVConnection {
public:
    CORV_JVEndPoint();
    // Runs DeInit, then destroys the members.
    ~CORV_JVEndPoint() override;

    static ORV_AudioCodecFrame AudioCodecFrame(int codec);
    // Bytes per sample of an FFmpeg sample-format number; 0 for unknown.
    static unsigned SampleFormatBytes(int format);
    // Codec-rate samples that make `frames` device frames (a device rate of 0
    // is the codec rate).
    static unsigned NeededSamples(unsigned codecRate, unsigned frames, unsigned deviceRate);
    // The channel that receives what this endpoint sends: the lowest whose
    // receive port is the send port; -1 for none (or while a movie is sent
    // or a recording is played).
    static int OwnChannel(const ORV_ConfigValues& v, bool playerRunning);
    // Mixes `need` samples of every channel with `got` set, except `own`,
    // with the gain and clipping of the speaker output.
    static void Mix(const short* const* buffers, const bool* got, int own, unsigned need, float gain,
                    short* out);
    // Multiplies samples by a microphone gain (unchanged at exactly 1.0).
    static void ApplyGain(short* samples, unsigned count, float gain);

    // ----------------------------------------------------- stop operations
    // Stops everything the endpoint started (not the DataCast receiver and
    // the movie sender); harmless when repeated.
    void DeInit() override;
    void StopJoviraSenders() override;
    void StopJoviraReceivers();
    // Stops the session player (when one runs) and the session's tunnel.
    void StopSessionReader() override;

    // Configuration status text followed by the session's. With length 0 the
    // whole length; otherwise the bytes written (cut to length).
    int GetStatus(char* buffer, unsigned length) override;
    std::string GetStatus();

    // ------------------------------------------------------------- audio
    void RunJoviraAudioReceiver(unsigned channel) override;
    void StopJoviraAudioReceiver(unsigned channel) override;
    int GetInputAudioSampleRate() override;
    int GetInputAudioSamples() override;
    int GetOutputAudioSampleRate() override;
    int GetOutputAudioSamples() override;
    int GetAudioFrameInMilliseconds() override;
    void PutInputAudioSample(const short* samples, unsigned frames, unsigned channels, unsigned rate,
                             int sampleFormat) override;
    bool OnReadAudioSample(short* out, unsigned count, unsigned channels, unsigned sampleRate) override;
    // The speaker pull: `frames` device frames into out, and the 20
    // channels' read times into timestamps. False writes nothing.
    bool GetOutputAudioSample(unsigned selector, short* out, unsigned frames, unsigned deviceRate,
                              unsigned deviceChannels, int deviceFormat, long long* timestamps);

    // ------------------------------------------------------ video, screen
    // (camera, host and screen input come with the video side)
    bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned width, unsigned height, int& keyFrame,
                          int64_t& timestamp) override;
    bool OnReadScreenImage(uint8_t** planes, int* strides, unsigned& codedWidth, unsigned& codedHeight,
                           unsigned& width, unsigned& height, unsigned& format) override;

    // ---------------------------------------- DataCast (JVEndPointFeatures.cpp)
    // The host's records, handed to the workers created afterwards.
    void SetIDataCastSenderEvents(IORV_DataCastEvents2* events) override;
    void SetIDataCastReceiverEvents(IORV_DataCastEvents2* events) override;
    void RunDataCastSender() override;
    void RunDataCastReceiver() override;
    // The two starts with their result: false after an error text went to
    // the host.
    bool StartDataCastSender();
    bool StartDataCastReceiver();
    void StopDataCastSender() override;
    void StopDataCastReceiver() override;

    // ------------------------------------------- movie (JVEndPointFeatures.cpp)
    // The host's record, whose one callback is the end of the movie.
    void SetIMovieReaderEvents(IMovieReaderEvents2* events) override;
    void RunMovieSender() override;
    // The start with its result: false after an error text went to the host.
    bool StartMovieSender();
    void StopMovieSender() override;
    // What the movie sender thread hands over (IMovieReaderEvents).
    void OnVideoData(unsigned char* data, unsigned length);
    // False while the samples do not fit beside those waiting.
    bool OnAudioData(unsigned char* data, unsigned length);
    void OnEnd();
    void OnError(const char* text);
    bool GetMovieSenderLoop();
    // Whether a movie sender thread exists (retired ones aside).
    bool MovieSenderRunning();

protected:
    // Whether a session player replays a recording (none yet).
    virtual bool SessionPlayerRunning() { return false; }

private:
    void freeChannelAudio(unsigned channel);
    bool mixLocked(short* out, unsigned frames, unsigned deviceRate, unsigned deviceChannels, int deviceFormat,
                   long long* timestamps, ORV_ReceiverVadFunction& report);
    ORV_ReceiverVadFunction voiceLevels(int own, const bool* got, bool anyAudio, unsigned need);

    // Lock order of the engine object, outermost first:
    //   m_audioOutputLock -> m_audioReceiversLock -> a receiver's ring
    //   preview (receiver light) -> its image
    //   m_sessionPlayerLock -> m_sessionLock
    //   m_videoReceiversLock -> a receiver's image
    // m_movieAudioLock and m_tunnelLock are leaves.

    // ------------------------------------------------------------- audio
    std::unique_ptr<CORV_AudioResample> m_micResampler;
    CORV_CriticalSection m_audioOutputLock; // guards the members below up to the voice levels
    std::array<orv::rtp::AlignedBytes, kChannels> m_channelBuffers;
    std::array<short*, kChannels> m_channelSamples{};
    // Samples each channel buffer holds: a receiver started under another
    // codec keeps a buffer of its own size.
    std::array<unsigned, kChannels> m_channelCapacity{};
    orv::rtp::AlignedBytes m_mixBuffer;
    unsigned m_bufferCapacity = 0;
    unsigned m_frameSamples = 0;
    unsigned m_codecRate = 0;
    std::unique_ptr<CORV_AudioResample> m_outputResampler;
    std::array<std::unique_ptr<CORV_AudioDSP>, kChannels> m_voiceDetectors;
    int64_t m_lastLevelReport = 0;
    std::array<int, kChannels> m_voiceLevels{};
    // (the voice callback record: m_receiverVad of the base)

    // ------------------------------------------------------------- movie
    CORV_CriticalSection m_movieAudioLock;
    orv::rtp::AlignedBytes m_movieAudio;
    unsigned m_movieAudioFill = 0; // samples

    // ---------------------------------------------------- session player
    CORV_CriticalSection m_sessionPlayerLock;

    // ---------------------------------------- DataCast (JVEndPointFeatures.cpp)
    // The sender's pointer has no lock: its start and stop come from one
    // host thread at a time. m_dataCastReceiverLock is a leaf.
    std::unique_ptr<CORV_FileSender> m_dataCastSender;
    std::unique_ptr<CORV_FileReceiver> m_dataCastReceiver;
    CORV_CriticalSection m_dataCastReceiverLock;
    IORV_DataCastEvents2* m_dataCastSenderEvents = nullptr;
    IORV_DataCastEvents2* m_dataCastReceiverEvents = nullptr;

    // ------------------------------------------- movie (JVEndPointFeatures.cpp)
    // Lock order: m_movieLock -> m_movieAudioLock, m_movieLock -> the movie
    // image's lock. The thread is deleted outside m_movieLock (its last
    // callback may stop the movie).
    struct MovieEvents : IMovieReaderEvents {
        explicit MovieEvents(CORV_JVEndPoint& e) : endpoint(e) {}
        void OnVideoData(unsigned char* data, unsigned length) override { endpoint.OnVideoData(data, length); }
        bool OnAudioData(unsigned char* data, unsigned length) override { return endpoint.OnAudioData(data, length); }
        void OnEnd() override { endpoint.OnEnd(); }
        void OnError(const char* text) override { endpoint.OnError(text); }
        bool GetMovieSenderLoop() override { return endpoint.GetMovieSenderLoop(); }
        CORV_JVEndPoint& endpoint;
    };
    // The reader and the thread that reads it, deleted together.
    struct MovieWorker {
        std::unique_ptr<CORV_MovieReader> reader;
        std::unique_ptr<CORV_MovieSenderThread> thread;
        ~MovieWorker();
    };
    MovieEvents m_movieEvents{*this};
    CORV_CriticalSection m_movieLock;
    std::unique_ptr<MovieWorker> m_movie;
    IMovieReaderEvents2* m_movieHostEvents = nullptr;
    // Samples m_movieAudio holds at most: two codec frames and one reader
    // block (under m_movieAudioLock).
    unsigned m_movieAudioCapacity = 0;

    // The movie image: the newest movie picture for the video sender
    // (JVEndPointMovieImage.cpp). Bytes of the image, 0 when none was made.
    unsigned allocMovieImage(unsigned width, unsigned height, unsigned format, int background);
    // Stores a picture of `length` bytes and announces it to the video
    // sender; false for a picture longer than the image.
    bool putMoviePicture(const unsigned char* data, unsigned length);
    // Frees the image, clears the new-image flag and asks the next picture
    // read for a key frame.
    void freeMovieImage();
    CORV_CriticalSection m_movieVideoLock;
    orv::rtp::AlignedBytes m_movieImage;
    unsigned m_movieImageSize = 0;
    bool m_movieNewImage = false;
    int64_t m_movieImageTime = 0;

    // Features stopped from their own callbacks, deleted at the next command
    // from another thread or at DeInit.
    CORV_RetiredWorkers m_retiredWorkers;
};
