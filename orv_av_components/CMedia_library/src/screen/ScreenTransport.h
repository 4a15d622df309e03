// Screen packets over RTP (payload type 113, never with forward error
// correction): the plain sender sends each packet at once, the paced sender
// queues packets and spreads the RTP packets of each over one frame interval,
// and the receiver unpacks received frames.
#pragma once

#include "CNetwork.h"
#include "ORV_MediaTypes.h"
#include "ORV_Wait.h"
#include "ScreenSharingPacket.h"

#include <atomic>
#include <memory>

class CORV_ScreenSender : public CORV_NetworkSender {
public:
    static constexpr unsigned char kPayloadType = 113;

    CORV_ScreenSender();
    ~CORV_ScreenSender() override;

    // Ids above 9 are ignored.
    void SetVideoCodec(unsigned codecId);
    unsigned GetVideoCodec() const { return m_codec; }
    // Every later packet carries this pointer position.
    void SetMousePosition(unsigned short x, unsigned short y);

    // One coded block with its index, one whole coded frame, or one frame
    // partition stamped with the frame's timestamp. The RTP session's result
    // (plain sender) or the queued length (paced sender, 0 when it stopped).
    int SendBlock(ORV_BITMAPINFOHEADER info, unsigned blockIndex, const unsigned char* data, unsigned length);
    int SendImage(ORV_BITMAPINFOHEADER info, const unsigned char* data, unsigned length);
    int SendImagePartition(ORV_BITMAPINFOHEADER info, const unsigned char* data, unsigned length,
                           long long timestamp);

protected:
    // Hands the built packet (m_packet, under m_lock) to the network.
    virtual int deliver(const CORV_ScreenSharingPacket& packet, long long timestamp);

private:
    int send(const ORV_BITMAPINFOHEADER& info, unsigned blockIndex, const unsigned char* data, unsigned length,
             long long timestamp);

    unsigned m_codec = 1;
    CORV_CriticalSection m_lock; // held while a packet is built and sent
    CORV_ScreenSharingPacket m_packet;
};

class CORV_ScreenSenderThread : public CORV_ScreenSender, public CORV_MediaThread {
public:
    explicit CORV_ScreenSenderThread(unsigned queueLength);
    ~CORV_ScreenSenderThread() override;

    // kbit/s; takes effect at the next Run.
    void SetBitrate(unsigned kbps) { m_bitrate = kbps; }
    unsigned GetBitrate() const { return m_bitrate; }
    // Frame interval 1000 / fps ms, 50 ms for 0.
    void SetFps(unsigned fps) { m_frameInterval = fps ? 1000 / fps : 50; }
    unsigned long long GetFrameInterval() const { return m_frameInterval; }
    // How long a producer waits before it looks at a full queue again.
    unsigned long long GetSendWait() const { return m_sendWait; }

    // False, without starting, below 9 kbit/s (less than one largest RTP
    // payload per second).
    bool Run() override;
    bool Stop() override;
    int MediaThread() override;

    // The pause after each RTP packet of a queued packet of `length` bytes:
    // the frame interval shared by the packets it takes (at least one), 1 ms
    // for a packet shorter than one payload.
    static unsigned long long PacketPause(unsigned length, unsigned payloadSize, unsigned long long frameInterval);

protected:
    int deliver(const CORV_ScreenSharingPacket& packet, long long timestamp) override;

private:
    int sendQueued();

    std::atomic<unsigned long long> m_sendWait{0};
    std::atomic<unsigned long long> m_frameInterval{50};
    std::atomic<unsigned> m_bitrate{250};
    CORV_Packet m_dequeued{65536};
    CORV_CriticalSection m_threadLock; // held by Run and Stop
    CORV_NetworkBuffer m_queue;
    CORV_Event m_dataEvent{true};
    CORV_Event m_stopEvent{true};
};

class CORV_ScreenReceiver : public CORV_NetworkReceiver {
public:
    // Largest RTP frame taken; a longer one is refused.
    static constexpr unsigned kMaxFrameBytes = 600000;

    CORV_ScreenReceiver();
    ~CORV_ScreenReceiver() override;

    // One screen packet within 500 ms. Its payload goes into `buffer`, which
    // is replaced (64-byte aligned, freed with std::free) when `length`, its
    // capacity, is too small; `length` then holds the payload's length.
    // False on time-out, another payload type, an incomplete or oversized
    // frame or a header that fails validation.
    bool Receive(ORV_BITMAPINFOHEADER& info, unsigned& blockIndex, unsigned char*& buffer, unsigned& length,
                 long long& timestamp);
    // As Receive, into a buffer of `length` bytes that is never replaced
    // (false when the payload does not fit).
    bool ReceiveBlock(ORV_BITMAPINFOHEADER& info, unsigned& blockIndex, unsigned char* buffer, unsigned& length);
    void GetMousePosition(unsigned short& x, unsigned short& y) const { m_header.GetMousePosition(x, y); }

    // The two halves of Receive. ReceiveFrame: the next complete RTP frame
    // of payload type 113 within 500 ms, or null (valid until the next call).
    const CORV_Packet* ReceiveFrame();
    // ReadFrame: the header of a received frame, checked; false for a frame
    // shorter than the header or one that fails validation. Its payload is
    // everything past the header.
    bool ReadFrame(const unsigned char* frame, unsigned length, ORV_BITMAPINFOHEADER& info, unsigned& blockIndex);

private:
    // Receives and checks one frame: its payload is m_frame past the header.
    bool receiveFrame(ORV_BITMAPINFOHEADER& info, unsigned& blockIndex);
    unsigned payloadLength() const { return m_frame.length - CORV_ScreenSharingPacket::kHeaderSize; }

    CORV_Packet m_frame{kMaxFrameBytes};
    CORV_ScreenSharingPacket m_header; // the header of the last frame read
};
