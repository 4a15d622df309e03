/*
 * Turns the source's images into coded video on the network, one pass at a time. Init opens the
 * encoder, then a paced or plain sender, then the input image and the output buffer; the order
 * matters because the paced sender asks the open encoder for its image size. Pass reads into the
 * one image, codes into the one output buffer and sends from there, so Init, Pass and DeInit must
 * not overlap. A new bitrate waits in an atomic until Pass hands it to the encoder.
 */
#include "JVVideoSender.h"

#include "CNetworkSocket.h"
#include "JVImage.h"

#include <cstdlib>
#include <cstring>

namespace {

// Settings may carry flags above bit 23, such as bit 31 of imageFps, so rates are cut to their low
// 24 bits.
constexpr uint32_t kLow24 = 0xFFFFFFu;

} // namespace

CORV_JVVideoSenderPipeline::~CORV_JVVideoSenderPipeline()
{
    DeInit();
}

bool CORV_JVVideoSenderPipeline::Init(const ORV_JVVideoSenderSettings& settings, std::string& error)
{
    // Refuses to build over leftovers. A failed Init cleans up after itself, so it can be tried
    // again; createEncoder drops its own encoder, which is why its failure returns without DeInit.
    if (encoder_ || image_[0] || paced_ || plain_ || output_) {
        error = "Video sender creation error: DeInit must be called first";
        return false;
    }
    settings_ = settings;
    pacing_.Configure(settings.imageFps, settings.videoBitrate);
    if (!createEncoder(error))
        return false;
    if (!createSender(error)) {
        DeInit();
        return false;
    }
    imageSize_ = ORV_SenderImageAlloc(image_, strides_, settings.width, settings.height, settings.format);
    if (imageSize_ == 0) {
        error = "Video sender creation error : alloc memory failed";
        DeInit();
        return false;
    }
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes would become 163 / 64 * 64 = 128.
    output_ = static_cast<uint8_t*>(std::aligned_alloc(64, (imageSize_ + 63) / 64 * 64));
    if (!output_) {
        error = "Video sender creation error : alloc memory failed";
        DeInit();
        return false;
    }
    std::memset(output_, 0, imageSize_);
    pacing_.Reset();
    pendingBitrate_.store(0);
    picturesRead_.store(0);
    picturesSent_.store(0);
    picturesLate_.store(0);
    mostLateMs_.store(0);
    return true;
}

bool CORV_JVVideoSenderPipeline::createEncoder(std::string& error)
{
    const ORV_JVVideoSenderSettings& s = settings_;
    // A 12-bit image of 352 x 288 takes 352 * 288 * 3 / 2 = 152064 bytes.
    const unsigned bits = static_cast<unsigned>(ORV_JVGetBitCount(s.format));
    unsigned size;
    if (bits == 12)
        size = s.width * s.height * 3 / 2;
    else if (bits % 8 != 0)
        size = s.height * static_cast<unsigned>(static_cast<double>(s.width) * bits / 8.0);
    else
        size = s.height * s.width * (bits / 8);
    const ORV_BITMAPINFOHEADER header{s.width, s.height, bits, s.format, size};
    encoder_ = std::make_unique<CORV_VideoEncoder>();
    int rc = encoder_->SetInputImageFormat(header);
    if (rc == 0) {
        encoder_->SetBitrate(s.bitrate & kLow24);
        encoder_->SetFrameRate(s.imageFps & kLow24);
        encoder_->SetFrameRateFlag((s.imageFps & 0x80000000u) != 0);
        encoder_->SetKeyFrameInterval(s.keyFrameInterval);
        encoder_->SetMEQuality(s.quality);
        encoder_->EnableHardwareEncoders(s.hardware);
        rc = encoder_->EncoderInit(s.codec);
    }
    if (rc == 0)
        return true;
    error = rc == -1 ? "Video encoder creation error. Unsupported encoder." : "Video encoder creation error";
    encoder_.reset();
    return false;
}

