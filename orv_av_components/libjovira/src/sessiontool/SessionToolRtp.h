// RTP extraction from recordings: the port arithmetic of the channels and
// the per-channel reorder and frame reassembly of the recorded RTP packets
// (parsed by RTPConnection::GetRTPData).
#pragma once

#include "rtpconnection.h"

#include <cstdint>
#include <list>
#include <memory>

// One queued packet with its own 64-byte-aligned copy of the payload (the
// record buffer it came from is reused for the next record).
struct CORV_QueuedRtpPacket {
    CORV_QueuedRtpPacket(const RTPHeaderData& packet, long long arrival);

    // The packet as parsed, its payload pointing into the copy.
    RTPHeaderData Header() const;

    long long arrivalTime;
    orv::rtp::AlignedBytes payload;
    uint32_t payloadLength;
    uint32_t ssrc;
    uint32_t timestamp;
    uint16_t sequence;
    uint8_t payloadType;
    uint8_t marker;
};

class CORV_RtpReassembly {
public:
    // Buffers 0 to 19 are the conference channels 1 to 20; 20 is the screen.
    static constexpr int kBuffers = 21;
    static constexpr int kScreenBuffer = 20;
    static constexpr unsigned kReorderDepth = 40;
    // RTP timestamps of the recorded streams are milliseconds.
    static constexpr uint32_t kReorderSpan = 100;
    static constexpr int kScreenPortOffset = 4;
    static constexpr int kFirstChannelPortOffset = 10;

    enum Result : int {
        kNoPacket = 0,      // nothing was queued (flush only)
        kFrameComplete = 241,
        kFrameTooLarge = 245,
        kNoFrame = 246,
    };

    CORV_RtpReassembly();
    virtual ~CORV_RtpReassembly();

    // Sets every buffer to its initial state.
    void initReassembly();

    int getChannelPort(unsigned channel) const { return m_basePort + 10 * int(channel); }
    // The buffer index of the channel whose port this is; meaningful only
    // for ports at base + 10 or above.
    int getCurrentBufferIndex(unsigned port) const
    {
        return int((port - unsigned(m_basePort)) / 10u - 1u);
    }
    void setBasePort(int basePort) { m_basePort = basePort; }
    // The offset of a recorded port from the base port; false for a value
    // that is no port (only a damaged recording carries one).
    bool portOffset(int32_t port, int& offset) const
    {
        if (port < 0 || port > 65535)
            return false;
        offset = port - m_basePort;
        return true;
    }

    // What a recorded port carries. Channel n (1 to 20) sends from
    // base + 10n to base + 10n + 9, the shared screen from base + 4 and the
    // second screen from base − 4; ports from base + 210 up belong to no
    // channel of the recording.
    enum class PortKind { None, Channel, BeyondChannels, Screen, SecondScreen };
    struct PortRoute {
        PortKind kind = PortKind::None;
        int buffer = -1; // the channel's buffer, or kScreenBuffer for both screens
        int offset = 0;  // from the base port
    };
    PortRoute routeOfPort(int32_t port) const
    {
        int offset = 0;
        if (!portOffset(port, offset))
            return {};
        if (offset == kScreenPortOffset)
            return {PortKind::Screen, kScreenBuffer, offset};
        if (offset == -kScreenPortOffset)
            return {PortKind::SecondScreen, kScreenBuffer, offset};
        if (offset < kFirstChannelPortOffset)
            return {PortKind::None, -1, offset};
        const int buffer = offset / 10 - 1;
        if (buffer >= kScreenBuffer)
            return {PortKind::BeyondChannels, -1, offset};
        return {PortKind::Channel, buffer, offset};
    }

    // Feeds one packet; `*size` is the capacity of `frame` on entry and the
    // frame length when 241 is returned.
    int receivePacket(int buffer, const RTPHeaderData& packet, unsigned char* frame, int* size);
    // At the end of the recording: takes the next queued packet of a buffer
    // without waiting for missing ones and assembles it as receivePacket
    // does; kNoPacket when the queue is empty. Call until kNoPacket.
    int flushPacket(int buffer, unsigned char* frame, int* size);

    void reorderPacket(int buffer, const RTPHeaderData& packet);
    bool getReorderedPacket(int buffer, CORV_QueuedRtpPacket** out);
    void clearReorderBuffer(int buffer);
    size_t queuedPackets(int buffer) const { return m_buffers[buffer].queue.size(); }

    void setReordering(bool on) { m_reordering = on; }

private:
    struct Buffer {
        bool hasExpected = false; // a packet was accepted
        uint16_t expected = 0;
        uint32_t writePosition = 0;
        uint32_t lastSsrc = 0;
        bool resynchronise = true;
        std::list<std::unique_ptr<CORV_QueuedRtpPacket>> queue; // ascending serial order
    };

    int assemble(Buffer& b, const RTPHeaderData& packet, unsigned char* frame, int* size);
    static bool valid(int buffer) { return buffer >= 0 && buffer < kBuffers; }

    Buffer m_buffers[kBuffers];
    bool m_reordering = true;
    unsigned m_depth = kReorderDepth;
    int m_basePort = 60000;
};
