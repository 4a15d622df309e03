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
    if (!decoder_ || decoder_->ImageAlloc(decoded_, decodedStrides_) == 0)
        return;
    imageSize_ = ORV_PackedImageSize(decoder_->GetOutputWidth(),
                                     static_cast<unsigned>(std::abs(decoder_->GetOutputHeight())),
                                     decoder_->GetOutputFormat());
    if (imageSize_ == 0)
        return;
    packed_ = std::make_unique<uint8_t[]>(imageSize_);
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
        if (gathered_ != 0 && timestamp > gatheredTimestamp_ + 1 && decodePartitions())
            putImage(gatheredTimestamp_);
        gatherPartition(packet, timestamp);
        // The last partition completes its frame: decoded now, the last
        // picture of a stream is not held back until another stream starts.
        if (gathered_ != 0 && packet.length >= kMarkerSize && orv::bytes::LoadLE32(packet.data) == ORV_MARKER_KEY &&
            decodePartitions())
            putImage(timestamp);
        return 0;
    }
    bool sizeChanged = false;
    if (decoder_->DecoderDecode(packet.data, packet.length, decoded_, decodedStrides_, sizeChanged) == 0)
        putImage(timestamp);
    return 0;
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

bool CORV_JVVideoReceiverThread::decodePartitions()
{
    const unsigned length = gathered_;
    gathered_ = 0;
    if (decoder_->DecoderDecodePartitions(partitions_, length) != 0)
        return false;
    bool sizeChanged = false;
    return decoder_->DecoderGetImage(decoded_, decodedStrides_, sizeChanged) == 0;
}

void CORV_JVVideoReceiverThread::putImage(long long timestamp)
{
    const unsigned height = static_cast<unsigned>(std::abs(decoder_->GetOutputHeight()));
    // A stream that changed the decoder's output size no longer fits the ring.
    if (ORV_PackedImageSize(decoder_->GetOutputWidth(), height, decoder_->GetOutputFormat()) != imageSize_)
        return;
    if (!ORV_PackImage(decoded_, decodedStrides_, decoder_->GetOutputWidth(), height, decoder_->GetOutputFormat(),
                       packed_.get()))
        return;
    ring_.PutData(packed_.get(), imageSize_, timestamp);
    lastDecoded_ = CORV_Time::GetTimestamp();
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
