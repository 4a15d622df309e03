#include "JVVideoReceiverThread.h"

#include "JVImage.h"
#include "ORV_ByteOrder.h"

#include <cstdlib>
#include <cstring>

namespace {

// The key/delta marker in front of every partition.
constexpr unsigned kMarkerSize = 4;

// The sender's timestamp of a received frame: the network receiver puts the
// packet's extended sequence number above the RTP timestamp, whose bit 0
// only tells a frame's first packet from the others.
long long senderTimestamp(const CORV_Packet& packet)
{
    return static_cast<long long>(static_cast<uint32_t>(packet.timestamp) & ~1u);
}

} // namespace

CORV_JVVideoReceiverThread::CORV_JVVideoReceiverThread(std::shared_ptr<CORV_VideoDecoder> decoder,
                                                       unsigned ringLength)
    : ring_(ringLength), decoder_(std::move(decoder))
{
    SetName("jv-video-recv");
    if (!decoder_ || decoder_->ImageAlloc(decoded_, decodedStrides_) == 0)
        return;
    imageSize_ = ORV_PackedImageSize(decoder_->GetOutputWidth(),
                                     static_cast<unsigned>(std::abs(decoder_->GetOutputHeight())),
                                     decoder_->GetOutputFormat());
    if (imageSize_ == 0)
        return;
    ring_.ReserveSlots(imageSize_);
    lastDecoded_ = CORV_Time::GetTimestamp();
    partitionCapacity_ = imageSize_ / 2;
    partitions_ = static_cast<uint8_t*>(std::aligned_alloc(64, (partitionCapacity_ + 63) / 64 * 64 + 64));
    if (!partitions_)
        partitionCapacity_ = 0;
}

CORV_JVVideoReceiverThread::~CORV_JVVideoReceiverThread()
{
    Stop();
    CORV_VideoDecoder::ImageFree(decoded_);
    std::free(partitions_);
}

int CORV_JVVideoReceiverThread::VideoThreadProc(CORV_Packet& packet)
{
    CORV_AutoLock lock(&imageLock_);
    if (!decoder_ || imageSize_ == 0)
        return 0;
    const long long timestamp = senderTimestamp(packet);
    if (decoder_->IsPartitionSupported()) {
        // The partitions of one frame are sent with one timestamp. A frame
        // whose last partition never came is decoded when the next begins.
        if (gathered_ != 0 && timestamp > gatheredTimestamp_ + 1)
            decodePartitions(gatheredTimestamp_);
        gatherPartition(packet, timestamp);
        // The last partition completes its frame: decoded now, the last
        // picture of a stream is not held back until another stream starts.
        if (gathered_ != 0 && packet.length >= kMarkerSize && orv::bytes::LoadLE32(packet.data) == ORV_MARKER_KEY)
            decodePartitions(timestamp);
    } else {
        decodeIntoRing(timestamp, [&](uint8_t** planes, int* strides) {
            bool sizeChanged = false;
            return decoder_->DecoderDecode(packet.data, packet.length, planes, strides, sizeChanged) == 0;
        });
    }
    return 0;
}

template <typename Decode>
bool CORV_JVVideoReceiverThread::decodeIntoRing(long long timestamp, Decode&& decode)
{
    const unsigned width = decoder_->GetOutputWidth();
    const unsigned height = static_cast<unsigned>(std::abs(decoder_->GetOutputHeight()));
    const unsigned format = decoder_->GetOutputFormat();
    // A decoder whose output size changed no longer fits the ring: it still
    // decodes (its state follows the stream), and the picture is dropped.
    if (ORV_PackedImageSize(width, height, format) != imageSize_) {
        decode(decoded_, decodedStrides_);
        return false;
    }
    const bool put = ring_.PutInPlace(imageSize_, timestamp, [&](uint8_t* area) {
        uint8_t* planes[3];
        int strides[3];
        return ORV_PackedImagePlanes(area, width, height, format, planes, strides) && decode(planes, strides);
    });
    if (put) {
        const long long now = CORV_Time::GetTimestamp();
        lastDecoded_ = now;
        // The sender's timestamps are 32-bit milliseconds of its own clock.
        const auto transit = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(timestamp));
        if (!transitKnown_ || transit < leastTransit_) {
            leastTransit_ = transit;
            transitKnown_ = true;
        }
        const long long late = static_cast<long long>(transit) - leastTransit_;
        picturesDecoded_.fetch_add(1, std::memory_order_relaxed);
        if (late > kOnTimeMs)
            late_.fetch_add(1, std::memory_order_relaxed);
        if (late > mostLateMs_.load(std::memory_order_relaxed))
            mostLateMs_.store(late, std::memory_order_relaxed);
    }
    return put;
}

void CORV_JVVideoReceiverThread::gatherPartition(const CORV_Packet& packet, long long timestamp)
{
    // A partition without its marker, or one that cannot fit even alone, is
    // dropped: it can only be damaged.
    if (packet.length < kMarkerSize || packet.length > partitionCapacity_)
        return;
    if (gathered_ != 0 && timestamp <= gatheredTimestamp_ + 1) {
        const unsigned body = packet.length - kMarkerSize;
        if (gathered_ + body > partitionCapacity_) {
            gathered_ = 0;
        } else {
            std::memcpy(partitions_ + gathered_, packet.data + kMarkerSize, body);
            gathered_ += body;
            gatheredTimestamp_ = timestamp;
            return;
        }
    }
    std::memcpy(partitions_, packet.data, packet.length);
    gathered_ = packet.length;
    gatheredTimestamp_ = timestamp;
}

bool CORV_JVVideoReceiverThread::decodePartitions(long long timestamp)
{
    const unsigned length = gathered_;
    gathered_ = 0;
    if (decoder_->DecoderDecodePartitions(partitions_, length) != 0)
        return false;
    return decodeIntoRing(timestamp, [&](uint8_t** planes, int* strides) {
        bool sizeChanged = false;
        return decoder_->DecoderGetImage(planes, strides, sizeChanged) == 0;
    });
}

bool CORV_JVVideoReceiverThread::GetData(uint8_t* image, unsigned size, int64_t& timestamp)
{
    CORV_AutoLock lock(&imageLock_);
    timestamp = 0;
    unsigned length = size;
    long long ts = 0;
    if (ring_.IsEmpty() || !ring_.GetData(image, length, ts))
        return false;
    timestamp = ts;
    return true;
}
