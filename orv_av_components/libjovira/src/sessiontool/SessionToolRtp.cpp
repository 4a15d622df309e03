/*
 * Copies recorded RTP packets, puts them back in sequence and joins their payloads into frames,
 * with separate state per buffer. receivePacket hands the next packet in sequence straight to
 * assemble; with reordering on, one of the same source that is out of turn goes through the queue,
 * which gives back at most one packet per call. assemble moves the expected sequence number on,
 * and the queue is judged against it. A frame grows in the caller's memory over several calls, so
 * a buffer needs the same frame memory until its frame is complete.
 */
#include "SessionToolRtp.h"

#include "ORV_Wait.h"

#include <cstring>
#include <new>

namespace {

// Payload types that may start a frame at an odd timestamp: Speex audio.
constexpr uint8_t kAlwaysStartsFrame = 112;

} // namespace

CORV_QueuedRtpPacket::CORV_QueuedRtpPacket(const RTPHeaderData& packet, long long arrival)
    : arrivalTime(arrival),
      payloadLength(packet.payloadLength),
      ssrc(packet.ssrc),
      timestamp(packet.timestamp),
      sequence(packet.sequence),
      payloadType(packet.payloadType),
      marker(packet.marker)
{
    if (!payload.Reserve(payloadLength))
        throw std::bad_alloc();
    if (payloadLength)
        std::memcpy(payload.data(), packet.payload, payloadLength);
}

RTPHeaderData CORV_QueuedRtpPacket::Header() const
{
    RTPHeaderData h;
    h.payload = payload.data();
    h.payloadLength = payloadLength;
    h.ssrc = ssrc;
    h.timestamp = timestamp;
    // No count of wraps is kept, so the extended number is just the 16-bit one here.
    h.extendedSequence = sequence;
    h.sequence = sequence;
    h.payloadType = payloadType;
    h.marker = marker;
    return h;
}

CORV_RtpReassembly::CORV_RtpReassembly() { initReassembly(); }

CORV_RtpReassembly::~CORV_RtpReassembly() = default;

void CORV_RtpReassembly::initReassembly()
{
    for (Buffer& b : m_buffers) {
        b.hasExpected = false;
        b.expected = 0;
        b.writePosition = 0;
        b.lastSsrc = 0;
        b.resynchronise = true;
        b.queue.clear();
    }
    m_depth = kReorderDepth;
}

void CORV_RtpReassembly::reorderPacket(int buffer, const RTPHeaderData& packet)
{
    Buffer& b = m_buffers[buffer];
    const uint16_t seq = packet.sequence;
    // Late: up to 39 numbers before the expected one, across the wrap too.
    const uint16_t behind = uint16_t(b.expected - seq);
    // With 3 expected, 65534 is 5 behind and dropped; a number 40 or more behind is queued like
    // one from ahead.
    if (b.hasExpected && behind > 0 && behind < kReorderDepth)
        return;
    auto element = std::make_unique<CORV_QueuedRtpPacket>(packet, CORV_Time::GetTimestamp());
    auto it = b.queue.begin();
    while (it != b.queue.end() && !orv::rtp::SequenceAfter((*it)->sequence, seq))
        ++it;
    b.queue.insert(it, std::move(element));
}

bool CORV_RtpReassembly::getReorderedPacket(int buffer, CORV_QueuedRtpPacket** out)
{
    Buffer& b = m_buffers[buffer];
    if (b.queue.empty())
        return false;
    const CORV_QueuedRtpPacket& first = *b.queue.front();
    // The front waits only while it is out of turn, fewer than 40 packets are queued and the queue
    // spans less than 100 ms: timestamps 1000 to 1099 wait, 1000 to 1100 release the front despite
    // the gap.
    if (first.sequence != b.expected && b.queue.size() < m_depth &&
        b.queue.back()->timestamp - first.timestamp < kReorderSpan)
        return false;
    *out = b.queue.front().release();
    b.queue.pop_front();
    return true;
}

void CORV_RtpReassembly::clearReorderBuffer(int buffer)
{
    if (valid(buffer))
        m_buffers[buffer].queue.clear();
}

int CORV_RtpReassembly::receivePacket(int buffer, const RTPHeaderData& incoming,
                                      unsigned char* frame, int* size)
{
    if (!valid(buffer))
        return kNoFrame;
    Buffer& b = m_buffers[buffer];
    if (m_reordering && b.hasExpected && incoming.ssrc == b.lastSsrc &&
        incoming.sequence != b.expected) {
        reorderPacket(buffer, incoming);
        CORV_QueuedRtpPacket* taken = nullptr;
        if (!getReorderedPacket(buffer, &taken))
            return kNoFrame;
        // Header() points into this packet's copy, so the packet must live until assemble has
        // returned.
        const std::unique_ptr<CORV_QueuedRtpPacket> owned(taken);
        return assemble(b, owned->Header(), frame, size);
    }
    return assemble(b, incoming, frame, size);
}

int CORV_RtpReassembly::flushPacket(int buffer, unsigned char* frame, int* size)
{
    if (!valid(buffer) || m_buffers[buffer].queue.empty())
        return kNoPacket;
    Buffer& b = m_buffers[buffer];
    const std::unique_ptr<CORV_QueuedRtpPacket> owned(b.queue.front().release());
    b.queue.pop_front();
    return assemble(b, owned->Header(), frame, size);
}

int CORV_RtpReassembly::assemble(Buffer& b, const RTPHeaderData& packet, unsigned char* frame,
                                 int* size)
{
    if (packet.ssrc != b.lastSsrc) {
        b.resynchronise = true;
        b.lastSsrc = packet.ssrc;
        b.queue.clear();
    }
    const uint16_t seq = packet.sequence;
    if (b.resynchronise || !b.hasExpected || seq != b.expected) {
        // A gap spoils the frame being built. The expected number stays as it is while packets are
        // refused here, and the write position returns to 0 with the first one accepted.
        b.resynchronise = true;
        // Only a packet that may start a frame ends the resynchronisation.
        if (packet.payloadType != kAlwaysStartsFrame && (packet.timestamp & 1))
            return kNoFrame;
        b.resynchronise = false;
        b.writePosition = 0;
    }
    b.expected = uint16_t(seq + 1);
    b.hasExpected = true;
    // Summed in 64 bits, as two 32-bit lengths could wrap and pass the capacity check.
    const int64_t end = int64_t(b.writePosition) + packet.payloadLength;
    if (end > *size) {
        // The sequence number has already moved on, yet the following packets are refused until
        // one may start a frame.
        b.resynchronise = true;
        return kFrameTooLarge;
    }
    if (packet.payloadLength > 0) {
        std::memcpy(frame + b.writePosition, packet.payload, packet.payloadLength);
        b.writePosition = uint32_t(end);
    }
    if (packet.marker) {
        *size = int(b.writePosition);
        // *size now holds the frame's length, so the caller must set it back to the capacity
        // before the next call.
        b.writePosition = 0;
        return kFrameComplete;
    }
    return kNoFrame;
}
