/*
 * Starts, reads and stops preview reception in one of two ways. RunChannel gives a channel its own
 * decoder and a thread that decodes frames as they arrive, while RunShared opens one decoder per
 * configured channel and a single receiver that holds encoded frames. GetOutputImage then either
 * decodes a held frame on the caller's thread or copies the picture the channel's thread has
 * finished. The public calls take lock_ and the lower-case helpers rely on it being held, so
 * starting, stopping and reading exclude one another.
 */
#include "JVReceiverLight.h"

#include "CNetworkSocket.h"
#include "JVImage.h"

#include <cstring>

namespace {

constexpr const char* kInvalidFormat = "Video decoder creation error. Invalid output image format.";
constexpr unsigned kLastCodec = 12;
constexpr unsigned kDefaultFps = 20;

// Zero and negative rates fall back to the default, so the decoder is never given a rate below 1.
unsigned decoderFps(int fps) { return fps > 0 ? static_cast<unsigned>(fps) : kDefaultFps; }

} // namespace

CORV_JVReceiverLight::~CORV_JVReceiverLight()
{
    Stop();
}

bool CORV_JVReceiverLight::previewFormat(const ORV_ConfigValues& config, ORV_BITMAPINFOHEADER& header, int& stride)
{
    if (ORV_ReceiverImageFormat(static_cast<unsigned>(config.rl_image_width),
                                static_cast<unsigned>(config.rl_image_height),
                                static_cast<unsigned>(config.rl_image_fourcc), header, stride))
        return true;
    messages_.PutErrorMessage(kInvalidFormat);
    return false;
}

// A decoder of the channel's preview pictures; empty after an error report.
std::shared_ptr<CORV_VideoDecoder> CORV_JVReceiverLight::openDecoder(const ORV_ConfigValues& config,
                                                                     const ORV_BITMAPINFOHEADER& header)
{
    auto decoder = std::make_shared<CORV_VideoDecoder>();
    decoder->SetFrameRate(decoderFps(config.r_image_fps));
    if (decoder->SetOutputImageFormat(header) != 0) {
        messages_.PutErrorMessage("Video decoder light creation error. Invalid output image format.");
        return nullptr;
    }
    const int rc = decoder->DecoderInit(static_cast<unsigned>(config.video_codec_idx));
    if (rc != 0) {
        // A return of -1 is reported as an unsupported codec, and other failures get the general
        // message.
        messages_.PutErrorMessage(rc == -1 ? "Video decoder light creation error. Unsupported decoder."
                                           : "Video decoder light creation error.");
        return nullptr;
    }
    return decoder;
}

