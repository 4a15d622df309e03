#pragma once
// XOR forward error correction of RTP media packets.
//
// A parity packet protects two consecutive media packets of one SSRC. Payload
// type 96 sends disjoint pairs (1, 2, P(1,2), 3, 4, P(3,4), ...); payload type
// 97 overlapping ones (1, P(1,2), 2, P(2,3), 3, ...). The sending state lives
// within one frame; the receiving lists (at most 5 parity entries and 4 media
// packet copies, across all SSRCs) live for the whole session.

#include "rtpbytes.h"

#include <cstdint>
#include <vector>

// Bit string: the unit that is XORed, zero-filled up to its capacity.
//
//   byte 0   padding bit (0x20); from a parity packet also bit 0 of its byte 16 in 0x10
//   byte 1   marker and payload type
//   2-3      payload length (big-endian)
//   4-7      timestamp as on the wire
//   8-       payload
struct ORV_FEC_BitString {
    orv::rtp::AlignedBytes bits;
    uint32_t length = 0;      // XOR length in bytes
    uint32_t ssrc = 0;
    uint32_t base = 0;        // base sequence number
    uint32_t payloadType = 0; // 96 or 97 on the receiving side, 0 on the sending side
    uint32_t protectedFlags[4] = {}; // one per packet base + 0 .. base + 3
};

struct ORV_FEC_PacketCopy {
    orv::rtp::AlignedBytes data; // the whole RTP packet
    uint32_t length = 0;
    uint32_t ssrc = 0;
    uint16_t sequence = 0;
};

class RTPFec {
public:
    // Parity packet on the wire: an RTP header, then
    //   12-13 base sequence number      14-15 length recovery
    //   16    payload types XOR, << 1   17    0
    //   18-19 protection mask (little-endian, bit k = base + k)
    //   20-23 timestamp recovery        24-   payload XOR
    static constexpr unsigned kParityHeaderSize = 24;
    static constexpr unsigned kMaxPacketSize = 1100;
    static constexpr unsigned kMaxEntries = 5;
    static constexpr unsigned kMaxCopies = 4;

    RTPFec();
    virtual ~RTPFec();
    RTPFec(const RTPFec&) = delete;
    RTPFec& operator=(const RTPFec&) = delete;

    // Sending. Hands out in *out the next packet to send: 1 = call again with
    // the same packet for one more, 2 = done, negative = error (the sending
    // state is then reset). The timestamp is not used.
    int GetFECPacket(unsigned char* packet, unsigned int length, unsigned char** out, unsigned int& outLength,
        unsigned int timestamp);
    int getSheme0Packet(unsigned char* packet, unsigned int length, unsigned char** out, unsigned int& outLength);
    int getSheme1Packet(unsigned char* packet, unsigned int length, unsigned char** out, unsigned int& outLength);
    int createFECBitstring(const unsigned char* packet, int length);
    int createFECPacket(const ORV_FEC_BitString& first, const ORV_FEC_BitString& second);

    // Builds the bit string of a media or parity packet into out (zero-filled
    // up to capacity).
    int getBitstring(const unsigned char* packet, int length, orv::rtp::AlignedBytes& out, unsigned int capacity);

    // Receiving: every packet. 1 = parity packet kept, 0 = media packet kept.
    int AnalyzeRTPPacket(const unsigned char* packet, unsigned int length);
    // Rebuilds the lost packet of a pair that holds sequence; its length, or -14.
    int RecoverRTPPacket(unsigned int ssrc, unsigned short sequence, unsigned char* buffer, unsigned int size);

    void reset();

    void SetPayloadType(unsigned char type) { payloadType_ = type; }
    unsigned char GetPayloadType() const { return payloadType_; }
    size_t EntryCount() const { return entries_.size(); }
    size_t CopyCount() const { return copies_.size(); }

private:
    ORV_FEC_BitString& NewEntry();
    ORV_FEC_PacketCopy& NewCopy();
    void DropEntry(size_t index);
    void DropCopy(size_t index);
    orv::rtp::AlignedBytes TakeSpare();

    uint32_t protectedLength_ = 0;
    orv::rtp::AlignedBytes accumulator_;
    uint32_t accumulatorCapacity_ = 0;
    unsigned char payloadType_ = 0;
    uint16_t base_ = 0;
    uint16_t paritySequence_ = 0;
    uint32_t ssrc_ = 0;
    unsigned char reserved_ = 0;
    uint16_t protectionFlags_ = 0;
    unsigned char parity_[kMaxPacketSize] = {};
    uint32_t pendingLength_ = 0;
    std::vector<ORV_FEC_BitString> entries_;
    std::vector<ORV_FEC_PacketCopy> copies_;
    // Areas of dropped entries and copies, reused so that the steady state
    // allocates nothing.
    std::vector<orv::rtp::AlignedBytes> spare_;
    orv::rtp::AlignedBytes recoverScratch_;
};
