// The engine object: the media session extended with what meets the host
// and the devices: the microphone input, the speaker mix of the 20 receiver
// channels and their voice activity (JVEndPoint.cpp); the camera or host
// picture for the video sender, each channel's picture for the render
// threads and the snapshots (JVEndPointVideo.cpp).
#pragma once

#include "JVConfigCache.h"
#include "JVConnection.h"
#include "ORV_MediaTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CORV_AudioResample;
class CORV_AudioDSP;
class CORV_ImageResize;
class CORV_MJPEGDecoder;
class CORV_Snapshot;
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
    CORV_CriticalSection m_sessionPlayerLock;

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
};