bool CORV_JVReceiverLight::RunChannel(unsigned channel, const ORV_ConfigValues& config,
                                      const std::shared_ptr<IORV_SocketStackFactory>& tunnel)
{
    CORV_AutoLock lock(&lock_);
    // With previews switched off there is nothing to start, which counts as success even for a
    // channel index out of range.
    if (config.rl_channels == 0)
        return true;
    if (channel >= kChannels)
        return false;
    // Starting a running channel again succeeds and changes nothing; new settings need a
    // StopChannel first.
    if (threads_[channel] && threads_[channel]->IsRunning())
        return true;
    ORV_BITMAPINFOHEADER format{};
    int stride = 0;
    if (!previewFormat(config, format, stride))
        return false;
    // No running thread was found, so what is left here comes from an earlier start or from
    // RunShared, which fills decoders_ but not threads_.
    if (decoders_[channel] || threads_[channel]) {
        messages_.PutErrorMessage("Video receiver light creation error. DeInit must be called first.");
        return false;
    }
    auto decoder = openDecoder(config, format);
    if (!decoder)
        return false;
    imageSize_ = format.size;
    stride_ = stride;
    // The thread holds its own reference to the decoder, so the decoder lives at least as long as
    // the thread.
    auto thread = std::make_unique<CORV_JVVideoReceiverThread>(decoder, 1);
    const unsigned codec = static_cast<unsigned>(config.video_codec_idx);
    // An index above 12, or a negative one made huge by the cast, leaves the thread's default
    // codecId in place.
    if (codec <= kLastCodec)
        thread->codecId = codec;
    // A tenth of a 4:2:0 picture: 320 x 240 gives 76800 * 3 / 20 = 11520 bytes, against 115200 for
    // the whole picture.
    thread->SetBufferLen(format.width * format.height * 3 / 20);
    thread->localPort = config.rl_local_port[channel];
    if (!config.r_local_address.empty())
        thread->localAddress = config.r_local_address;
    thread->receiveMode = true;
    thread->receiveTimeout = 100;
    // The tunnel passed in takes precedence over the configured factory. An enabled but absent
    // tunnel is only reported, and the start goes on.
    thread->SetTunnel(tunnel ? tunnel : config.socket_stack_factory);
    if (config.enable_tunnel && !tunnel)
        messages_.PutErrorMessage("Viedo Receivers light : Tunnel enabled but not initialized.");
    thread->SetReorderingBufferLen(static_cast<unsigned>(config.r_reordering_buffer_len));
    if (const int rc = thread->Init(); rc != 0) {
        messages_.PutErrorMessage("Video receiver light creation error : " + thread->GetErrorString(rc) +
                                  " on channel_idx " + std::to_string(channel + 1));
        return false;
    }
    // Multicast groups are joined only for direct reception; through a tunnel the source address
    // is not examined.
    if (!tunnel && CORV_NetworkSocket::IsMulticastAddress(config.r_source_address.c_str())) {
        thread->SetMulticastLoop(config.multicast_loop ? 1 : 0);
        thread->JoinMulticastGroup(config.r_source_address.c_str());
    }
    // From here the channel counts as occupied: if Run fails, both objects stay stored and
    // StopChannel has to clear them before another attempt.
    decoders_[channel] = std::move(decoder);
    threads_[channel] = std::move(thread);
    if (threads_[channel]->Run())
        return true;
    messages_.PutErrorMessage("Running JoviraVideoReceiverLight[" + std::to_string(channel) + "]\n");
    return false;
}

void CORV_JVReceiverLight::StopChannel(unsigned channel)
{
    CORV_AutoLock lock(&lock_);
    if (channel < kChannels)
        stopChannel(channel);
}

void CORV_JVReceiverLight::stopChannel(unsigned channel)
{
    // The thread goes first because its destructor stops it, so it no longer decodes when the
    // channel's reference to the decoder is dropped.
    threads_[channel].reset();
    decoders_[channel].reset();
}

bool CORV_JVReceiverLight::RunShared(const ORV_ConfigValues& config,
                                     const std::shared_ptr<IORV_SocketStackFactory>& tunnel)
{
    CORV_AutoLock lock(&lock_);
    if (config.rl_channels <= 0 || (shared_ && shared_->IsRunning()))
        return true;
    ORV_BITMAPINFOHEADER format{};
    int stride = 0;
    if (!previewFormat(config, format, stride))
        return false;
    // The configured count is capped at the size of the arrays: 25 channels become 20.
    const unsigned count = std::min<unsigned>(static_cast<unsigned>(config.rl_channels), kChannels);
    for (unsigned k = 0; k < count; ++k) {
        // A channel that already has a decoder, for instance from RunChannel, makes the shared
        // start fail.
        if (decoders_[k] || shared_)
            return false;
        // The decoders write the preview format straight into the caller's planes.
        decoders_[k] = openDecoder(config, format);
        if (!decoders_[k])
            return false;
    }
    imageSize_ = format.size;
    stride_ = stride;
    // Room for one encoded frame, rounded up to a multiple of 64: an imageSize_ of 100 allocates
    // 128 bytes. GetOutputImage reuses it for every channel, which lock_ makes possible.
    packet_ = std::make_unique<uint8_t[]>((imageSize_ + 63) / 64 * 64);
    auto shared = std::make_unique<CORV_VideoReceiverLight>();
    const unsigned codec = static_cast<unsigned>(config.video_codec_idx);
    if (codec <= kLastCodec)
        shared->codecId = codec;
    shared->bufferLength = format.width * format.height * 3 / 20;
    if (!config.r_local_address.empty())
        shared->localAddress = config.r_local_address;
    shared->factory = tunnel ? tunnel : config.socket_stack_factory;
    if (config.enable_tunnel && !tunnel)
        messages_.PutErrorMessage("Receiver light : Tunnel enabled but not initialized.");
    shared->SetEnableReordering(true, config.r_reordering_buffer_len);
    unsigned short ports[kChannels];
    // The whole table of 20 ports is copied, although Init is told to use only the first count of
    // them.
    std::memcpy(ports, config.rl_local_port, sizeof ports);
    if (shared->Init(codec, count, ports) != 0) {
        messages_.PutErrorMessage("Video receiver light creation error.");
        return false;
    }
    if (!tunnel && CORV_NetworkSocket::IsMulticastAddress(config.r_source_address.c_str())) {
        shared->SetMulticastLoop(config.multicast_loop ? 1 : 0);
        shared->JoinMulticastGroup(config.r_source_address.c_str());
    }
    if (!shared->Run())
        return false;
    // Stored only once it runs, so GetOutputImage and QueryOutputImage do not see a receiver whose
    // start failed.
    shared_ = std::move(shared);
    messages_.PutLogMessage("Running JoviraVideoReceiverLight.", 1);
    return true;
}

