// The TCP tunnel's stream framing, receive side: the byte stream a relay (or
// the proxy before it) sends is cut into frames, each a tunnel packet behind
// its length.
//
//   offset 0      2                  2 + L
//          +------+------------------+------
//          |  L   | tunnel packet    | next frame ...
//          +------+------------------+------
//   L: 2 bytes, unsigned little-endian
//
// Frames whose packet is longer than kMaxPacket are taken off and their
// bytes thrown away as they arrive; they are counted. The reader holds at
// most kCapacity bytes. It has no lock: its owner guards it.
#pragma once

#include <atomic>
#include <cstddef>

class CORV_TunnelFrameReader
{
public:
    static constexpr unsigned kCapacity = 11520;
    static constexpr unsigned kMaxPacket = 1216;

    // Where the next received bytes go, and how many fit.
    unsigned char* Room() { return m_buffer + m_held; }
    unsigned RoomSize() const { return kCapacity - m_held; }
    bool Full() const { return m_held == kCapacity; }
    unsigned Held() const { return m_held; }
    // n bytes were written at Room(): the held count after dropping what
    // belongs to a skipped frame.
    unsigned Commit(unsigned n);
    // Copies up to RoomSize() bytes in; the number copied.
    unsigned Append(const unsigned char* data, size_t n);
    // Takes the next whole frame off and copies its packet (at most
    // kMaxPacket bytes) to packet; false when no whole frame is held.
    bool Next(unsigned char* packet, unsigned& len);
    void Clear();

    // Frames skipped because their packet was longer than kMaxPacket.
    unsigned long long GetOversizedFrames() const { return m_oversized.load(); }

private:
    void drop(unsigned n);

    unsigned char m_buffer[kCapacity];
    unsigned m_held = 0;
    // Bytes of an oversized frame still to be thrown away as they arrive.
    unsigned long m_skip = 0;
    std::atomic<unsigned long long> m_oversized{0};
};
