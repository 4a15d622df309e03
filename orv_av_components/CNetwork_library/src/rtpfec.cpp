/*
 * Protects RTP packets in pairs with XOR parity packets and rebuilds one lost packet of a pair
 * from the other and the parity. The sender calls GetFECPacket repeatedly for each media packet
 * until it no longer returns 1. The receiver passes each packet to AnalyzeRTPPacket, which keeps
 * parity as bit strings in entries_ and media in copies_, and then asks RecoverRTPPacket for a
 * missing one. Both directions use these same two vectors and recycle their byte areas through
 * spare_. getBitstring gives media and parity packets one common layout, which is what makes them
 * XORable.
 */
#include "rtpfec.h"

#include "ORV_ByteOrder.h"

#include <chrono>

using orv::rtp::AlignedBytes;
using orv::bytes::LoadBE16;
using orv::bytes::LoadBE32;
using orv::bytes::LoadLE16;
using orv::bytes::StoreBE16;
using orv::bytes::StoreBE32;
using orv::bytes::StoreLE16;

namespace {

constexpr unsigned kRtpHeaderSize = 12;
// RTPConnection looks only at the sign of these codes, or for the value 1, and does not pass them
// on.
constexpr int kErrArgument = -1;
constexpr int kErrTooLarge = -11;
constexpr int kErrNothing = -14;
constexpr int kErrNull = -19;
constexpr int kErrUnsupported = -200;
constexpr int kErrCapacity = -201;

// Matches payload types 96 to 99 whatever the marker bit; AnalyzeRTPPacket then turns 98 and 99
// away.
bool IsParityCandidate(const unsigned char* packet) { return (packet[1] & 0x7C) == 0x60; }
bool IsParityType(unsigned type) { return type == 96 || type == 97; }

// dst ^= src over length bytes, a multiple of 8 (both areas hold at least that).
void XorWords(unsigned char* dst, const unsigned char* src, size_t length)
{
    for (size_t i = 0; i < length; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, dst + i, 8);
        std::memcpy(&b, src + i, 8);
        a ^= b;
        std::memcpy(dst + i, &a, 8);
    }
}

