// The session's preview reception: small pictures of up to 20 channels on
// their own ports, either one preview receiver thread per channel (a ring of
// one picture each) or one shared receiver for all channels that keeps each
// channel's newest frame and decodes it when the picture is asked for.
#pragma once

#include "CVideoReceiverLight.h"
#include "JVVideoReceiverThread.h"
#include "ORV_Configuration.h"
#include "ORV_Message.h"
#include "VideoDecoder.h"

#include <array>
#include <cstdint>
#include <memory>

class CORV_JVReceiverLight {
public:
    static constexpr unsigned kChannels = 20;

    explicit CORV_JVReceiverLight(CORV_Message& messages) : messages_(messages) {}
    ~CORV_JVReceiverLight();
    CORV_JVReceiverLight(const CORV_JVReceiverLight&) = delete;
    CORV_JVReceiverLight& operator=(const CORV_JVReceiverLight&) = delete;

    // `tunnel`: the tunnel's socket stacks, empty when no tunnel exists.
    bool RunChannel(unsigned channel, const ORV_ConfigValues& config,
                    const std::shared_ptr<IORV_SocketStackFactory>& tunnel);
    void StopChannel(unsigned channel);
    bool RunShared(const ORV_ConfigValues& config, const std::shared_ptr<IORV_SocketStackFactory>& tunnel);
    // Stops the shared receiver and every started channel, whatever
    // "rl_channels" holds now.
    void Stop();

    // The channel's newest picture: decoded from the shared receiver's newest
    // frame into `planes`, else the picture of the channel's own thread
    // (`size` bytes into planes[0]).
    bool GetOutputImage(unsigned channel, uint8_t** planes, int* strides, unsigned size);
    bool QueryOutputImage(unsigned channel);
    // n = 0: the sums over every started channel; n = 1 to 20: channel n - 1.
    // Counts are cleared by the read.
    void GetPacketLost(unsigned n, unsigned* total, unsigned* lost);
    void SetTunnelLoopback(unsigned channel, bool loopback);

private:
    // The preview image of "rl_image_*"; false, reported, for refused formats.
    bool previewFormat(const ORV_ConfigValues& config, ORV_BITMAPINFOHEADER& header, int& stride);
    std::shared_ptr<CORV_VideoDecoder> openDecoder(const ORV_ConfigValues& config,
                                                   const ORV_BITMAPINFOHEADER& header);
    void stopChannel(unsigned channel);
    void stopShared();

    CORV_Message& messages_;
    // Lock order: lock_, then a preview thread's image lock or the shared
    // receiver's channel locks (taken by their own calls).
    CORV_CriticalSection lock_;
    std::unique_ptr<CORV_VideoReceiverLight> shared_;
    std::array<std::shared_ptr<CORV_VideoDecoder>, kChannels> decoders_;
    std::unique_ptr<uint8_t[]> packet_;
    unsigned imageSize_ = 0;
    int stride_ = 0;
    std::array<std::unique_ptr<CORV_JVVideoReceiverThread>, kChannels> threads_;
};
