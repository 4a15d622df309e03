/*
 * Turns pictures and mixed sound into one video file on a constant frame clock. NewPicture only
 * marks what arrived; Advance moves the clock and writes a frame for each span that ended,
 * composed, copied or repeated, while WriteAudio cuts sound into encoder frames. Both kinds of
 * frame leave through submit, which hands them to the encoder thread of their stream. Finish
 * brings both streams to the same end, stops the threads, drains the encoders and completes the
 * file. The first NoteRecordTime sets the movie's zero, and until then Advance writes nothing.
 */
#include "ORV_Composer.h"

#include "ORV_Exception.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

// The screen buffer comes from std::aligned_alloc, so it has to go back through free; the default
// delete[] or delete would not match it.
void CORV_Composer::FreeAligned::operator()(unsigned char* p) const { std::free(p); }

void CORV_Composer::CheckDestination(const std::string& destination) {
    CORV_SessionRecording::CheckDestinationName(destination);
}

CORV_Composer::CORV_Composer(const ORV_ComposerSettings& s) : settings(s) {
    try {
        // Applies to the whole process, not just to this composer's context.
        av_log_set_level(AV_LOG_QUIET);
        CheckDestination(s.destination);
        const char* name = s.destination.c_str();
        format = av_guess_format(nullptr, name, nullptr);
        // A name whose extension FFmpeg does not know still gives a file, as an MPEG program
        // stream.
        if (!format)
            format = av_guess_format("mpeg", nullptr, nullptr);
        if (!format)
            ORV_THROW(exc_SessionTool, "Could not find suitable output format\n");
        if (avformat_alloc_output_context2(&oc, format, nullptr, name) < 0 || !oc)
            ORV_THROW(exc_SessionTool, "Allocating the output media context.");

        int w = 0, h = 0;
        // The layout decides the size of the output picture, and the video encoder below is opened
        // with it, so this has to come before the streams are added.
        if (!CORV_Layout::OutputSize(s.layout, s.picWidth, s.picHeight, w, h))
            ORV_THROW(exc_SessionTool, "layout index error. See help for available layouts");

        std::string error;
        if (format->video_codec != AV_CODEC_ID_NONE) {
            if (!orv_av_add_video_stream(&video, oc, orv_av_video_codec(format, s.fps), w, h, s.fps, s.videoBitrate,
                                         error))
                ORV_THROW(exc_SessionTool, error.c_str());
            if (!orv_av_open_video(oc, &video))
                ORV_THROW(exc_SessionTool, "Opening video codec av.");
        }
        if (format->audio_codec != AV_CODEC_ID_NONE) {
            if (!orv_av_add_audio_stream(&audio, oc, format->audio_codec, s.audioBitrate, s.sampleRate, error))
                ORV_THROW(exc_SessionTool, error.c_str());
            if (!orv_av_open_audio(oc, &audio, s.sampleRate, s.samplesPerPacket))
                ORV_THROW(exc_SessionTool, "Opening audio codec av.");
        }
        // Both encoders are open by now, since the header written here describes their streams.
        // The encoder threads start later still, as they write packets that must follow the
        // header.
        file.Open(oc, s.destination);
        layout = std::make_unique<CORV_Layout>(s.layout, w, h, s.picWidth, s.picHeight);
        if (HasVideo()) {
            framePool = av_buffer_pool_init(static_cast<size_t>(layout->ImageBytes()) + AV_INPUT_BUFFER_PADDING_SIZE,
                                            nullptr);
            // Until a picture is composed, a repetition shows the black frame
            // that the encoder's frame was opened with.
            lastFrame = av_frame_clone(video.frame);
            if (!framePool || !lastFrame)
                ORV_THROW(exc_SessionTool, "Allocating video memory.");
            videoEncoder = std::make_unique<CORV_EncodeThread>(oc, &video, muxerLock, kVideoQueueDepth);
            // Every conversion between frames and milliseconds uses this fraction, and framesIn
            // divides by its numerator, so zero or negative parts are refused here.
            frameLength = video.codecContext->time_base;
            if (frameLength.num <= 0 || frameLength.den <= 0)
                ORV_THROW(exc_SessionTool, "Opening video codec av.");
        }
        if (HasAudio()) {
            // May differ from the settings' sample rate, which is that of the samples handed in;
            // padAudio converts between the two.
            audioRate = audio.codecContext->sample_rate;
            audioEncoder = std::make_unique<CORV_EncodeThread>(oc, &audio, muxerLock, kAudioQueueDepth);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the raw FFmpeg
        // pointers set so far are released here.
        close();
        throw;
    }
}

CORV_Composer::~CORV_Composer() { close(); }

// Reached from a failed constructor, from the end of Finish and from the destructor, so after a
// successful Finish it runs a second time, with oc already null.
void CORV_Composer::close() {
    // First: the threads may still use the encoders and the muxer.
    videoEncoder.reset();
    audioEncoder.reset();
    av_frame_free(&lastFrame);
    // What is still open here belongs to a conversion that did not finish:
    // no trailer, and the destination stays as it was.
    file.Abandon(oc);
    orv_av_close_file(oc, &video, &audio, format);
    oc = nullptr;
    av_buffer_pool_uninit(&framePool);  // freed once the last frame is
}

// The zero is the time of the first record noted, not the smallest one. A later record with an
// earlier time lies before the zero; Advance copes because its clock never goes back.
void CORV_Composer::NoteRecordTime(int64_t time) {
    if (!hasFirstTime) {
        hasFirstTime = true;
        firstTime = time;
    }
    lastRecordTime = std::max(lastRecordTime, time);
}

// A time of 0 means that no picture came yet, so nothing expires. A channel last seen at 5000
// still counts at 6000 and is dropped from 6001 on. Dropping a channel does not request a new
// frame by itself; it takes effect with the next composition.
void CORV_Composer::Expire(int64_t time) {
    for (CORV_Layout::Channel& c : layout->channels)
        if (c.lastImageTime != 0 && time - c.lastImageTime >= kChannelTimeoutMs)
            c.hasImage = false;
    CORV_Layout::Screen& screen = layout->screen;
    if (lastScreenTime != 0 && time - lastScreenTime >= kScreenTimeoutMs && screen.active) {
        const unsigned l = layout->LayoutIndex();
        if (l == 2 && screenBuffer)
            CORV_ImageResize::DrawBackground(screenBuffer.get(), screen.width, screen.height, screen.strides[0],
                                             screen.format, 1);
        else if (l >= 3) {
            layout->Clear();
            // Without this mark writeDueFrame would repeat the last frame, which still shows the
            // screen just cleared.
            imageChanged = true;
        }
        screen.active = false;
        lastScreenTime = time;
    }
}

// The caller decodes straight into the returned planes, which the layout reads as well. They stay
// owned by the composer, and a later call for a larger picture may replace them.
bool CORV_Composer::ScreenImage(unsigned w, unsigned h, unsigned format, unsigned char** planes, int* strides) {
    const uint64_t pixels = static_cast<uint64_t>(w) * h;
    const uint64_t bytes = format == ORV_IMG_BGRA ? pixels * 4 : format == ORV_IMG_I420 ? pixels * 3 / 2 : pixels;
    if (w == 0 || h == 0 || bytes > kMaxScreenBytes)
        return false;
    CORV_Layout::Screen& screen = layout->screen;
    if (w != static_cast<unsigned>(screen.width) || h != static_cast<unsigned>(screen.height)) {
        // The first screen of a recording is not a change of size, as there was none before it.
        screen.sizeChanged = screen.width != 0;
        if (screenBuffer)
            std::memset(screenBuffer.get(), 0, screenCapacity);
    }
    if (bytes > screenCapacity) {
        // aligned_alloc wants a size that is a multiple of the alignment: 7500 bytes become 7552.
        // The buffer only grows, so a smaller screen reuses it.
        const uint64_t capacity = (bytes + 63) & ~uint64_t{63};
        screenBuffer.reset(static_cast<unsigned char*>(std::aligned_alloc(64, capacity)));
        if (!screenBuffer) {
            screenCapacity = 0;
            return false;
        }
        std::memset(screenBuffer.get(), 0, capacity);
        screenCapacity = capacity;
    }
    unsigned char* base = screenBuffer.get();
    planes[0] = base;
    planes[1] = planes[2] = nullptr;
    strides[1] = strides[2] = 0;
    if (format == ORV_IMG_I420) {
        // I420 keeps its three planes back to back. For 1920 x 1080 the first takes 2073600 bytes,
        // the second starts there and the third at 2592000, with strides of 1920, 960 and 960.
        planes[1] = base + pixels;
        planes[2] = base + pixels * 5 / 4;
        strides[0] = static_cast<int>(w);
        strides[1] = strides[2] = static_cast<int>(w / 2);
    } else {
        strides[0] = static_cast<int>(format == ORV_IMG_BGRA ? w * 4 : w);
    }
    screen.width = static_cast<int>(w);
    screen.height = static_cast<int>(h);
    screen.format = format;
    for (int p = 0; p < 3; ++p) {
        screen.planes[p] = planes[p];
        screen.strides[p] = strides[p];
    }
    return true;
}

// Nothing is composed here. Several pictures of one channel within a span set the same bit and
// cost one composition; the times kept are those Expire measures from. Other channel numbers are
// ignored.
void CORV_Composer::NewPicture(int channel, int64_t time) {
    if (channel == CORV_Layout::kScreenItem) {
        layout->screen.active = true;
        layout->screen.pending = true;
        lastScreenTime = time;
        pendingScreen = true;
    } else if (channel >= 0 && channel < CORV_Layout::kChannels) {
        layout->channels[channel].hasImage = true;
        layout->channels[channel].lastImageTime = time;
        pendingChannels |= 1u << channel;
    }
}

// A frame is written once the clock passed its span, so that it shows every
// picture of the span; the sound of the same records lies at the same times
// of the audio track. A record placed before what was written already
// moves nothing: its picture goes into the next frame.
void CORV_Composer::Advance(int64_t time) {
    if (!HasVideo() || !hasFirstTime)
        return;
    clock = std::max(clock, time - firstTime);
    // After a gap several frames may be due at once: the first takes the pending pictures, the
    // others repeat it. With a time base of 1/20, a jump of 500 ms writes ten frames.
    for (const int64_t due = framesIn(clock); framesWritten < due;)
        writeDueFrame();
}

void CORV_Composer::writeDueFrame() {
    bool composed = false;
    if (pendingScreen)
        composed = layout->Compose(CORV_Layout::kScreenItem);
    // Every layout composes all its channels for any one of them; the first
    // pending one stands for all.
    if (!composed && pendingChannels != 0)
        composed = layout->Compose(std::countr_zero(pendingChannels));
    if (composed)
        ++picturesComposed;
    pendingChannels = 0;
    pendingScreen = false;
    // A cleared image counts as new content even when nothing was composed, so it is copied out
    // once and becomes the frame that later repetitions show.
    writeFrame(!composed && !imageChanged);
    imageChanged = false;
}

void CORV_Composer::writeFrame(bool repeat) {
    AVFrame* frame = nullptr;
    if (repeat) {
        // A new reference to the same pixels, not a copy of them. It needs to be a frame of its
        // own because it gets its own pts and submit gives it away.
        frame = av_frame_clone(lastFrame);
    } else {
        // The layout keeps its picture for the next composition; the encoder
        // gets a copy in a buffer of its own.
        AVBufferRef* buffer = av_buffer_pool_get(framePool);
        frame = buffer ? av_frame_alloc() : nullptr;
        if (!frame) {
            av_buffer_unref(&buffer);
            ORV_THROW(exc_SessionTool, "Error writting file.");
        }
        // From here the frame owns the buffer, and freeing the frame returns it to the pool.
        frame->buf[0] = buffer;
        frame->format = video.codecContext->pix_fmt;
        frame->width = layout->Width();
        frame->height = layout->Height();
        std::memcpy(buffer->data, layout->Image(), layout->ImageBytes());
        for (int p = 0; p < 3; ++p) {
            // The whole image was copied in one piece, so each plane lies at the same offset in
            // the new buffer as in the layout's image.
            frame->data[p] = buffer->data + (layout->Plane(p) - layout->Image());
            frame->linesize[p] = layout->Stride(p);
        }
        av_frame_free(&lastFrame);
        // Taken before submit, after which the frame may no longer be touched.
        lastFrame = av_frame_clone(frame);
    }
    if (!frame)
        ORV_THROW(exc_SessionTool, "Error writting file.");
    frame->pts = video.nextPts++;
    submit(video, frame);
    ++framesWritten;
    // Computed from the total, so that rounding does not add up: with a time base of 1/15 the
    // first three frames end at 66, 133 and 200 ms.
    videoTime = framesWritten * 1000 * frameLength.num / frameLength.den;
}

// Frames rather than whole milliseconds: at 15 frames/s a frame of 66 ms
// would put the video 1 % ahead of its sound and past the recording's end.
int64_t CORV_Composer::framesIn(int64_t ms) const {
    // Rounds down, so a span counts only once it is over: with a time base of 1/15, 999 ms hold 14
    // frames and 1000 ms hold 15.
    return ms > 0 ? ms * frameLength.den / (1000 * int64_t{frameLength.num}) : 0;
}

// Takes the frame over on both paths: the thread gets it, or it is encoded at once and freed here,
// before a failure is thrown.
void CORV_Composer::submit(ORV_AV_OutputStream& stream, AVFrame* frame) {
    const bool isVideo = &stream == &video;
    if (CORV_EncodeThread* thread = isVideo ? videoEncoder.get() : audioEncoder.get()) {
        thread->Push(frame);
        return;
    }
    std::string error;
    const int ret = isVideo ? orv_av_encode_video_frame(oc, &stream, frame, error)
                            : orv_av_encode_audio_frame(oc, &stream, frame, error);
    av_frame_free(&frame);
    if (ret < 0)
        ORV_THROW(exc_SessionTool, error.c_str());
}

void CORV_Composer::updateAudioTime() {
    // Counts the samples already cut into encoder frames, not those still in the resampler, and
    // rounds to the nearest ms: at 48000 Hz, 1024 samples give 21 and 2048 give 43.
    if (audioRate > 0)
        audioTime = static_cast<int64_t>(static_cast<double>(audio.nextPts) / (audioRate / 1000.0) + 0.5);
}

void CORV_Composer::WriteAudio(const int16_t* samples, int count) {
    if (!HasAudio() || !audio.tmpFrame)
        return;
    AVFrame* in = audio.tmpFrame;
    // The input frame's sample count doubles as the chunk size. With 960, a call with 2000 samples
    // runs as 960, 960 and 80.
    const int chunk = std::max(1, in->nb_samples);
    std::string error;
    for (int done = 0; done < count;) {
        const int n = std::min(chunk, count - done);
        if (av_frame_make_writable(in) < 0)
            ORV_THROW(exc_SessionTool, "Error writting file.");
        std::memcpy(in->data[0], samples + done, static_cast<size_t>(n) * sizeof(int16_t));
        in->nb_samples = n;
        AVFrame* input = in;
        AVFrame* frame = nullptr;
        int ret = 0;
        while ((ret = orv_av_next_audio_frame(&audio, input, &frame, error)) == 1) {
            // The samples go into the resampler once; further rounds only take out the frames it
            // can already fill.
            input = nullptr;
            submit(audio, frame);
        }
        // Restored before the error check, since the next call and AudioFrameSamples read the full
        // chunk size from here.
        in->nb_samples = chunk;
        if (ret < 0)
            ORV_THROW(exc_SessionTool, error.c_str());
        done += n;
    }
    updateAudioTime();
}

void CORV_Composer::padAudio() {
    if (!HasAudio() || !audio.tmpFrame || audioRate <= 0)
        return;
    // The video's length in input samples: 30 frames of 1/20 s at 48000 Hz are 72000. Sound that
    // stood at 70000 then gets three chunks of 960.
    const int64_t samples = framesWritten * frameLength.num * settings.sampleRate / frameLength.den;
    const int64_t chunk = std::max(1, audio.tmpFrame->nb_samples);
    const std::vector<int16_t> silence(static_cast<size_t>(chunk), 0);
    // In whole input frames from where the sound stood: at most one frame past
    // the video's end.
    for (int64_t written = audio.nextPts * settings.sampleRate / audioRate; written < samples; written += chunk)
        WriteAudio(silence.data(), static_cast<int>(chunk));
}

void CORV_Composer::Finish() {
    if (finished || !oc)
        return;
    // Set before the work, so that a call that threw cannot be started over; the destructor then
    // discards the unfinished file.
    finished = true;
    std::string error;
    if (HasVideo()) {
        // The last span's pictures, and the recording's end: the last record
        // or the end of the sound, the later.
        const int64_t end = std::max({clock, lastRecordTime - firstTime, audioTime});
        int64_t frames = framesIn(end);
        // A started frame counts as a whole one here, so the video covers the end: with a time
        // base of 1/20, 1010 ms give 20 whole frames and one more.
        if (frames * 1000 * frameLength.num < end * frameLength.den)
            ++frames;
        // Pictures still waiting get a frame even if the clock has no room for one. A recording
        // whose only picture came at its zero has length 0 and still gives one frame.
        if (pendingScreen || pendingChannels != 0 || imageChanged)
            frames = std::max(frames, framesWritten + 1);
        while (framesWritten < frames)
            writeDueFrame();
        // Needs the final frame count, and has to run while the audio thread still takes frames.
        padAudio();
    }
    // What waits is encoded first; the rest runs here.
    for (std::unique_ptr<CORV_EncodeThread>* thread : {&videoEncoder, &audioEncoder}) {
        if (*thread)
            (*thread)->Finish();
        thread->reset();
    }
    if (HasAudio()) {
        // Both threads have ended before either encoder is drained, so this thread has the
        // encoders and the muxer to itself and passes no lock.
        if (orv_av_finish_audio(oc, &audio, error) < 0)
            ORV_THROW(exc_SessionTool, error.c_str());
        updateAudioTime();
    }
    if (HasVideo() && orv_av_finish_video(oc, &video, error) < 0)
        ORV_THROW(exc_SessionTool, error.c_str());
    // Only after both drains, as no packet may follow the trailer.
    file.Finish(oc);
    close();
}
