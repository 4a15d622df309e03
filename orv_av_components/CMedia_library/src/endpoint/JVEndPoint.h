// The engine object: the media session extended with what meets the host
// and the devices: the microphone input, the speaker mix of the 20 receiver
// channels and their voice activity (JVEndPoint.cpp); the camera or host
// picture for the video sender, each channel's picture for the render
// threads and the snapshots (JVEndPointVideo.cpp); the shared screen and
// remote control (JVEndPointScreen.cpp).
#pragma once

#include "JVConfigCache.h"
#include "JVConnection.h"
#include "ORV_MediaTypes.h"
#include "ImageResize.h"
#include "RemoteControl.h"
#include "ScreenSharing.h"
#include "JVRetiredWorkers.h"
#include "MovieReader.h"
#include "SessionReader.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CORV_AudioResample;
class CORV_AudioDSP;
class CORV_ImageResize;
class CORV_MJPEGDecoder;
class CORV_Snapshot;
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
    // The video sender's pull, called with the video input lock held.
    bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned width, unsigned height, int& keyFrame,
                          int64_t& timestamp) override;
    bool OnReadScreenImage(uint8_t** planes, int* strides, unsigned& codedWidth, unsigned& codedHeight,
                           unsigned& width, unsigned& height, unsigned& format) override;

    // ------------------------------------------------------------- video
    // (implemented in JVEndPointVideo.cpp)
    // Makes the input image for pictures of this size and format (15: MJPEG,
    // decoded into an I420 image); false, with an error text queued, for a
    // format the input refuses or a failed allocation.
    bool initInputVideoBuffer(unsigned width, unsigned height, unsigned format, bool fullRange);
    // A camera or host picture for the video sender. A null planes[0] puts
    // the background colour with the logo; MJPEG comes as planes[0] with its
    // length in strides[0].
    void PutInputVideoImage(unsigned char** planes, int* strides, unsigned width, unsigned height,
                            unsigned format) override;
    // The newest picture of a channel at the caller's size, in
    // "r_image_fourcc": true when a new frame was delivered; the background
    // after a second without one, or for a channel outside the conference.
    bool GetOutputVideoImage(unsigned channel, unsigned char** planes, int* strides, unsigned width,
                             unsigned height, long long& timestamp) override;
    void initOutputVideoBuffer(unsigned channel);
    int GetOutputVideoBufferSize();
    // JPEG snapshots at "sshot_width" x "sshot_height": of the input image,
    // and of a channel's image (mirrored when asked, for 32-bit RGB). The
    // length written, 0 for none.
    int GetSenderSnapshot(unsigned char* buffer, int length) override;
    int GetReceiverSnapshot(unsigned channel, unsigned char* buffer, int length, bool mirror) override;
    // ------------------------------------------- screen input, screen viewing
    // A packed 32-bit capture (formats 10 to 13) of `length` bytes.
    void PutInputScreenImage(const unsigned char* data, int length, unsigned width, unsigned height,
                             unsigned format);
    // A host-fed image given by planes and strides.
    void PutInputScreenImage(unsigned char** planes, int* strides, unsigned width, unsigned height,
                             unsigned format, bool fullRange) override;
    // The size the sender codes a W x H screen at: at most 1920 x 1080 (or
    // 1080 x 1920 upright), the aspect ratio kept.
    static void ScreenTargetSize(unsigned width, unsigned height, unsigned& targetWidth, unsigned& targetHeight);
    // False, with "Screen receiver creation error." queued, when the
    // receiver cannot be set up.
    bool RunScreenReceiver() override;
    void StopScreenReceiver() override;
    void GetScreenMousePosition(unsigned short& x, unsigned short& y) override;
    bool GetScreenImage(unsigned char** planes, int* strides, unsigned& width, unsigned& height,
                        unsigned& format) override;

    // --------------------------------------------------------- remote control
    bool RunRemoteControlSender() override;
    void StopRemoteControlSender() override;
    void RunRemoteControlReceiver() override;
    void StopRemoteControlReceiver() override;
    void SetRemoteControlSink(std::shared_ptr<IORV_ScreenSharing> sink) override;
    // From any host thread: false without a sender.
    bool SendRemoteControlEvent(const ORV_RemoteControlStatus* record) override;
    // ---------------------------------------- DataCast (JVEndPointFeatures.cpp)
    // The host's records, handed to the workers created afterwards.
    void SetIDataCastSenderEvents(IORV_DataCastEvents2* events) override;
    void SetIDataCastReceiverEvents(IORV_DataCastEvents2* events) override;
    // False after an error text went to the host.
    bool RunDataCastSender() override;
    bool RunDataCastReceiver() override;
    void StopDataCastSender() override;
    void StopDataCastReceiver() override;

    // ------------------------------------------- movie (JVEndPointFeatures.cpp)
    // The host's record, whose one callback is the end of the movie.
    void SetIMovieReaderEvents(IMovieReaderEvents2* events) override;
    // False after an error text went to the host.
    bool RunMovieSender() override;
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

    // ------------------------------------ session player (JVEndPointPlayer.cpp)
    // The host's record, handed to the players created afterwards.
    void SetISessionReaderEvents(IORV_SessionReaderEvents2* events) override;
    // Replaces the session's tunnel by a playback tunnel and plays
    // "sp_file_path" into it; false after the error text went to the host.
    bool RunSessionReader() override;
    void PauseSessionReader() override;
    // False without a player or for a time outside the recording.
    bool SeekSessionReader(long long ms) override;
    void SetSessionReaderLoop(bool loop) override;
    int GetSessionReaderTimeLength() override;
    long long GetSessionReaderPlayTime() override;

