#pragma once
// RTP packets and the transport under one RTP session: one UDP socket, or one
// socket stack of the media tunnel. One destination, no RTCP, no CSRCs sent.
// Packets are sent with the fixed 12-byte header (and an extension when one
// is given); the layout is drawn above the parser, GetRTPData (rtppacket.cpp).

#include "rtpbytes.h"
#include "rtpfec.h"
#include "ORV_Wait.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CORV_NetworkSocket;
class CORV_Event;
class IORV_SocketStack;
class IORV_SocketStackFactory;

// One parsed RTP packet; payload points into the caller's receive buffer.
struct RTPHeaderData {
    unsigned char* payload = nullptr;
    uint32_t payloadLength = 0;     // after CSRCs, extension and padding
    uint32_t ssrc = 0;
    uint32_t timestamp = 0;
    uint32_t extendedSequence = 0;  // the parser stores the 16-bit number; the session extends it
    uint16_t sequence = 0;
    uint8_t payloadType = 0;
    uint8_t marker = 0;
};

// One packet held in a reordering buffer, with a copy of its payload.
struct ORV_RTPData {
    virtual ~ORV_RTPData() = default;

    long long arrivalTime = 0;      // engine clock, milliseconds
    orv::rtp::AlignedBytes payload; // empty for an empty payload
    uint32_t payloadLength = 0;
    uint32_t ssrc = 0;
    uint32_t timestamp = 0;
    uint32_t extendedSequence = 0;
    uint16_t sequence = 0;
    uint8_t payloadType = 0;
    uint8_t marker = 0;

    const unsigned char* Payload() const { return payloadLength ? payload.data() : nullptr; }
};

// Random numbers for SSRCs and first sequence numbers, from the system's
// random source (an RTP peer must not be able to predict them).
class CRTPRandom {
public:
    virtual ~CRTPRandom() = default;
    uint32_t RandomUInt32();
    uint16_t RandomUInt16();
    uint8_t RandomByte();

private:
    uint32_t counter_ = 0; // draws so far
};

class RTPConnection {
public:
    static constexpr unsigned kHeaderSize = 12;
    static constexpr int kDefaultMaxPacketSize = 1100;
    static constexpr unsigned kDefaultSocketBufferSize = 565535;

    RTPConnection();
    virtual ~RTPConnection();
    RTPConnection(const RTPConnection&) = delete;
    RTPConnection& operator=(const RTPConnection&) = delete;

    int Create(std::shared_ptr<IORV_SocketStackFactory> factory, int port, const char* localAddress, bool flag,
        int* reserved, bool sender);
    void Destroy();
    void CreateNewSSRC();
    int AddDestination(const char* address, short port);
    int DeleteDestination(const char*, short) { return 0; }

    int SendPacket(const unsigned char* payload, int length, unsigned char payloadType, bool marker,
        unsigned short sequence, unsigned int timestamp);
    int SendPacket(const unsigned char* payload, int length, unsigned char payloadType, bool marker,
        unsigned short sequence, unsigned int timestamp, unsigned short profile, const unsigned char* extension,
        int words);

    // Parses a received packet; 0, or -1 leaving out untouched.
    static int GetRTPData(const unsigned char* packet, unsigned int length, RTPHeaderData& out);
    int ReceivePacket(unsigned char* buffer, unsigned int size, RTPHeaderData& out, long long timeoutMs);
    int RecoverPacket(unsigned char* buffer, unsigned int size, RTPHeaderData& inout);

    int JoinMulticastGroup(const char* group);
    int LeaveMulticastGroup(const char* group);
    void LeaveAllMulticastGroups();
    int SetMulticastTTL(unsigned char ttl);
    int SetToS(int tos);
    int SetMulticastLoop(int loop);
    void SetEnableFEC(unsigned int mode);
    void SetTunnelLoopback(bool on);
    void SetExitEvent(bool set);
    int GetPortBase() const { return static_cast<int>(portBase_); }
    // The port the socket is bound to (an ephemeral one for port base 0); 0
    // without a socket.
    unsigned int GetLocalPort() const;

    void SetMaxPacketSize(int size) { maxPacketSize_ = size; }
    int GetMaxPacketSize() const { return maxPacketSize_; }
    void SetSocketBufferSize(unsigned int bytes) { socketBufferSize_ = bytes; }
    void SetExternalSSRC(unsigned int ssrc) { externalSSRC_ = ssrc; }
    uint32_t GetSSRC() const { return ssrc_; } // host order
    bool GetFECEnabled() const { return fecEnabled_; }
    bool IsTunnelMode() const { return factory_ != nullptr; }
    const std::string& GetLocalAddress() const { return localAddress_; }

private:
    // What a multicast group call returns without touching the socket: 0 in
    // tunnel mode, an error before Create or for a group that is not
    // multicast; nothing when the call goes on.
    std::optional<int> MulticastShortcut(const char* group) const;
    int Transmit(const unsigned char* data, unsigned int length);
    int SendAssembled(unsigned int length, unsigned int timestamp);

    bool sender_ = false;
    bool created_ = false;
    std::atomic<bool> fecEnabled_{false};  // read by other threads
    uint32_t portBase_ = 0;
    int maxPacketSize_ = kDefaultMaxPacketSize;
    uint32_t socketBufferSize_ = kDefaultSocketBufferSize;
    uint32_t externalSSRC_ = 0;
    uint32_t ssrc_ = 0;
    CRTPRandom random_;
    std::unique_ptr<CORV_NetworkSocket> socket_;
    // The destination changes while the sending thread transmits.
    CORV_CriticalSection destinationLock_;
    std::string destinationAddress_;
    uint16_t destinationPort_ = 0;
    std::vector<std::string> groups_;
    std::string localAddress_ = "0.0.0.0";
    RTPFec fec_;
    std::shared_ptr<IORV_SocketStackFactory> factory_;
    std::shared_ptr<IORV_SocketStack> stack_;
    std::shared_ptr<CORV_Event> receiveEvent_;
    unsigned char sendBuffer_[kDefaultMaxPacketSize] = {};
};
