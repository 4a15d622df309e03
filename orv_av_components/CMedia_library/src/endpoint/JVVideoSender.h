// The session's outgoing video: the encoder, the RTP sender (plain or paced),
// the input image that the engine fills and the encoded-frame buffer, set up
// together and driven one pass at a time by the video sender thread.
#pragma once

#include "CVideoSender.h"
#include "JVVideoPacing.h"
#include "ORV_Wait.h"
#include "VideoEncoder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class IORV_SocketStackFactory;

// What the sender reads of the configuration at set-up.
struct ORV_JVVideoSenderSettings {
    unsigned width = 352;              // "s_image_width"
    unsigned height = 288;             // "s_image_height"
    unsigned format = 4;               // "s_image_fourcc"
    uint32_t imageFps = 0;             // "s_image_fps"
    uint32_t bitrate = 350;            // "s_bitrate" (low 24 bits, kbit/s)
    int32_t videoBitrate = 0;          // "video_bitrate"
    unsigned keyFrameInterval = 80;    // "s_k_interval"
    unsigned quality = 4;              // "video_quality"
    bool hardware = false;             // "video_encoder_hardware"
    unsigned codec = 6;                // "video_codec_idx"
    bool paced = false;                // "s_throughput" not 0
    std::string localAddress;          // "s_local_address"
    unsigned localPort = 0;            // "s_local_port"
    std::string destAddress;           // "s_dest_address"
    unsigned destPort = 0;             // "s_dest_port"
    // The tunnel's socket stacks, or the configuration's without a tunnel.
    std::shared_ptr<IORV_SocketStackFactory> factory;
    bool tunnel = false;
    unsigned multicastTTL = 127;
    unsigned fec = 0;                  // "enable_fec"
    unsigned tos = 0;
};

// Where the sender takes its pictures from (the engine object).
class IORV_JVVideoSource {
public:
    virtual ~IORV_JVVideoSource() = default;
    // Fills the input image (the sender's format and size); false when no new
    // image waits. `keyFrame` comes preset to -1 (1 asks for a key frame),
    // `timestamp` to now (the capture time goes back).
    virtual bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned width, unsigned height, int& keyFrame,
                                  int64_t& timestamp) = 0;
    // "s_send_video", read on every frame.
    virtual bool IsVideoSendEnabled() = 0;
};

class CORV_JVVideoSenderPipeline {
public:
    CORV_JVVideoSenderPipeline() = default;
    ~CORV_JVVideoSenderPipeline();
    CORV_JVVideoSenderPipeline(const CORV_JVVideoSenderPipeline&) = delete;
    CORV_JVVideoSenderPipeline& operator=(const CORV_JVVideoSenderPipeline&) = delete;

    // Sets everything up; false with the error text for the host's error
    // queue in `error`.
    bool Init(const ORV_JVVideoSenderSettings& settings, std::string& error);
    void DeInit();
    bool IsInitialised() const { return encoder_ != nullptr; }
    // What the last Init set up (read on the sender thread).
    const ORV_JVVideoSenderSettings& Settings() const { return settings_; }

    // One pass of the sender thread: waits at most one frame interval for
    // `videoEvent`, then reads, encodes and sends a frame when the limiter
    // and the pacing let it. `inputLock` is held around the read.
    void Pass(IORV_JVVideoSource& source, CORV_Event& videoEvent, CORV_CriticalSection& inputLock);

    // Safe from any thread: the encoder takes the rate (low 24 bits, kbit/s)
    // at the start of the next pass, on the sender thread.
    void SetBitrate(unsigned kbps) { pendingBitrate_.store((kbps & 0xFFFFFFu) | kPending); }

    unsigned FrameInterval() const { return pacing_.FrameInterval(); }
    // Pictures read from the source once the pacing let them through, and
    // pictures the encoder coded and handed to the RTP sender (readable from
    // any thread; an Init starts both again).
    unsigned PicturesRead() const { return picturesRead_.load(std::memory_order_relaxed); }
    unsigned PicturesSent() const { return picturesSent_.load(std::memory_order_relaxed); }
    // A picture sent more than this after its source's timestamp (the time
    // it was handed on or captured) was late at this stage.
    static constexpr long long kOnTimeMs = 8;
    // Pictures sent late, and how late the latest one went (ms).
    unsigned PicturesLate() const { return picturesLate_.load(std::memory_order_relaxed); }
    long long MostLateMs() const { return mostLateMs_.load(std::memory_order_relaxed); }
    unsigned InputImageSize() const { return imageSize_; }
    const CORV_JVVideoPacing& Pacing() const { return pacing_; }

private:
    static constexpr uint32_t kPending = 0x80000000u;

    bool createEncoder(std::string& error);
    bool createSender(std::string& error);
    void send(unsigned length, long long timestamp, bool keyFrame);
    void sent(long long timestamp);

    ORV_JVVideoSenderSettings settings_;
    std::unique_ptr<CORV_VideoEncoder> encoder_;
    std::unique_ptr<CORV_VideoSenderThread> paced_;
    std::unique_ptr<CORV_VideoSender> plain_;
    uint8_t* image_[3] = {};
    int strides_[3] = {};
    unsigned imageSize_ = 0;
    uint8_t* output_ = nullptr;
    CORV_JVVideoPacing pacing_;
    std::atomic<uint32_t> pendingBitrate_{0};
    std::atomic<unsigned> picturesRead_{0};
    std::atomic<unsigned> picturesSent_{0};
    std::atomic<unsigned> picturesLate_{0};
    std::atomic<long long> mostLateMs_{0};
};
