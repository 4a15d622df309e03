#pragma once
// The RTP endpoint of one network sender or receiver: numbers outgoing
// packets and extends incoming 16-bit sequence numbers to 32 bits.

#include "rtpconnection.h"

#include <cstdint>
#include <memory>

// Extension of received sequence numbers, per remote SSRC. Numbers are
// compared as serial numbers: a packet within half the number space behind
// the highest is late (also when it comes from before a wrap), one ahead is
// new and becomes the highest.
class RTPSequenceTracker {
public:
    // Sets extended and returns true; false for a late packet from before the
    // wrap that preceded the first tracked packet, which has no extended
    // number below the first one.
    bool Extend(uint32_t ssrc, uint16_t sequence, uint32_t& extended);
    uint32_t GetHighest() const { return highest_; }

private:
    void Start(uint16_t sequence);

    uint32_t lastSSRC_ = 0; // 0 = none yet
    bool started_ = false;
    uint32_t cycles_ = 0;   // a multiple of 65536
    uint32_t base_ = 0;
    uint32_t highest_ = 0;
};

class alignas(64) RTPSession {
public:
    RTPSession();
    ~RTPSession();
    RTPSession(const RTPSession&) = delete;
    RTPSession& operator=(const RTPSession&) = delete;

    int Create(std::shared_ptr<IORV_SocketStackFactory> factory, int port, const char* localAddress, bool flag,
        int* reserved, bool sender);
    int Destroy();
    int SendPacket(const unsigned char* payload, int length, unsigned char payloadType, bool marker,
        unsigned int timestamp);
    int ReceivePacket(unsigned char* buffer, unsigned int size, RTPHeaderData& out, long long timeoutMs);
    bool RecoverPacket(unsigned char* buffer, unsigned int size, RTPHeaderData& inout);
    unsigned int processPacket(RTPHeaderData& data);

    int SetMaxPacketSize(int size);
    int GetPortBase() const;
    int GetLocalSSRC(unsigned int* ssrc) const;
    int AddDestination(const char* address, int port);
    int DeleteDestination(const char*, int) { return 0; }
    int JoinMulticastGroup(const char* group);
    int LeaveMulticastGroup(const char* group);
    int SetMulticastTTL(unsigned char ttl);
    int SetMulticastLoop(int loop);
    int SetToS(int tos);
    void LeaveAllMulticastGroups() { connection_.LeaveAllMulticastGroups(); }
    void SetEnableFEC(unsigned int mode) { connection_.SetEnableFEC(mode); }
    bool GetFECEnabled() const { return connection_.GetFECEnabled(); }
    void SetExternalSSRC(unsigned int ssrc) { connection_.SetExternalSSRC(ssrc); }
    void SetBufferSize(int bytes) { connection_.SetSocketBufferSize(static_cast<unsigned int>(bytes)); }
    void SetTunnelLoopback(bool on) { connection_.SetTunnelLoopback(on); }
    void SetExitEvent(bool set) { connection_.SetExitEvent(set); }
    bool SupportsMulticasting() const { return true; }
    bool IsCreated() const { return created_; }
    unsigned int GetLocalPort() const { return connection_.GetLocalPort(); }

    // Test hook: the sequence number of the next packet sent.
    void SetNextSequence(uint16_t sequence) { nextSequence_ = sequence; }

private:
    bool created_ = false;
    RTPConnection connection_;
    CRTPRandom random_;
    uint16_t nextSequence_ = 0;
    int maxPacketSize_ = RTPConnection::kDefaultMaxPacketSize;
    RTPSequenceTracker tracking_;
};
