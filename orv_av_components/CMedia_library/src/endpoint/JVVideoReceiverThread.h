// One received video stream of the session, decoded: the network thread of
// the channel decodes each frame (or gathers the partitions of one) and keeps
// the images in a ring that the render threads and the engine read.
#pragma once

#include "CVideoReceiver.h"
#include "ORV_Buffer.h"
#include "VideoDecoder.h"

#include <cstdint>
#include <memory>

class CORV_JVVideoReceiverThread : public CORV_VideoReceiver {
public:
    // The decoder is open with its output format set; the ring keeps
    // `ringLength` images in the gap-free layout of that format.
    CORV_JVVideoReceiverThread(std::shared_ptr<CORV_VideoDecoder> decoder, unsigned ringLength);
    ~CORV_JVVideoReceiverThread() override;

    int VideoThreadProc(CORV_Packet& packet) override;

    // Takes the oldest image (`size` bytes of room) and the sender's timestamp
    // of its frame (RTP timestamp, bit 0 clear); the
    // timestamp is 0 and the answer false when the ring is empty.
    bool GetData(uint8_t* image, unsigned size, int64_t& timestamp);
    bool IsBufferFull() const { return ring_.IsFull(); }
    // Bytes of one image of the ring.
    unsigned ImageSize() const { return imageSize_; }
    long long LastDecodedTime() const { return lastDecoded_.load(); }
    // A picture decoded more than this later than the stream's own pace
    // allows (against the quickest one so far: the sender's timestamps and
    // this machine's clock need not agree) was late by the time it got here.
    static constexpr long long kOnTimeMs = 8;
    // Pictures put in the ring, those of them late, and how late the latest
    // one came (ms).
    unsigned PicturesDecoded() const { return picturesDecoded_.load(std::memory_order_relaxed); }
    unsigned PicturesLate() const { return late_.load(std::memory_order_relaxed); }
    long long MostLateMs() const { return mostLateMs_.load(std::memory_order_relaxed); }

private:
    // A partition of the frame being gathered, or the first of a new one.
    void gatherPartition(const CORV_Packet& packet, long long timestamp);
    bool decodePartitions(long long timestamp);
    // decode(planes, strides) writes the decoded picture straight into the
    // ring's next image; true when one was put.
    template <typename Decode>
    bool decodeIntoRing(long long timestamp, Decode&& decode);

    CORV_CircularBuffer ring_;
    // Where a picture of a size that no longer fits the ring is decoded.
    uint8_t* decoded_[3] = {};
    int decodedStrides_[3] = {};
    unsigned imageSize_ = 0;
    std::atomic<long long> lastDecoded_{0};
    // Least of (decoded time - sender timestamp), 32-bit wrapped; worker only.
    bool transitKnown_ = false;
    int32_t leastTransit_ = 0;
    std::atomic<unsigned> picturesDecoded_{0};
    std::atomic<unsigned> late_{0};
    std::atomic<long long> mostLateMs_{0};
    std::shared_ptr<CORV_VideoDecoder> decoder_;
    CORV_CriticalSection imageLock_;
    // Partitions of one frame share a timestamp; the first keeps its 4-byte
    // marker, the others are appended without theirs.
    uint8_t* partitions_ = nullptr;
    unsigned partitionCapacity_ = 0;
    unsigned gathered_ = 0;
    long long gatheredTimestamp_ = 0;
};