bool CORV_JVVideoSenderPipeline::createSender(std::string& error)
{
    const ORV_JVVideoSenderSettings& s = settings_;
    IORV_VideoSender* sender;
    CORV_NetworkSender* network;
    if (s.paced) {
        paced_ = std::make_unique<CORV_VideoSenderThread>(10);
        paced_->SetName("jv-video-pace");
        sender = paced_.get();
        network = paced_.get();
    } else {
        plain_ = std::make_unique<CORV_VideoSender>();
        sender = plain_.get();
        network = plain_.get();
    }
    sender->SetVideoCodec(s.codec);
    sender->SetLocalAddress(s.localAddress.c_str());
    sender->SetLocalPort(s.localPort);
    network->SetTunnel(s.factory);
    if (const int rc = sender->Init(); rc != 0) {
        error = "[046] Video sender creation error : " + network->GetErrorString(rc);
        return false;
    }
    if (!s.tunnel && CORV_NetworkSocket::IsMulticastAddress(s.destAddress.c_str()))
        network->SetMulticastTTL(s.multicastTTL);
    network->SetEnableFEC(s.fec);
    network->SetPacketTOS(s.tos);
    network->addDestination(s.destAddress.c_str(), s.destPort);
    if (paced_) {
        paced_->SetFps(s.imageFps & kLow24);
        paced_->SetBitrate((s.bitrate & kLow24) * 1000);
        // No coded frame is larger than a raw picture.
        paced_->ReserveFrames(encoder_->GetImageSize());
        // Started last, so the worker finds its rate, buffers and destination in place.
        paced_->Run();
    }
    return true;
}

void CORV_JVVideoSenderPipeline::DeInit()
{
    // The senders go first, while the buffer they were given still exists. This must cope with a
    // half-built chain, as Init calls it after a failure.
    paced_.reset();
    plain_.reset();
    if (encoder_)
        encoder_->EncoderEnd();
    encoder_.reset();
    ORV_ImageFree(image_);
    strides_[0] = strides_[1] = strides_[2] = 0;
    imageSize_ = 0;
    std::free(output_);
    output_ = nullptr;
}

void CORV_JVVideoSenderPipeline::Pass(IORV_JVVideoSource& source, CORV_Event& videoEvent,
                                      CORV_CriticalSection& inputLock)
{
    if (!encoder_)
        return;
    const long long now = CORV_Time::GetTimestamp();
    if (!videoEvent.Wait(pacing_.FrameInterval()))
        return;
    // The exchange takes each request once. The kPending bit tells a request for 0 from no
    // request: 500 is stored as 0x800001F4 and comes out as 500.
    if (const uint32_t rate = pendingBitrate_.exchange(0); rate & kPending)
        encoder_->SetBitrate(rate & kLow24);
    long long sleepMs = 0;
    if (!pacing_.Admit(now, sleepMs)) {
        if (sleepMs > 0)
            CORV_Time::Sleep(sleepMs);
        return;
    }
    int64_t timestamp = CORV_Time::GetTimestamp();
    int keyFrame = -1;
    {
        // Held for the read alone, so coding and sending do not hold up a thread that wants the
        // same lock.
        CORV_AutoLock lock(&inputLock);
        if (!source.OnReadVideoImage(image_, strides_, settings_.width, settings_.height, keyFrame, timestamp))
            return;
    }
    picturesRead_.fetch_add(1, std::memory_order_relaxed);
    if (keyFrame == 1)
        encoder_->RequestKeyFrame();
    const bool sending = source.IsVideoSendEnabled();
    if (encoder_->IsPartitionSuported()) {
        if (sending && encoder_->EncoderEncodePartitions(image_, strides_) == 0) {
            for (;;) {
                // length goes in as the room in output_ and comes back as the partition's size, so
                // it is set afresh each round. The partitions share the picture's timestamp and
                // count as one picture.
                unsigned length = imageSize_;
                bool key = false;
                if (encoder_->EncoderGetNextPartition(output_, length, key) != 0)
                    break;
                send(length, timestamp, key);
            }
            sent(timestamp);
        }
        pacing_.FrameSent(now, 0, false);
        return;
    }
    if (!sending)
        return;
    unsigned length = imageSize_;
    bool key = false;
    if (encoder_->EncoderEncode(image_, strides_, output_, length, key) != 0)
        return;
    send(length, timestamp, key);
    sent(timestamp);
    pacing_.FrameSent(now, length, true);
}

void CORV_JVVideoSenderPipeline::sent(long long timestamp)
{
    picturesSent_.fetch_add(1, std::memory_order_relaxed);
    const long long late = CORV_Time::GetTimestamp() - timestamp;
    // A delay of exactly 8 ms is still on time, 9 ms is late.
    if (late > kOnTimeMs)
        picturesLate_.fetch_add(1, std::memory_order_relaxed);
    // Keeps the largest delay so far. A separate load and store are enough while a single thread
    // runs Pass.
    if (late > mostLateMs_.load(std::memory_order_relaxed))
        mostLateMs_.store(late, std::memory_order_relaxed);
}

void CORV_JVVideoSenderPipeline::send(unsigned length, long long timestamp, bool keyFrame)
{
    if (length == 0)
        return;
    if (paced_)
        paced_->SendPacket(output_, length, timestamp, keyFrame);
    else if (plain_)
        plain_->SendPacket(output_, length, timestamp, keyFrame);
}
