// The session's video threads: the camera sender and the per-channel
// receiver (also the per-channel preview) that decodes into an image ring.
#pragma once

#include "CVideoReceiver.h"
#include "ORV_Buffer.h"
#include "ORV_Wait.h"
#include "rtpbytes.h"

#include <cstdint>
#include <memory>

class CORV_JVConnection;
class CORV_VideoDecoder;

class CORV_JVVideoSenderThread : public CORV_MediaThread {
public:
    CORV_JVVideoSenderThread(CORV_JVConnection* session, unsigned period);
    ~CORV_JVVideoSenderThread() override;
    int MediaThread() override;

private:
    CORV_JVConnection* m_session;
};

class CORV_JVVideoReceiverThread : public CORV_VideoReceiver {
public:
    // A ring of `images` decoded images.
    CORV_JVVideoReceiverThread(std::shared_ptr<CORV_VideoDecoder> decoder, unsigned images);
    ~CORV_JVVideoReceiverThread() override;

    int VideoThreadProc(CORV_Packet& packet) override;
    bool GetData(uint8_t* image, unsigned size, int64_t& timestamp);
    bool IsFull() const { return m_images.IsFull(); }

private:
    CORV_CircularBuffer m_images;
    uint8_t* m_decoded[3] = {nullptr, nullptr, nullptr};
    int m_decodedStrides[3] = {0, 0, 0};
    unsigned m_decodedSize = 0;
    int64_t m_lastDecodedTime = 0;
    std::shared_ptr<CORV_VideoDecoder> m_decoder;
    CORV_CriticalSection m_imageLock;
    orv::rtp::AlignedBytes m_partition;
    unsigned m_partitionCapacity = 0;
    unsigned m_partitionLength = 0;
    int64_t m_partitionTimestamp = 0;
};