void CORV_JVReceiverLight::Stop()
{
    CORV_AutoLock lock(&lock_);
    stopShared();
    for (unsigned k = 0; k < kChannels; ++k)
        stopChannel(k);
}

void CORV_JVReceiverLight::stopShared()
{
    if (shared_) {
        if (shared_->Stop())
            messages_.PutLogMessage("Stopping JoviraVideoReceiverLight.", 1);
        shared_.reset();
    }
    // Released along with the receiver; GetOutputImage needs both before it takes the shared path.
    packet_.reset();
}

bool CORV_JVReceiverLight::GetOutputImage(unsigned channel, uint8_t** planes, int* strides, unsigned size)
{
    CORV_AutoLock lock(&lock_);
    if (channel >= kChannels || !decoders_[channel])
        return false;
    // GetPacket yields an encoded frame, and a length of 0 means there is none to decode. That
    // case and a failed decode both fall through to the channel's own thread.
    if (packet_ && shared_) {
        const unsigned length = shared_->GetPacket(channel, packet_.get(), imageSize_);
        if (length != 0) {
            // Clears what an earlier, longer frame left behind: with an imageSize_ of 115200 and a
            // frame of 9000 bytes, the last 106200 are zeroed.
            std::memset(packet_.get() + length, 0, imageSize_ - length);
            bool sizeChanged = false;
            if (decoders_[channel]->DecoderDecode(packet_.get(), length, planes, strides, sizeChanged) == 0)
                return true;
        }
    }
    // The thread's picture is copied as one gap-free block, so strides stays untouched on this
    // path and the timestamp is discarded.
    int64_t timestamp = 0;
    return threads_[channel] && threads_[channel]->GetData(planes[0], size, timestamp);
}

bool CORV_JVReceiverLight::QueryOutputImage(unsigned channel)
{
    CORV_AutoLock lock(&lock_);
    // Answers for the shared receiver only; with per-channel threads alone the result is false.
    return shared_ && channel < kChannels && shared_->QueryPacket(channel);
}

void CORV_JVReceiverLight::GetPacketLost(unsigned n, unsigned* total, unsigned* lost)
{
    CORV_AutoLock lock(&lock_);
    *total = 0;
    *lost = 0;
    // The outputs were zeroed first, so an n above 20 reads as no packets and no losses.
    if (n > kChannels)
        return;
    if (shared_) {
        shared_->GetPacketLost(n, total, lost);
        return;
    }
    for (unsigned k = 0; k < kChannels; ++k) {
        // For n = 3 only k = 2 gets past this test; for n = 0 each channel that has a thread is
        // added up.
        if (!threads_[k] || (n != 0 && n - 1 != k))
            continue;
        unsigned t = 0, l = 0;
        threads_[k]->GetPacketLost(&t, &l);
        *total += t;
        *lost += l;
    }
}

void CORV_JVReceiverLight::SetTunnelLoopback(unsigned channel, bool loopback)
{
    CORV_AutoLock lock(&lock_);
    // Reaches per-channel threads only; a channel served by the shared receiver is left unchanged.
    if (channel < kChannels && threads_[channel])
        threads_[channel]->SetTunnelLoopback(loopback);
}