uint32_t NowMilliseconds()
{
    using namespace std::chrono;
    // Cut to 32 bits, so the value wraps after about 49.7 days.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

RTPFec::RTPFec()
{
    // Room for the usual maximum plus the records added before old ones are dropped, so that the
    // vectors need not reallocate while packets flow.
    entries_.reserve(kMaxEntries + 1);
    copies_.reserve(kMaxCopies + 2);
    spare_.reserve(kMaxEntries + kMaxCopies + 4);
}

RTPFec::~RTPFec() = default;

// A recycled area still holds old bytes and may be too small, and an empty one comes back when
// none is spare. Users therefore call Reserve and then overwrite it.
AlignedBytes RTPFec::TakeSpare()
{
    if (spare_.empty())
        return {};
    AlignedBytes area = std::move(spare_.back());
    spare_.pop_back();
    return area;
}

// The reference is valid only until entries_ next grows or loses an element.
ORV_FEC_BitString& RTPFec::NewEntry()
{
    entries_.emplace_back();
    entries_.back().bits = TakeSpare();
    return entries_.back();
}

ORV_FEC_PacketCopy& RTPFec::NewCopy()
{
    copies_.emplace_back();
    copies_.back().data = TakeSpare();
    return copies_.back();
}

void RTPFec::DropEntry(size_t index)
{
    spare_.push_back(std::move(entries_[index].bits));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

void RTPFec::DropCopy(size_t index)
{
    spare_.push_back(std::move(copies_[index].data));
    copies_.erase(copies_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Fills out with the protected fields: padding bit in byte 0, marker and payload type in byte 1,
// payload length in 2 and 3, timestamp in 4 to 7, payload from 8. Sequence and SSRC are left out,
// because recovery knows them otherwise. A media packet thus needs 4 bytes less than its length, a
// parity packet 16 less; more than capacity is refused.
int RTPFec::getBitstring(const unsigned char* packet, int length, AlignedBytes& out, unsigned int capacity)
{
    if (!packet || length < static_cast<int>(kRtpHeaderSize))
        return kErrArgument;
    if ((packet[0] & 0x10) || (packet[0] & 0x0F))
        return kErrUnsupported; // header extension or CSRCs: not protected
    const unsigned len = static_cast<unsigned>(length);
    const bool parity = IsParityCandidate(packet);
    if (parity) {
        if (len < kParityHeaderSize)
            return kErrArgument;
        if (capacity < len - 16)
            return kErrCapacity;
    } else if (capacity < len - 4) {
        return kErrCapacity;
    }
    if (!out.Reserve(capacity))
        return kErrArgument;
    unsigned char* bits = out.data();
    // Clears the whole area, not just capacity: it may be recycled, and the shorter packet of a
    // pair must count as zeros past its end.
    std::memset(bits, 0, out.capacity());
    if (parity) {
        // A parity packet carries the XORed extension bit in bit 0 of byte 16 and the payload type
        // in the seven bits above; both return to their header positions.
        bits[0] = static_cast<unsigned char>((packet[0] & 0x20) | ((packet[16] & 0x01) << 4));
        bits[1] = static_cast<unsigned char>((packet[1] & 0x80) | (packet[16] >> 1));
        std::memcpy(bits + 2, packet + 14, 2);
        std::memcpy(bits + 4, packet + 20, 4);
        std::memcpy(bits + 8, packet + kParityHeaderSize, len - kParityHeaderSize);
    } else {
        bits[0] = packet[0] & 0x20;
        bits[1] = packet[1];
        StoreBE16(bits + 2, static_cast<uint16_t>(len - kRtpHeaderSize));
        std::memcpy(bits + 4, packet + 4, 4);
        std::memcpy(bits + 8, packet + kRtpHeaderSize, len - kRtpHeaderSize);
    }
    return 0;
}

int RTPFec::createFECBitstring(const unsigned char* packet, int length)
{
    if (!packet || length < static_cast<int>(kRtpHeaderSize))
        return kErrArgument;
    const uint16_t sequence = LoadBE16(packet + 2);
    // The first packet of a pair sets the base sequence and the protected length. Its size less 4
    // is rounded up to a multiple of 8 for XorWords: 173 bytes give 169, then 176. The capacity
    // never shrinks, and a second packet that exceeds it fails in getBitstring.
    if (copies_.empty()) {
        base_ = sequence;
        protectedLength_ = static_cast<uint32_t>(length) - 4;
        const uint32_t needed = (static_cast<uint32_t>(length) + 3) & ~7u;
        if (needed > accumulatorCapacity_) {
            if (!accumulator_.Reserve(needed))
                return kErrArgument;
            accumulatorCapacity_ = needed;
        }
    }
    ssrc_ = LoadBE32(packet + 8);

    // The distance is taken modulo 2^16 so that a pair across the sequence
    // wrap (65535, 0) is protected like any other.
    const uint16_t distance = static_cast<uint16_t>(sequence - base_);
    // The protection mask has four bits, so a packet may lie at most 3 after the base. One that
    // lies behind fails too: 99 after 100 gives 65535.
    if (distance > 3)
        return kErrUnsupported;

    ORV_FEC_BitString& entry = NewEntry();
    const int rc = getBitstring(packet, length, entry.bits, accumulatorCapacity_);
    if (rc != 0) {
        DropEntry(entries_.size() - 1);
        return rc;
    }
    entry.length = protectedLength_;
    entry.ssrc = ssrc_;
    entry.base = base_;
    entry.protectedFlags[distance] = 1;

    ORV_FEC_PacketCopy& copy = NewCopy();
    // Entries and copies are added in step, so a failure here takes the entry back as well.
    if (!copy.data.Reserve(static_cast<size_t>(length))) {
        DropCopy(copies_.size() - 1);
        DropEntry(entries_.size() - 1);
        return kErrArgument;
    }
    std::memcpy(copy.data.data(), packet, static_cast<size_t>(length));
    copy.length = static_cast<uint32_t>(length);
    copy.ssrc = ssrc_;
    copy.sequence = sequence;
    return 0;
}

int RTPFec::createFECPacket(const ORV_FEC_BitString& first, const ORV_FEC_BitString& second)
{
    if (!accumulator_.data() || accumulatorCapacity_ == 0)
        return kErrArgument;
    // Bit k of the mask stands for sequence base + k. The first packet is the base itself;
    // consecutive packets give mask 3.
    protectionFlags_ |= 1;
    for (unsigned k = 1; k < 4; ++k) {
        if (second.protectedFlags[k])
            protectionFlags_ |= static_cast<uint16_t>(1u << k);
    }
    unsigned char* acc = accumulator_.data();
    // Both bit strings were reserved for at least accumulatorCapacity_ bytes and zeroed past their
    // data, so XORing the full capacity is valid for packets of unequal length.
    std::memcpy(acc, first.bits.data(), accumulatorCapacity_);
    XorWords(acc, second.bits.data(), accumulatorCapacity_);

    // Parity packets count in a sequence of their own, which reset leaves running.
    ++paritySequence_;
    parity_[0] = static_cast<unsigned char>(0x80 | (acc[0] & 0x20));
    parity_[1] = static_cast<unsigned char>((acc[1] & 0x80) | (payloadType_ & 0x7F));
    StoreBE16(parity_ + 2, paritySequence_);
    // The parity packet's own timestamp comes from the clock; the pair's timestamps travel XORed
    // at byte 20.
    StoreBE32(parity_ + 4, NowMilliseconds());
    StoreBE32(parity_ + 8, ssrc_);
    StoreBE16(parity_ + 12, base_);
    std::memcpy(parity_ + 14, acc + 2, 2);
    parity_[16] = static_cast<unsigned char>(acc[1] << 1);
    parity_[17] = reserved_;
    // Little-endian, unlike the other header fields; AnalyzeRTPPacket reads it the same way.
    StoreLE16(parity_ + 18, protectionFlags_);
    std::memcpy(parity_ + 20, acc + 4, 4);

    // A first packet of 172 bytes has 168 protected bytes and gives a parity packet of 184. The
    // size is checked before the payload is copied into parity_.
    const uint32_t length = protectedLength_ + 16;
    if (length > kMaxPacketSize) {
        reset();
        return kErrTooLarge;
    }
    std::memcpy(parity_ + kParityHeaderSize, acc + 8, protectedLength_ - 8);
    pendingLength_ = length;
    return 0;
}

int RTPFec::GetFECPacket(unsigned char* packet, unsigned int length, unsigned char** out, unsigned int& outLength,
    unsigned int /*timestamp*/)
{
    outLength = 0;
    if (!packet || !out)
        return kErrNull;
    if (payloadType_ == 96)
        return getSheme0Packet(packet, length, out, outLength);
    if (payloadType_ == 97)
        return getSheme1Packet(packet, length, out, outLength);
    return kErrUnsupported;
}

// Sends packet 1, packet 2, then their parity, and starts afresh with packet 3. The second packet
// returns 1, which makes the caller call again with the same arguments to fetch the parity.
int RTPFec::getSheme0Packet(unsigned char* packet, unsigned int length, unsigned char** out, unsigned int& outLength)
{
    outLength = 0;
    if (copies_.size() == 2) {
        if (pendingLength_) {
            *out = parity_;
            outLength = pendingLength_;
        }
        // reset leaves the bytes of parity_ alone, so the pointer just handed out stays good.
        reset();
        return 2;
    }
    int rc = createFECBitstring(packet, static_cast<int>(length));
    if (rc != 0) {
        reset();
        return rc;
    }
    if (copies_.size() == 2) {
        rc = createFECPacket(entries_[0], entries_[1]);
        if (rc != 0) {
            reset();
            return rc;
        }
        *out = packet;
        outLength = length;
        return 1;
    }
    *out = packet;
    outLength = length;
    return 2;
}

// Sends packet 1, parity of 1 and 2, packet 2, parity of 2 and 3, packet 3 and so on. From the
// second packet on, each call pair sends the parity first and the media packet from its stored
// copy second.
int RTPFec::getSheme1Packet(unsigned char* packet, unsigned int length, unsigned char** out, unsigned int& outLength)
{
    outLength = 0;
    if (copies_.size() < 2) {
        int rc = createFECBitstring(packet, static_cast<int>(length));
        if (rc != 0) {
            reset();
            return rc;
        }
        if (copies_.size() == 1) {
            *out = packet;
            outLength = length;
            return 2;
        }
        rc = createFECPacket(entries_[0], entries_[1]);
        if (rc != 0) {
            reset();
            return rc;
        }
        *out = parity_;
        outLength = pendingLength_;
        return 1;
    }
    if (pendingLength_ == 0)
        return 2;
    // The parity packet went out: send the pair's second packet, which then
    // opens the next pair.
    DropEntry(0);
    // Has to precede taking the reference, since erasing the first copy moves the second one into
    // its place. The pointer handed out lives in that copy, so it must be sent before the next
    // call.
    DropCopy(0);
    ORV_FEC_PacketCopy& kept = copies_.front();
    *out = kept.data.data();
    outLength = kept.length;
    base_ = kept.sequence;
    // The next parity packet is as long as its pair's first packet, this one.
    protectedLength_ = kept.length - 4;
    entries_.front().base = kept.sequence;
    entries_.front().length = protectedLength_;
    entries_.front().protectedFlags[0] = 1;
    pendingLength_ = 0;
    return 2;
}

int RTPFec::AnalyzeRTPPacket(const unsigned char* packet, unsigned int length)
{
    if (!packet || length < kRtpHeaderSize || (packet[0] & 0xC0) != 0x80)
        return kErrNothing;
    if (IsParityCandidate(packet)) {
        // Of the types 96 to 99, those with bit 1 set, 98 and 99, are refused; no copy is kept, so
        // they cannot help recovery.
        if ((packet[1] & 0x62) != 0x60)
            return kErrUnsupported;
        if (length < kParityHeaderSize)
            return kErrCapacity;
        // The oldest parity is given up first, as are the oldest copies below.
        while (entries_.size() >= kMaxEntries)
            DropEntry(0);
        ORV_FEC_BitString& entry = NewEntry();
        if (getBitstring(packet, static_cast<int>(length), entry.bits, length - 16) != 0) {
            DropEntry(entries_.size() - 1);
            return kErrUnsupported;
        }
        // Rounds length - 16 up to a multiple of 8, as XorWords needs: 184 gives 168, 185 gives
        // 176. The area's size is a multiple of 64, so the rounding stays inside it.
        entry.length = (length - 9) & ~7u;
        entry.ssrc = LoadBE32(packet + 8);
        entry.base = LoadBE16(packet + 12);
        entry.payloadType = packet[1] & 0x7F;
        const uint16_t mask = LoadLE16(packet + 18);
        for (unsigned k = 0; k < 4; ++k)
            entry.protectedFlags[k] = (mask >> k) & 1u;
        return 1;
    }
    ORV_FEC_PacketCopy& copy = NewCopy();
    if (!copy.data.Reserve(length)) {
        DropCopy(copies_.size() - 1);
        return kErrArgument;
    }
    std::memcpy(copy.data.data(), packet, length);
    copy.length = length;
    copy.ssrc = LoadBE32(packet + 8);
    copy.sequence = LoadBE16(packet + 2);
    while (copies_.size() > kMaxCopies)
        DropCopy(0);
    return 0;
}

// Rebuilds the packet that is absent from the pair containing sequence, which may be either
// member. With base 100, mask 3 and only 101 held, asking for 100 or for 101 yields 100. Returns
// the packet's full length, or kErrNothing.
int RTPFec::RecoverRTPPacket(unsigned int ssrc, unsigned short sequence, unsigned char* buffer, unsigned int size)
{
    if (entries_.empty() || !buffer)
        return kErrNothing;

    auto findCopy = [&](uint16_t seq) -> const ORV_FEC_PacketCopy* {
        for (const ORV_FEC_PacketCopy& c : copies_) {
            if (c.ssrc == ssrc && c.sequence == seq)
                return &c;
        }
        return nullptr;
    };

    size_t chosen = entries_.size();
    const ORV_FEC_PacketCopy* held = nullptr;
    uint16_t missing = 0;
    for (size_t i = 0; i < entries_.size() && chosen == entries_.size(); ++i) {
        const ORV_FEC_BitString& e = entries_[i];
        if (e.ssrc != ssrc || !IsParityType(e.payloadType))
            continue;
        uint16_t members[4];
        unsigned count = 0;
        for (unsigned k = 0; k < 4; ++k) {
            // The cast wraps, so base 65535 pairs with 0.
            if (e.protectedFlags[k])
                members[count++] = static_cast<uint16_t>(e.base + k);
        }
        if (count != 2 || (sequence != members[0] && sequence != members[1]))
            continue;
        const ORV_FEC_PacketCopy* a = findCopy(members[0]);
        const ORV_FEC_PacketCopy* b = findCopy(members[1]);
        // With both packets present nothing is missing, and with neither the XOR cannot be undone.
        if ((a != nullptr) == (b != nullptr))
            continue;
        chosen = i;
        held = a ? a : b;
        missing = a ? members[1] : members[0];
    }
    if (chosen == entries_.size())
        return kErrNothing;

    const ORV_FEC_BitString& entry = entries_[chosen];
    // Fails when the held packet is longer than the parity covers, or has an extension or CSRCs.
    if (getBitstring(held->data.data(), static_cast<int>(held->length), recoverScratch_, entry.length) != 0)
        return kErrNothing;
    unsigned char* x = recoverScratch_.data();
    // The parity holds A xor B, so XORing the held packet in leaves the other one.
    XorWords(x, entry.bits.data(), entry.length);

    // The length comes from the peer: it must lie within the XOR that the
    // parity packet really carried, and within the caller's buffer.
    const uint32_t payloadLength = LoadBE16(x + 2);
    // With 168 protected bytes the payload may have up to 160, because the first 8 hold the header
    // fields.
    if (payloadLength + 8 > entry.length || payloadLength + kRtpHeaderSize > size)
        return kErrNothing;

    // The version is not part of the bit string and is put back here; the sequence comes from the
    // mask and the SSRC from the caller.
    buffer[0] = static_cast<unsigned char>(0x80 | (x[0] & 0x3F));
    buffer[1] = x[1];
    StoreBE16(buffer + 2, missing);
    std::memcpy(buffer + 4, x + 4, 4);
    StoreBE32(buffer + 8, ssrc);
    std::memcpy(buffer + kRtpHeaderSize, x + 8, payloadLength);
    const uint32_t total = payloadLength + kRtpHeaderSize;

    if (entry.payloadType == 97 && !findCopy(missing)) {
        // Keep the rebuilt packet so that it can serve the next pair.
        size_t at = copies_.size();
        // Inserted before the first later packet of the same stream, so the copies stay in
        // sequence order and eviction from the front still meets the older one first.
        for (size_t i = 0; i < copies_.size(); ++i) {
            if (copies_[i].ssrc == ssrc && orv::rtp::SequenceAfter(copies_[i].sequence, missing)) {
                at = i;
                break;
            }
        }
        ORV_FEC_PacketCopy copy;
        copy.data = TakeSpare();
        if (copy.data.Reserve(total)) {
            std::memcpy(copy.data.data(), buffer, total);
            copy.length = total;
            copy.ssrc = ssrc;
            copy.sequence = missing;
            // May exceed kMaxCopies for a moment; the next media packet analyzed trims the
            // surplus.
            copies_.insert(copies_.begin() + static_cast<std::ptrdiff_t>(at), std::move(copy));
        }
    }
    // Comes last because entry refers into entries_. The parity is used up once its packet is
    // rebuilt.
    DropEntry(chosen);
    return static_cast<int>(total);
}

// Drops the pair or history in progress but keeps the byte areas, the payload type, the
// accumulator and the parity sequence.
void RTPFec::reset()
{
    while (!entries_.empty())
        DropEntry(entries_.size() - 1);
    while (!copies_.empty())
        DropCopy(copies_.size() - 1);
    protectedLength_ = 0;
    pendingLength_ = 0;
    ssrc_ = 0;
    base_ = 0;
    reserved_ = 0;
    protectionFlags_ = 0;
}
