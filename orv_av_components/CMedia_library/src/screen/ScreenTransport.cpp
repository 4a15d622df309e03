/*
 * Moves coded screen images over RTP, each packet being a screen header followed by its payload.
 * The public Send calls end in send, which rebuilds one shared packet under m_lock and passes it
 * to the virtual deliver. The plain sender transmits it there and then, while the paced one queues
 * it for its worker, which cuts it into RTP chunks and pauses after each. The receiving side takes
 * one complete RTP frame, checks its header and copies the rest to the caller; the last header
 * read stays behind to answer pointer position queries.
 */
#include "ScreenTransport.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kMaxCodecId = 9;
constexpr long long kReceiveTimeoutMs = 500;
constexpr long long kDataWaitMs = 5000;
// Block codecs queue many small packets: the paced queue then holds 20.
constexpr unsigned kBlockQueueLength = 20;
// A producer's wait while the queue is full and no send wait is known yet.
constexpr unsigned long long kFirstSendWaitMs = 10;

} // namespace

// ---------------------------------------------------------------------------
// CORV_ScreenSender

CORV_ScreenSender::CORV_ScreenSender()
{
    m_packet.Init(0u);
    m_packet.payloadType = kPayloadType;
    m_packet.SetMousePosition(0, 0);
}

CORV_ScreenSender::~CORV_ScreenSender()
{
    Destroy();
}

void CORV_ScreenSender::SetVideoCodec(unsigned codecId)
{
    if (codecId <= kMaxCodecId)
        m_codec = codecId;
}

void CORV_ScreenSender::SetMousePosition(unsigned short x, unsigned short y)
{
    // send builds and delivers the same packet under this lock, so the position cannot change
    // halfway through a packet.
    CORV_AutoLock guard(&m_lock);
    m_packet.SetMousePosition(x, y);
}

int CORV_ScreenSender::SendBlock(ORV_BITMAPINFOHEADER info, unsigned blockIndex, const unsigned char* data,
                                 unsigned length)
{
    return send(info, blockIndex, data, length, CORV_Time::GetTimestamp());
}

int CORV_ScreenSender::SendImage(ORV_BITMAPINFOHEADER info, const unsigned char* data, unsigned length)
{
    return send(info, 0, data, length, CORV_Time::GetTimestamp());
}

int CORV_ScreenSender::SendImagePartition(ORV_BITMAPINFOHEADER info, const unsigned char* data, unsigned length,
                                          long long timestamp)
{
    return send(info, 0, data, length, timestamp);
}

int CORV_ScreenSender::send(const ORV_BITMAPINFOHEADER& info, unsigned blockIndex, const unsigned char* data,
                            unsigned length, long long timestamp)
{
    CORV_AutoLock guard(&m_lock);
    m_packet.Init(info, blockIndex, static_cast<unsigned char>(m_codec));
    if (!m_packet.WriteData(data, length))
        return -1;
    return deliver(m_packet, timestamp);
}

int CORV_ScreenSender::deliver(const CORV_ScreenSharingPacket& packet, long long timestamp)
{
    return SendPacket(packet.data, packet.length, timestamp, kPayloadType, false);
}

// ---------------------------------------------------------------------------
// CORV_ScreenSenderThread

CORV_ScreenSenderThread::CORV_ScreenSenderThread(unsigned queueLength) : m_queue(queueLength) {}

CORV_ScreenSenderThread::~CORV_ScreenSenderThread()
{
    // The worker has to end while the queue and the events it uses still exist.
    Stop();
}

unsigned long long CORV_ScreenSenderThread::PacketPause(unsigned length, unsigned payloadSize,
                                                        unsigned long long frameInterval)
{
    if (payloadSize == 0 || length < payloadSize)
        return 1;
    // Rounded up: a frame of 1.5 payloads takes two packets sharing one
    // interval, not two whole intervals.
    const unsigned packets = (length + payloadSize - 1) / payloadSize;
    // Rounded down: 2100 bytes at a payload size of 1000 take 3 packets, and 50 ms / 3 gives a
    // pause of 16 ms. With more packets than milliseconds the pause is 0.
    return frameInterval / packets;
}

bool CORV_ScreenSenderThread::Run()
{
    CORV_AutoLock guard(&m_threadLock);
    const unsigned bytesPerSecond = m_bitrate * 1000u / 8u;
    const unsigned payload = static_cast<unsigned>(payloadSize_);
    // Refusing a payload above the byte rate also keeps packetsPerSecond at 1 or more, so the
    // division by it is defined. At 250 kbit/s and a payload size of 1000, 31250 / 1000 gives 31
    // packets a second and a send wait of 32 ms.
    if (payload == 0 || payload > bytesPerSecond)
        return false;
    const unsigned packetsPerSecond = bytesPerSecond / payload;
    m_sendWait = packetsPerSecond <= 1000 ? 1000 / packetsPerSecond : 1;
    if (GetVideoCodec() <= 2)
        m_queue.Resize(kBlockQueueLength);
    // Stop sets both events, so a restart clears them first; a stop event still set would end the
    // new worker after its first pass.
    m_dataEvent.Reset();
    m_stopEvent.Reset();
    return CORV_MediaThread::Run();
}

bool CORV_ScreenSenderThread::Stop()
{
    CORV_AutoLock guard(&m_threadLock);
    // The stop event releases a producer waiting in deliver and cuts short the pause in
    // sendQueued; the data event wakes a worker that is waiting for packets. Both are set before
    // the thread itself is stopped.
    m_stopEvent.Set();
    m_dataEvent.Set();
    return CORV_MediaThread::Stop();
}

