// When the session's video sender takes and sends a frame: the frame-rate
// limiter and the two pacing modes, on integer milliseconds of the steady
// clock passed in by the caller.
//
// "s_image_fps" holds frames per second in its low 24 bits; with bit 31 set
// it is the slow rate, one frame every (low 24 bits) x 100 ms. A negative
// "video_bitrate" turns on byte pacing at its low 24 bits in kbit/s: after
// each frame the next waits for the frame's size at that rate.
#pragma once

#include <cstdint>

class CORV_JVVideoPacing {
public:
    // Low 24 bits of 0 in "s_image_fps" count as this rate; of a negative
    // "video_bitrate" they turn byte pacing off.
    static constexpr unsigned kDefaultFps = 20;
    static constexpr long long kPacingSleep = 500;

    void Configure(uint32_t imageFps, int32_t videoBitrate);
    // Clears the counters and the next-send time.
    void Reset();

    // Milliseconds between frames of the configured rate.
    unsigned FrameInterval() const { return 1000 / fps_; }
    unsigned Fps() const { return fps_; }
    bool SlowRate() const { return slow_; }
    bool BytePacing() const { return bytePacingKbps_ != 0; }

    // Steps of a pass once the video event fired at `now`: whether to read
    // and send a frame. While a pacing mode holds the frame back, `sleepMs`
    // is set to how long the pass should sleep (0 for none).
    bool Admit(long long now, long long& sleepMs);
    // After a frame of `bytes` was encoded and sent at `now` (in the byte
    // pacing mode), or after partitions were encoded (bytePaced false).
    void FrameSent(long long now, unsigned bytes, bool bytePaced);

    long long NextSendTime() const { return nextSend_; }

private:
    bool limiterPasses(long long now);

    unsigned fps_ = kDefaultFps;
    bool slow_ = false;
    unsigned bytePacingKbps_ = 0;

    long long nextSend_ = 0;
    int frameCounter_ = 0;
    long long windowStart_ = 0;
    long long inputInterval_ = 0;
    long long inputAccumulator_ = 0;
    long long outputAccumulator_ = 0;
};
