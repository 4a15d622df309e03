/*
 * Checks the tunnel socket's wire format and its receive filter with real UDP datagrams on
 * loopback. Sockets under test exchange packets with each other and with a plain UDP peer, which
 * sees the raw bytes and can send malformed ones. Every bind asks for port 0, so the system picks
 * a free port and the tests read it back before addressing anything to it. Within a test the steps
 * share one socket, so the order matters: setting the keys or joining a group changes what later
 * calls return.
 */
#include "TunnelSocket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

const unsigned char kKey[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
const unsigned char kSalt[14] = {1, 1, 2, 3, 5, 8, 13, 21};

// A plain UDP socket bound on loopback, standing for the peer.
struct Peer
{
    CORV_NetworkSocket socket;
    unsigned port = 0;
    Peer()
    {
        socket.CreateSocket(false);
        socket.Bind("127.0.0.1", 0);
        std::string address;
        socket.GetSocketIpPort(address, port);
    }
    // Gives the raw result of ReceiveFrom and trims the buffer to the bytes received. The 2048
    // bytes leave room for the largest datagram expected here, 1216 bytes. The tests take 0 to
    // mean that nothing came within the wait.
    int Read(std::vector<unsigned char>& out, long long ms = 1000)
    {
        out.assign(2048, 0);
        std::string from;
        unsigned short fromPort = 0;
        const int n = socket.ReceiveFrom(from, fromPort, out.data(), unsigned(out.size()), ms);
        out.resize(n > 0 ? size_t(n) : 0);
        return n;
    }
};

unsigned BoundPort(CORV_TunnelSocket& s)
{
    std::string address;
    unsigned port = 0;
    s.GetSocketIpPort(address, port);
    return port;
}

} // namespace

TEST(TunnelAddress, TextForm)
{
    EXPECT_EQ(CORV_TunnelAddress(nullptr, 5004).ToString(), "0:5004");
    EXPECT_EQ(CORV_TunnelAddress("10.1.2.3", 5004).ToString(), "10.1.2.3:5004");
    CORV_TunnelAddress a("1.2.3.4", 1);
    // A null address leaves the old one in place, while a port keeps just its low 16 bits: 0x12345
    // becomes 0x2345.
    a.SetAddress(nullptr);
    a.SetPort(0x12345);
    EXPECT_EQ(a.GetAddress(), "1.2.3.4");
    EXPECT_EQ(a.GetPort(), 0x2345);
}

TEST(TunnelSocket, SendSizesKeepAlivesAndRefusals)
{
    Peer peer;
    CORV_TunnelSocket s;
    s.SetSourceTag(0x0807060504030201ULL);
    s.SetDestination(CORV_TunnelAddress("127.0.0.1", uint16_t(peer.port)));
    std::vector<unsigned char> payload(1147, 1);
    // This must come before the keys are set, as the refusal with -2 depends on their absence.
    EXPECT_EQ(s.Send(payload.data(), 10, 5004, false), -2) << "no session key";

    s.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 0);
    // 1146 bytes is the largest payload accepted. One more gives -5, and the full size goes out as
    // 1216 bytes, 70 more than the payload.
    EXPECT_EQ(s.Send(payload.data(), 1147, 5004, false), -5);
    EXPECT_EQ(s.Send(payload.data(), 1146, 5004, false), 1216);
    std::vector<unsigned char> got;
    EXPECT_EQ(peer.Read(got), 1216);

    const unsigned char zero = 0;
    EXPECT_EQ(s.Send(&zero, 1, 5004, true), 23);
    ASSERT_EQ(peer.Read(got), 23);
    // Version 2, type 3, two zero bytes, then the source tag with its lowest byte first, so
    // 0x0807060504030201 reads 1 to 8. The rest is zero, including the single payload byte at the
    // end: 22 + 1 = 23 bytes.
    const unsigned char expected[23] = {2, 3, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(got.data(), expected, 23), 0);
    // The sends refused with -2 and -5 must not have put a datagram on the wire.
    EXPECT_EQ(peer.Read(got, 50), 0) << "nothing else was sent";
}

TEST(TunnelSocket, ReceiveFiltersMalformedForeignAndOwnEcho)
{
    CORV_TunnelSocket s;
    s.SetSourceTag(77);
    s.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 0);
    ASSERT_EQ(s.Bind("127.0.0.1", 0), 0);
    const unsigned port = BoundPort(s);

    CORV_TunnelSocket sender;
    sender.SetSourceTag(77); // the same tag, as our own multicast echo would carry
    sender.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 0);
    sender.SetDestination(CORV_TunnelAddress("127.0.0.1", uint16_t(port)));

    Peer stranger;
    CORV_TunnelPacket packet(1284);
    unsigned char raw[30] = {2, 2};
    struct Case
    {
        const char* what;
        unsigned len;
        unsigned char version;
        unsigned char type;
    };
    // Each case breaks one thing and keeps the other two valid, so a failure points at a single
    // check: the length, the version or the type.
    for (const Case& c : {Case{"21 bytes", 21, 2, 3}, Case{"version 1", 23, 1, 3}, Case{"type 4", 23, 2, 4}}) {
        raw[0] = c.version;
        raw[1] = c.type;
        stranger.socket.SendTo("127.0.0.1", port, raw, c.len);
        EXPECT_EQ(s.Receive(packet), 0) << c.what;
    }

    raw[0] = 2;
    raw[1] = 3;
    ASSERT_EQ(stranger.socket.SendTo("127.0.0.1", port, raw, 23), 23);
    // The result is the payload length: 23 bytes less the 22 around it.
    EXPECT_EQ(s.Receive(packet), 1) << "a keep-alive from a stranger";
    EXPECT_EQ(packet.type(), 3);
    EXPECT_EQ(s.GetLastSender().GetPort(), stranger.port);

    const unsigned char data[] = "media";
    sender.Send(data, 5, 5004, false);
    EXPECT_EQ(s.Receive(packet), 5) << "no group joined: the same tag is accepted";
    EXPECT_EQ(packet.port(), 5004);

    s.JoinMulticastAddress("10.0.0.1", "0.0.0.0", false);
    EXPECT_TRUE(s.GetJoinedGroup().empty()) << "a unicast group does nothing";
    // From here on the filter by source tag applies, so the same send that gave 5 above now gives
    // 0.
    s.JoinMulticastAddress("239.10.20.30", "0.0.0.0", false);
    sender.Send(data, 5, 5004, false);
    EXPECT_EQ(s.Receive(packet), 0) << "after joining a group our own tag is our echo";
}
