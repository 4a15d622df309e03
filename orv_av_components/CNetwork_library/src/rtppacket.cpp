// Parsing of received RTP packets and the random source of SSRCs; the parts
// of the connection that need no socket.

#include "rtpconnection.h"

#include "ORV_ByteOrder.h"

#include <cerrno>
#include <random>
#include <sys/random.h>

using orv::bytes::LoadBE16;
using orv::bytes::LoadBE32;

// An RTP packet (RFC 3550), every field big-endian:
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |V=2|P|X|  CC   |M|     PT      |       sequence number         |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                           timestamp                           |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                             SSRC                              |
//   +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
//   |                 CSRC list (CC x 4 bytes)                      |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   | X: profile (16)               | extension length in words (16)|
//   |                 extension (length x 4 bytes)                  |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                 payload ...                                   |
//   |                               | P: padding ... | pad count (8) |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// Every length is checked against the packet: CSRCs, extension and padding
// must lie inside it.
int RTPConnection::GetRTPData(const unsigned char* packet, unsigned int length, RTPHeaderData& out)
{
    if (!packet || length < kHeaderSize || (packet[0] & 0xC0) != 0x80)
        return -1;
    const unsigned csrcCount = packet[0] & 0x0F;
    const bool hasExtension = packet[0] & 0x10;
    const bool hasPadding = packet[0] & 0x20;

    size_t offset = kHeaderSize + 4u * csrcCount;
    if (offset > length)
        return -1;
    if (hasExtension) {
        // profile (16 bits), word count (16 bits), count x 4 bytes
        if (length - offset < 4)
            return -1;
        const size_t extension = 4 + 4u * LoadBE16(packet + offset + 2);
        if (extension > length - offset)
            return -1;
        offset += extension;
    }
    size_t payloadLength = length - offset;
    if (hasPadding) {
        if (payloadLength == 0)
            return -1;
        const unsigned padding = packet[length - 1];
        if (padding > payloadLength)
            return -1;
        payloadLength -= padding;
    }

    out.payload = const_cast<unsigned char*>(packet + offset);
    out.payloadLength = static_cast<uint32_t>(payloadLength);
    out.ssrc = LoadBE32(packet + 8);
    out.timestamp = LoadBE32(packet + 4);
    out.sequence = LoadBE16(packet + 2);
    out.extendedSequence = out.sequence;
    out.payloadType = packet[1] & 0x7F;
    out.marker = packet[1] >> 7;
    return 0;
}

namespace {

void FillRandom(void* dst, size_t length)
{
    auto* bytes = static_cast<unsigned char*>(dst);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = getrandom(bytes + done, length - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // No getrandom: the standard library's source of the same system entropy.
        std::random_device device;
        for (; done < length; ++done)
            bytes[done] = static_cast<unsigned char>(device());
    }
}

} // namespace

uint32_t CRTPRandom::RandomUInt32()
{
    ++counter_;
    uint32_t value;
    FillRandom(&value, sizeof value);
    return value;
}

uint16_t CRTPRandom::RandomUInt16()
{
    ++counter_;
    uint16_t value;
    FillRandom(&value, sizeof value);
    return value;
}

uint8_t CRTPRandom::RandomByte()
{
    ++counter_;
    uint8_t value;
    FillRandom(&value, sizeof value);
    return value;
}