protected:
    // Whether a session player was started and not stopped since.
    virtual bool SessionPlayerRunning();

private:
    void freeChannelAudio(unsigned channel);
    bool mixLocked(short* out, unsigned frames, unsigned deviceRate, unsigned deviceChannels, int deviceFormat,
                   long long* timestamps, ORV_ReceiverVadFunction& report);
    ORV_ReceiverVadFunction voiceLevels(int own, const bool* got, bool anyAudio, unsigned need);

    // Lock order of the engine object, outermost first:
    //   m_audioOutputLock -> m_audioReceiversLock -> a receiver's ring
    //   preview (receiver light) -> its image
    //   m_sessionPlayerLock -> m_sessionLock
    //   m_videoOutputLock -> m_videoReceiversLock -> a receiver's image
    //   m_videoInputLock -> m_movieVideoLock
    // m_movieAudioLock, m_audioSettingsLock and m_tunnelLock are leaves.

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
    // The settings the mixer reads on every call.
    CORV_ConfigCache m_mixerSettings;

    // What the microphone path and the audio figures read on every call.
    struct AudioSettings {
        int codec;       // "audio_codec_idx"
        int channels;    // "conference_audio_channels"
        bool movie;      // "ms_enable_sender"
        float micGain;   // "mic_gain"
    };
    AudioSettings audioSettings();
    CORV_CriticalSection m_audioSettingsLock; // a leaf: guards the copy below
    CORV_ConfigCache m_audioSettings;

    // ------------------------------------------------------------- movie
    CORV_CriticalSection m_movieAudioLock;
    orv::rtp::AlignedBytes m_movieAudio;
    unsigned m_movieAudioFill = 0; // samples

    // ---------------------------------------------------- session player
    // Guards the player pointer and the host's record. A player is stopped
    // and deleted outside it: its thread may be in a host callback that
    // calls the player commands.
    CORV_CriticalSection m_sessionPlayerLock;
    std::unique_ptr<CORV_SessionReader> m_sessionPlayer;
    IORV_SessionReaderEvents2* m_sessionReaderHostEvents = nullptr;
    std::atomic<bool> m_sessionPlayerActive{false};
    std::unique_ptr<CORV_SessionReader> takeSessionPlayer();
    // Deletes a player, or retires it when called from its own thread.
    void dropSessionPlayer(std::unique_ptr<CORV_SessionReader> player);

    // ------------------------------------------------------------- video
    // An image of up to three planes in one block of ORV_ImageAlloc.
    struct PlanarImage {
        uint8_t* planes[3] = {};
        int strides[3] = {};
        unsigned width = 0;
        unsigned height = 0;
        unsigned format = ORV_IMG_NONE;
        unsigned size = 0; // bytes
        PlanarImage() = default;
        PlanarImage(const PlanarImage&) = delete;
        PlanarImage& operator=(const PlanarImage&) = delete;
        ~PlanarImage() { Free(); }
        // Replaces the image by a black one of ORV_ImageAlloc; false, with
        // the image empty, when that fails.
        bool Alloc(unsigned w, unsigned h, unsigned f);
        void Free();
    };
    bool readInputImage(uint8_t** planes, int* strides, unsigned width, unsigned height, unsigned format);
    bool readMovieImage(uint8_t** planes, int* strides, unsigned width, unsigned height, unsigned format,
                        const ORV_ConfigValues& v);
    bool initOutputVideoBufferLocked(unsigned channel, const ORV_ConfigValues& v);
    bool refreshChannelImage(unsigned channel, int64_t& timestamp);
    void deliverChannelImage(PlanarImage& image, unsigned char** planes, int* strides, unsigned width,
                             unsigned height);
    void freeVideoBuffers();

    // Video input, guarded by the session's video input lock
    // (m_videoInputLock), which the video sender holds around its pull
    // (the movie sender takes it to set the two flags).
    bool m_sourceChanged = true; // the next pull asks for a key frame
    PlanarImage m_inputImage;
    unsigned m_inputSourceFormat = ORV_IMG_NONE; // as put: 15 for MJPEG
    bool m_newImage = false;
    int64_t m_imageTime = 0; // ms
    std::unique_ptr<CORV_ImageResize> m_inputScaler;
    std::unique_ptr<CORV_MJPEGDecoder> m_mjpegDecoder;
    std::unique_ptr<CORV_Snapshot> m_senderSnapshot;
    CORV_ConfigCache m_inputSettings;

    // Video output: the newest image of each channel at the receiver size.
    CORV_CriticalSection m_videoOutputLock;
    std::array<PlanarImage, kChannels> m_channelImages;
    unsigned m_outputImageSize = 0; // of the last channel image made
    std::array<int64_t, kChannels> m_lastImageTimes{}; // ms
    std::unique_ptr<CORV_ImageResize> m_outputScaler;
    // A receiver's image in the gap-free layout of its ring, before it goes
    // into the channel image.
    orv::rtp::AlignedBytes m_receivedImage;
    CORV_ConfigCache m_outputSettings;

    // The movie's newest picture at the sender's size and format, filled by
    // the movie sender; the new-image flag above announces it.
    CORV_CriticalSection m_movieVideoLock;
    PlanarImage m_movieImage;
    std::unique_ptr<CORV_ImageResize> m_movieScaler;
    // ------------------------------------------- screen input, screen viewing
    // DeInit's part: remote control and the screen receiver.
    void stopScreenFeatures();
    // A remote-control end set up from the configuration, not yet running.
    std::unique_ptr<CORV_RemoteControl> makeRemoteControl(bool sending);
    // Replaces the screen image when its size or format changed; false when
    // no image can be had. Under m_screenInputLock.
    bool prepareScreenInput(unsigned width, unsigned height, unsigned format, const char* detail, long long value);
    CORV_CriticalSection m_screenInputLock; // guards the screen input up to the scaler
    // The screen image's block (ORV_SenderImageAlloc), freed with the endpoint.
    struct ScreenImageBlock {
        ScreenImageBlock() = default;
        ScreenImageBlock(const ScreenImageBlock&) = delete;
        ScreenImageBlock& operator=(const ScreenImageBlock&) = delete;
        ~ScreenImageBlock();
        uint8_t* planes[3] = {};
    } m_screenImage;
    int m_screenImageStrides[3] = {};
    unsigned m_screenImageWidth = 0;
    unsigned m_screenImageHeight = 0;
    unsigned m_screenImageFormat = ORV_IMG_NONE;
    unsigned m_screenImageSize = 0;
    bool m_newScreenImage = false;
    CORV_ImageResize m_screenScaler{ORV_RESIZE_STRETCH};
    CORV_CriticalSection m_screenReceiverLock;
    std::unique_ptr<CORV_ScreenSharing> m_screenReceiver;

    // --------------------------------------------------------- remote control
    // The export that sends records runs on any host thread: the sender is
    // replaced, used and removed under m_remoteControlLock (a leaf).
    CORV_CriticalSection m_remoteControlLock;
    std::unique_ptr<CORV_RemoteControl> m_remoteControlSender;
    std::unique_ptr<CORV_RemoteControl> m_remoteControlReceiver;
    std::shared_ptr<IORV_ScreenSharing> m_remoteControlSink;
    // ---------------------------------------- DataCast (JVEndPointFeatures.cpp)
    // The sender's pointer has no lock: its start and stop come from one
    // host thread at a time. m_dataCastReceiverLock is a leaf.
    std::unique_ptr<CORV_FileSender> m_dataCastSender;
    std::unique_ptr<CORV_FileReceiver> m_dataCastReceiver;
    CORV_CriticalSection m_dataCastReceiverLock;
    IORV_DataCastEvents2* m_dataCastSenderEvents = nullptr;
    IORV_DataCastEvents2* m_dataCastReceiverEvents = nullptr;

    // ------------------------------------------- movie (JVEndPointFeatures.cpp)
    // Lock order: m_movieLock -> m_movieAudioLock, m_movieLock ->
    // m_videoInputLock -> m_movieVideoLock (the movie image). The thread is deleted outside m_movieLock (its last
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

    // The movie image (m_movieImage, in the video block above) as the movie
    // sender fills it (JVEndPointMovieImage.cpp). Bytes of a picture in the
    // reader's gap-free layout, 0 when no image was made.
    unsigned allocMovieImage(unsigned width, unsigned height, unsigned format, int background);
    // Stores a picture of `length` bytes and announces it to the video
    // sender; false for a picture longer than the image.
    bool putMoviePicture(const unsigned char* data, unsigned length);
    // Frees the image, clears the new-image flag and asks the next picture
    // read for a key frame.
    void freeMovieImage();

    // Features stopped from their own callbacks, deleted at the next command
    // from another thread or at DeInit.
    CORV_RetiredWorkers m_retiredWorkers;
};
