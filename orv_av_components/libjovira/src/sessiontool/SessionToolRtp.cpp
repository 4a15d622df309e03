#include "SessionToolRtp.h"

#include "ORV_Wait.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                           timestamp                           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                             SSRC                              |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |                   CSRC list (CC × 4 bytes)                    |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// | extension: profile (16) | length in words (16) | body ...     |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
constexpr int kFixedHeaderSize = 12;
constexpr int kExtensionHeaderSize = 4;
constexpr uint8_t kPaddingBit = 0x20;
constexpr uint8_t kExtensionBit = 0x10;

uint32_t loadBE32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t loadBE16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }

// Payload types that may start a frame at an odd timestamp: Speex audio.
constexpr uint8_t kAlwaysStartsFrame = 112;

} // namespace

int GetRTPData(const unsigned char* packet, int length, RTPHeaderData& out)
{
    if (!packet || length < kFixedHeaderSize || (packet[0] >> 6) != 2)
        return -1;
    int offset = kFixedHeaderSize + 4 * (packet[0] & 0x0f);
    if (offset > length)
        return -1;
    if (packet[0] & kExtensionBit) {
        if (length - offset < kExtensionHeaderSize)
            return -1;
        const int words = loadBE16(packet + offset + 2);
        offset += kExtensionHeaderSize + 4 * words;
        if (offset > length)
            return -1;
    }
    int payloadLength = length - offset;
    if (packet[0] & kPaddingBit) {
        if (payloadLength == 0)
            return -1;
        payloadLength -= packet[length - 1];
        if (payloadLength < 0)
            return -1;
    }
    out.payload = packet + offset;
    out.length = payloadLength;
    out.timestamp = loadBE32(packet + 4);
    out.ssrc = loadBE32(packet + 8);
    out.sequence = loadBE16(packet + 2);
    out.sequence16 = uint16_t(out.sequence);
    out.payloadType = packet[1] & 0x7f;
    out.marker = packet[1] >> 7;
    return 0;
}

ORV_RTPData::ORV_RTPData(const RTPHeaderData& packet, long long arrival)
    : arrivalTime(arrival),
      length(uint32_t(packet.length > 0 ? packet.length : 0)),
      ssrc(packet.ssrc),
      timestamp(packet.timestamp),
      sequence(packet.sequence),
      sequence16(packet.sequence16),
      payloadType(packet.payloadType),
      marker(packet.marker)
{
    const size_t rounded = (size_t(length) + 63) / 64 * 64;
    payload = static_cast<unsigned char*>(std::aligned_alloc(64, rounded ? rounded : 64));
    if (!payload)
        throw std::bad_alloc();
    if (length)
        std::memcpy(payload, packet.payload, length);
}

ORV_RTPData::~ORV_RTPData() { std::free(payload); }

RTPHeaderData ORV_RTPData::Header() const
{
    RTPHeaderData h;
    h.payload = payload;
    h.length = int(length);
    h.ssrc = ssrc;
    h.timestamp = timestamp;
    h.sequence = sequence;
    h.sequence16 = sequence16;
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
    const uint16_t seq = uint16_t(packet.sequence);
    // Late: up to 39 numbers before the expected one, across the wrap too.
    const uint16_t behind = uint16_t(b.expected - seq);
    if (b.hasExpected && behind > 0 && behind < kReorderDepth)
        return;
    auto element = std::make_unique<ORV_RTPData>(packet, CORV_Time::GetTimestamp());
    auto it = b.queue.begin();
    while (it != b.queue.end() && !ORV_SequenceAfter(uint16_t((*it)->sequence), seq))
        ++it;
    b.queue.insert(it, std::move(element));
}

bool CORV_RtpReassembly::getReorderedPacket(int buffer, ORV_RTPData** out)
{
    Buffer& b = m_buffers[buffer];
    if (b.queue.empty())
        return false;
    const ORV_RTPData& first = *b.queue.front();
    if (uint16_t(first.sequence) != b.expected && b.queue.size() < m_depth &&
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
        uint16_t(incoming.sequence) != b.expected) {
        reorderPacket(buffer, incoming);
        ORV_RTPData* taken = nullptr;
        if (!getReorderedPacket(buffer, &taken))
            return kNoFrame;
        const std::unique_ptr<ORV_RTPData> owned(taken);
        return assemble(b, owned->Header(), frame, size);
    }
    return assemble(b, incoming, frame, size);
}

int CORV_RtpReassembly::flushPacket(int buffer, unsigned char* frame, int* size)
{
    if (!valid(buffer) || m_buffers[buffer].queue.empty())
        return kNoPacket;
    Buffer& b = m_buffers[buffer];
    const std::unique_ptr<ORV_RTPData> owned(b.queue.front().release());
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
    const uint16_t seq = uint16_t(packet.sequence);
    if (b.resynchronise || !b.hasExpected || seq != b.expected) {
        b.resynchronise = true;
        // Only a packet that may start a frame ends the resynchronisation.
        if (packet.payloadType != kAlwaysStartsFrame && (packet.timestamp & 1))
            return kNoFrame;
        b.resynchronise = false;
        b.writePosition = 0;
    }
    b.expected = uint16_t(seq + 1);
    b.hasExpected = true;
    const int64_t end = int64_t(b.writePosition) + (packet.length > 0 ? packet.length : 0);
    if (end > *size) {
        b.resynchronise = true;
        return kFrameTooLarge;
    }
    if (packet.length > 0) {
        std::memcpy(frame + b.writePosition, packet.payload, size_t(packet.length));
        b.writePosition = uint32_t(end);
    }
    if (packet.marker) {
        *size = int(b.writePosition);
        b.writePosition = 0;
        return kFrameComplete;
    }
    return kNoFrame;
}