int CORV_ScreenSenderThread::deliver(const CORV_ScreenSharingPacket& packet, long long timestamp)
{
    // send holds m_lock around this call, so no second producer can take the free slot between the
    // check and PutElement. The wait is on the stop event, so a stop drops the packet and returns
    // 0.
    while (m_queue.IsFull()) {
        const unsigned long long wait = m_sendWait.load();
        if (m_stopEvent.Wait(static_cast<long long>(wait ? wait : kFirstSendWaitMs)))
            return 0;
    }
    m_queue.PutElement(packet.data, packet.length, static_cast<unsigned>(timestamp), kPayloadType, false);
    m_dataEvent.Set();
    return static_cast<int>(packet.length);
}

int CORV_ScreenSenderThread::sendQueued()
{
    const unsigned length = m_dequeued.length;
    if (length == 0)
        return 0;
    const FramePlan plan = PlanFrame(length, false);
    const long long pause = static_cast<long long>(
        PacketPause(length, static_cast<unsigned>(payloadSize_), m_frameInterval.load()));
    const uint32_t timestamp = static_cast<uint32_t>(m_dequeued.timestamp);
    for (unsigned i = 0; i < plan.count; ++i) {
        if (m_stopEvent.Check())
            return kStopWorker;
        const int rc = SendChunk(m_dequeued.data, length, plan, i, timestamp, m_dequeued.payloadType);
        if (rc < 0)
            return rc;
        // The pause doubles as the stop check. It also follows the last chunk, which spaces this
        // packet from the next one in the queue.
        if (m_stopEvent.Wait(pause))
            return kStopWorker;
    }
    return 0;
}

int CORV_ScreenSenderThread::MediaThread()
{
    m_dataEvent.Wait(kDataWaitMs);
    // Reset before draining: a packet queued meanwhile sets it again.
    m_dataEvent.Reset();
    while (m_queue.GetElement(m_dequeued)) {
        const int rc = sendQueued();
        if (rc != 0)
            return rc;
    }
    return m_stopEvent.Check() ? kStopWorker : 0;
}

// ---------------------------------------------------------------------------
// CORV_ScreenReceiver

CORV_ScreenReceiver::CORV_ScreenReceiver()
{
    m_frame.payloadType = CORV_ScreenSender::kPayloadType;
}

CORV_ScreenReceiver::~CORV_ScreenReceiver()
{
    Destroy();
}

const CORV_Packet* CORV_ScreenReceiver::ReceiveFrame()
{
    // The payload type is an input to Receive that selects the packets to accept, so it is set
    // again for each call.
    m_frame.payloadType = CORV_ScreenSender::kPayloadType;
    if (CORV_NetworkReceiver::Receive(m_frame, kReceiveTimeoutMs) != ORV_NET_FRAME_COMPLETE)
        return nullptr;
    return &m_frame;
}

bool CORV_ScreenReceiver::ReadFrame(const unsigned char* frame, unsigned length, ORV_BITMAPINFOHEADER& info,
                                    unsigned& blockIndex)
{
    if (!frame || length < CORV_ScreenSharingPacket::kHeaderSize)
        return false;
    // Only the header is copied here. GetMousePosition answers from this copy until the next frame
    // is read.
    m_header.Assign(frame, CORV_ScreenSharingPacket::kHeaderSize);
    m_header.ReadHeader();
    if (!m_header.Validate())
        return false;
    m_header.GetInfo(info, blockIndex);
    return true;
}

bool CORV_ScreenReceiver::receiveFrame(ORV_BITMAPINFOHEADER& info, unsigned& blockIndex)
{
    const CORV_Packet* frame = ReceiveFrame();
    return frame && ReadFrame(frame->data, frame->length, info, blockIndex);
}

bool CORV_ScreenReceiver::Receive(ORV_BITMAPINFOHEADER& info, unsigned& blockIndex, unsigned char*& buffer,
                                  unsigned& length, long long& timestamp)
{
    if (!receiveFrame(info, blockIndex))
        return false;
    // Cannot wrap below zero, because ReadFrame has refused frames shorter than the header.
    const unsigned n = payloadLength();
    // On entry length is the buffer's capacity, on success the payload's length, so a caller that
    // reuses the buffer restores the capacity before the next call. The test counts the header too
    // and so asks for slightly more than the payload needs.
    if (length < m_frame.length || !buffer) {
        // aligned_alloc wants a size that is a multiple of the alignment: 1000 bytes become 1024.
        const size_t rounded = (static_cast<size_t>(m_frame.length) + 63) / 64 * 64;
        auto* fresh = static_cast<unsigned char*>(std::aligned_alloc(64, rounded));
        if (!fresh)
            return false;
        // Freed only once the new block exists, so a failed allocation leaves the caller's buffer
        // intact.
        std::free(buffer);
        buffer = fresh;
    }
    if (n)
        std::memcpy(buffer, m_frame.data + CORV_ScreenSharingPacket::kHeaderSize, n);
    length = n;
    timestamp = static_cast<long long>(static_cast<uint32_t>(m_frame.timestamp));
    return true;
}

bool CORV_ScreenReceiver::ReceiveBlock(ORV_BITMAPINFOHEADER& info, unsigned& blockIndex, unsigned char* buffer,
                                       unsigned& length)
{
    if (!buffer || !receiveFrame(info, blockIndex))
        return false;
    const unsigned n = payloadLength();
    // The frame has been consumed by now and info and blockIndex are filled in, but length still
    // holds the capacity.
    if (n > length)
        return false;
    if (n)
        std::memcpy(buffer, m_frame.data + CORV_ScreenSharingPacket::kHeaderSize, n);
    length = n;
    return true;
}
