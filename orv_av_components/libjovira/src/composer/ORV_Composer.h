// The composed video file of a recording conversion: opens the muxer and its
// encoders for a destination, and writes one frame for each frame length of
// the recording's clock: composed in the chosen layout from the participant
// and screen pictures of its span, or the last frame again when nothing
// changed. The mixed audio goes beside it; both run to the recording's end
// and every encoder is drained before the trailer.
#pragma once

#include "ORV_AVOutput.h"
#include "ORV_EncodeThread.h"
#include "ORV_Layout.h"
#include "SessionToolMuxerFile.h"
#include "SessionToolRecording.h"

#include <cstdint>
#include <memory>
#include <string>

struct ORV_ComposerSettings {
    std::string destination;
    unsigned layout = 0;
    int picWidth = 352;       // every participant picture
    int picHeight = 288;
    int fps = 20;
    int64_t videoBitrate = 0;     // bit/s
    int64_t audioBitrate = 64000; // bit/s
    int sampleRate = 48000;   // of the mixed audio handed in
    int samplesPerPacket = 960;
};

class CORV_Composer {
public:
    static constexpr int64_t kChannelTimeoutMs = 1001;
    static constexpr int64_t kScreenTimeoutMs = 2001;
    // Largest screen picture kept (a 16384 x 4096 32-bit screen).
    static constexpr uint64_t kMaxScreenBytes = 256ull << 20;

    // Opens the destination and writes its header; throws exc_SessionTool.
    explicit CORV_Composer(const ORV_ComposerSettings& settings);
    // Closes what is still open (trailer included) without draining.
    ~CORV_Composer();
    CORV_Composer(const CORV_Composer&) = delete;
    CORV_Composer& operator=(const CORV_Composer&) = delete;

    static void CheckDestination(const std::string& destination);

    CORV_Layout& Layout() { return *layout; }
    bool HasVideo() const { return video.codecContext != nullptr; }
    bool HasAudio() const { return audio.codecContext != nullptr; }
    int Width() const { return layout->Width(); }
    int Height() const { return layout->Height(); }
    int FrameLengthMs() const { return video.frameDurationMs; }
    int AudioFrameLengthMs() const { return audio.frameDurationMs; }

    // Every tunnel record in range, before its picture or audio: the first
    // one fixes the movie's zero, the last one its end.
    void NoteRecordTime(int64_t time);
    // The recording time of the movie's zero; 0 until it is fixed.
    int64_t FirstTime() const { return firstTime; }
    // The recording's media reached recording time `time`: every frame whose
    // span ended by then is written, before a picture of that time is taken.
    void Advance(int64_t time);
    // Channels without a picture for 1001 ms and a screen without one for
    // 2001 ms leave the layout.
    void Expire(int64_t time);
    // A new picture of a channel (its planes already in Layout().channels)
    // or of the screen (kScreenItem) at recording time `time`: shown from
    // the frame whose span holds the recording's clock, composed once with
    // every other picture of that span.
    void NewPicture(int channel, int64_t time);
    // Holds a screen picture of w x h in an image-format id (4, 11 or 17);
    // the planes to decode into, or false for a size beyond kMaxScreenBytes.
    bool ScreenImage(unsigned w, unsigned h, unsigned format, unsigned char** planes, int* strides);
    // Mixed mono 16-bit audio at the settings' sample rate.
    void WriteAudio(const int16_t* samples, int count);
    // Runs the video and the sound to the recording's end (the last record
    // or the end of the sound, the later), the last frame held and silence
    // added; drains every encoder, writes the trailer and puts the file in
    // the destination's place. A composer destroyed without it leaves the
    // destination as it was.
    void Finish();
    // Whether a picture was composed or any sound written.
    bool HasContent() const { return picturesComposed > 0 || audio.nextPts > 0; }
    // Frames that wait for each encoder thread at most (about a second).
    static constexpr size_t kVideoQueueDepth = 8;
    static constexpr size_t kAudioQueueDepth = 48;

    int64_t AudioTimeMs() const { return audioTime; }
    int64_t VideoTimeMs() const { return videoTime; }
    int64_t FramesWritten() const { return framesWritten; }
    // Samples of one audio frame handed to WriteAudio at a time (0 without audio).
    int AudioFrameSamples() const { return audio.tmpFrame ? audio.tmpFrame->nb_samples : 0; }

private:
    struct FreeAligned {
        void operator()(unsigned char* p) const;
    };

    // The frame of the span that ended: composed when it holds a picture or
    // the image changed, else the last frame again.
    void writeDueFrame();
    void writeFrame(bool repeat);
    // Silence up to the end of the video.
    void padAudio();
    // Whole frames in a span of video time.
    int64_t framesIn(int64_t ms) const;
    // Encodes the frame (its pts set) now or on the encoder thread, which
    // takes over the reference.
    void submit(ORV_AV_OutputStream& stream, AVFrame* frame);
    void updateAudioTime();
    void close();

    ORV_ComposerSettings settings;
    AVFormatContext* oc = nullptr;
    const AVOutputFormat* format = nullptr;
    CORV_MuxerFile file;
    ORV_AV_OutputStream video;
    ORV_AV_OutputStream audio;
    std::unique_ptr<CORV_Layout> layout;
    // One encoder thread per stream runs from the header to Finish; while
    // they run, they alone touch the encoders and, under muxerLock, the
    // muxer (the frame counters and pts stay here).
    std::mutex muxerLock;
    std::unique_ptr<CORV_EncodeThread> videoEncoder;
    std::unique_ptr<CORV_EncodeThread> audioEncoder;
    // Buffers of the composed frames: each written picture gets one of its
    // own, back in the pool once the encoder has let go of it.
    AVBufferPool* framePool = nullptr;
    AVFrame* lastFrame = nullptr;  // repeated while the video lags the audio
    int audioRate = 0;             // the audio encoder's sample rate
    std::unique_ptr<unsigned char, FreeAligned> screenBuffer;
    uint64_t screenCapacity = 0;
    int64_t firstTime = 0;
    bool hasFirstTime = false;
    int64_t lastRecordTime = 0;
    int64_t clock = 0;               // ms from the movie's zero the media reached
    uint32_t pendingChannels = 0;    // channels with a picture not composed yet
    bool pendingScreen = false;
    bool imageChanged = false;       // the layout's image was cleared
    int64_t picturesComposed = 0;
    int64_t lastScreenTime = 0;
    int64_t audioTime = 0;
    int64_t videoTime = 0;  // of the frames written, rounded down to the ms
    AVRational frameLength{1, 1};  // in s: the codec's time base
    int64_t framesWritten = 0;
    bool finished = false;
};
