// The UDP transport of the media tunnel, and the address record the tunnel
// uses for destinations and senders.
#pragma once

#include "CNetworkSocket.h"
#include "TunnelPacket.h"

#include <string>

class CORV_TunnelAddress
{
public:
    CORV_TunnelAddress() = default;
    CORV_TunnelAddress(const char* address, unsigned short port) : m_port(port), m_address(address ? address : "") {}

    void SetAddress(const char* address)
    {
        if (address)
            m_address = address;
    }
    std::string GetAddress() const { return m_address; }
    void SetPort(unsigned int port) { m_port = static_cast<unsigned short>(port); }
    unsigned short GetPort() const { return m_port; }
    // "address:port"; an empty address is written as 0.
    std::string ToString() const { return (m_address.empty() ? std::string("0") : m_address) + ":" + std::to_string(m_port); }

    bool operator==(const CORV_TunnelAddress& other) const = default;

private:
    unsigned short m_port = 0;
    std::string m_address;
};

class CORV_TunnelSocket : public CORV_NetworkSocket, public CORV_TunnelCrypto
{
public:
    static constexpr unsigned kBufferSize = 1216;
    static constexpr unsigned kPacketOverhead = orv::tunnel::kDataOverhead;
    static constexpr unsigned kMaxPayload = kBufferSize - kPacketOverhead; // 1146
    static constexpr long long kReceiveWaitMs = 200;

    // Result codes of Send besides the base's.
    static constexpr int kEncryptRefused = -2;
    static constexpr int kSignatureRefused = -3;
    static constexpr int kTooLarge = -5;

    // Throws exc_CORV_TunnelSocket "Creating socket." when the UDP socket
    // cannot be created.
    CORV_TunnelSocket();
    explicit CORV_TunnelSocket(CORV_TunnelCrypto::RandomSource random);
    virtual ~CORV_TunnelSocket();

    void Connect(const CORV_TunnelAddress& peer);
    void JoinMulticastAddress(const char* group, const char* interfaceAddress, bool disableLoop);
    int Send(const unsigned char* data, int len, unsigned short port, bool keepAlive);
    // Waits at most 200 ms for one datagram: the payload length, or 0 when
    // nothing usable arrived.
    int Receive(CORV_TunnelPacket& packet);

    // The destination is written by the tunnel under its send lock, which
    // every Send also holds.
    void SetDestination(const CORV_TunnelAddress& destination) { m_destination = destination; }
    CORV_TunnelAddress GetDestination() const { return m_destination; }
    // Source of the last datagram of at least 22 bytes read while unconnected
    // (receive thread only).
    const CORV_TunnelAddress& GetLastSender() const { return m_lastSender; }
    bool IsConnected() const { return m_connected; }
    const std::string& GetJoinedGroup() const { return m_joinedGroup; }

private:
    void create();

    alignas(64) unsigned char m_sendBuffer[kBufferSize];
    alignas(64) unsigned char m_plainBuffer[kBufferSize];
    alignas(64) unsigned char m_receiveBuffer[kBufferSize];
    CORV_TunnelAddress m_lastSender;
    CORV_TunnelAddress m_destination;
    bool m_connected = false;
    std::string m_joinedGroup;
};
