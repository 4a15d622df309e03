/*
 * Carries the tunnel's packets over UDP. Send builds a keep-alive, or lays out port and payload
 * and has them sealed, then transmits to the connected peer or the stored destination. Receive
 * reads one datagram, filters it by its header and lets OpenPacket fill the caller's packet. Both
 * work in member buffers, so two sends, or two receives, must not overlap.
 */
#include "TunnelSocket.h"

#include "ORV_ByteOrder.h"
#include "ORV_Exception.h"

#include <cstring>

using namespace orv::tunnel;

CORV_TunnelSocket::CORV_TunnelSocket()
{
    create();
}

CORV_TunnelSocket::CORV_TunnelSocket(CORV_TunnelCrypto::RandomSource random) : CORV_TunnelCrypto(random)
{
    create();
}

void CORV_TunnelSocket::create()
{
    if (!CreateSocket(false))
        ORV_THROW(exc_CORV_TunnelSocket, "Creating socket.", GetLastError());
}

CORV_TunnelSocket::~CORV_TunnelSocket() = default;

void CORV_TunnelSocket::Connect(const CORV_TunnelAddress& peer)
{
    const std::string address = peer.GetAddress();
    // The wrapper connects its TCP side only, so on this UDP socket the
    // connect fails and datagrams keep going out with SendTo.
    m_connected = CORV_NetworkSocket::Connect(address.c_str(), peer.GetPort()) == kOk;
}

void CORV_TunnelSocket::JoinMulticastAddress(const char* group, const char* interfaceAddress, bool disableLoop)
{
    if (!IsMulticastAddress(group))
        return;
    m_joinedGroup = group;
    JoinMulticastGroup(interfaceAddress, group);
    if (disableLoop && SetMulticastLoop(0) != kOk)
        ORV_THROW(exc_CORV_TunnelSocket, "Disabling multicast loop.", GetLastError());
}

int CORV_TunnelSocket::Send(const unsigned char* data, int len, unsigned short port, bool keepAlive)
{
    // The 70-byte sealed overhead is charged to keep-alives too: 1146 bytes pass (1146 + 70 =
    // 1216), 1147 do not. The sign test must come first, as unsigned(-1) + 70 wraps to 69 and
    // would pass.
    if (len < 0 || unsigned(len) + kPacketOverhead > kBufferSize)
        return kTooLarge;
    unsigned int packetLen = 0;
    if (keepAlive) {
        packetLen = BuildKeepAlive(m_sendBuffer, kBufferSize, GetSourceTag(), data, unsigned(len));
    } else {
        if (unsigned(len) + kPortSize > kBufferSize)
            return kTooLarge;
        orv::bytes::StoreBE16(m_plainBuffer, port);
        if (data && len)
            std::memcpy(m_plainBuffer + kPortSize, data, size_t(len));
        else if (len)
            std::memset(m_plainBuffer + kPortSize, 0, size_t(len));
        // Takes the non-recursive crypto lock itself, so the caller must not hold it.
        const int sealed = SealDataPacket(m_plainBuffer, unsigned(len) + kPortSize, m_sendBuffer, kBufferSize, packetLen);
        if (sealed != 0)
            return sealed == kTooLarge ? kTooLarge : sealed;
    }
    if (m_connected)
        return CORV_NetworkSocket::Send(m_sendBuffer, packetLen);
    const std::string address = m_destination.GetAddress();
    return SendTo(address.c_str(), m_destination.GetPort(), m_sendBuffer, packetLen);
}

int CORV_TunnelSocket::Receive(CORV_TunnelPacket& packet)
{
    int n = 0;
    std::string address;
    unsigned short port = 0;
    if (m_connected)
        n = CORV_NetworkSocket::Receive(m_receiveBuffer, kBufferSize, kReceiveWaitMs);
    else
        n = ReceiveFrom(address, port, m_receiveBuffer, kBufferSize, kReceiveWaitMs);
    // A failed or empty read is no packet; on a connectionless socket it is
    // no reason to end the tunnel either (an empty datagram from anyone would
    // otherwise stop it).
    if (n < int(kPlainHeaderSize))
        return 0;
    // Stored before the header checks, so the sender changes even when this call returns 0.
    if (!m_connected) {
        m_lastSender.SetAddress(address.c_str());
        m_lastSender.SetPort(port);
    }
    if (m_receiveBuffer[0] != kVersion || m_receiveBuffer[kOffType] > kTypeKeepAlive)
        return 0;
    // A joined group can loop our own datagrams back; they carry our source tag. Without a group
    // the tag is not compared here.
    if (!m_joinedGroup.empty() && orv::bytes::LoadLE64(m_receiveBuffer + kOffTag) == GetSourceTag())
        return 0;
    // A dropped packet, a timeout and an empty payload all give the caller 0.
    const int payload = OpenPacket(m_receiveBuffer, unsigned(n), packet);
    return payload < 0 ? 0 : payload;
}
