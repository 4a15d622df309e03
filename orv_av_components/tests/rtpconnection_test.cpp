// RTP connections over real loopback sockets.

#include "rtpconnection.h"
#include "rtpsession.h"
#include "TunnelStack.h"
#include "rtp/rtp_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Drives an RTP connection through creation, header parsing, sending, receiving, parity packets
// and transport over a tunnel stack. The socket tests join two connections on the loopback
// interface: the receiver is created first, on a port the system picks, and the sender then takes
// that port as its destination. The tunnel test swaps the sockets for a stack whose send and
// receive queues it empties and fills itself. Results are compared with exact values: a successful
// send or receive gives the packet length, and a receive that gets nothing gives -14.
constexpr const char* kLoopback = "127.0.0.1";

struct Pair {
    RTPConnection sender, receiver;
    Pair()
    {
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // The checks are EXPECT because gtest's ASSERT macros cannot be used in a constructor.
        EXPECT_EQ(receiver.Create(nullptr, 0, kLoopback, false, nullptr, false), 0);
        EXPECT_EQ(sender.Create(nullptr, 0, kLoopback, false, nullptr, true), 0);
        sender.CreateNewSSRC();
        // The cast keeps the 16 bits of the port but may turn it negative: 50000 becomes -15536.
        sender.AddDestination(kLoopback, static_cast<short>(receiver.GetLocalPort()));
    }
    // Receives every packet within a short wait; parity packets count as 0.
    std::vector<int> ReceiveAll(std::vector<RTPHeaderData>* headers = nullptr)
    {
        std::vector<int> lengths;
        unsigned char buffer[1112];
        for (;;) {
            RTPHeaderData h;
            // The wait applies to each packet anew, so the loop ends 100 ms after the last
            // arrival. The buffer holds 1112 bytes because a smaller one, such as 1000 bytes, is
            // refused with -1.
            const int n = receiver.ReceivePacket(buffer, sizeof buffer, h, 100);
            if (n == -14)
                return lengths;
            lengths.push_back(n);
            // The copied header's payload pointer refers to the local buffer, which the next
            // packet overwrites and which is gone on return. Only the numeric fields may be used
            // by the caller.
            if (headers && n > 0)
                headers->push_back(h);
        }
    }
};

} // namespace

TEST(RTPConnection, CreatesItsSocketOnce)
{
    RTPConnection c;
    // An odd port is refused for a socket, while the tunnel test below creates a connection on
    // 5005.
    EXPECT_EQ(c.Create(nullptr, 5005, kLoopback, false, nullptr, false), -3);
    // A name that is no IPv4 address does not fail; the socket is bound to the wildcard address
    // instead.
    EXPECT_EQ(c.Create(nullptr, 0, "en0", false, nullptr, false), 0);
    EXPECT_EQ(c.GetLocalAddress(), "0.0.0.0");
    EXPECT_NE(c.GetLocalPort(), 0u);
    EXPECT_EQ(c.Create(nullptr, 0, kLoopback, false, nullptr, false), -2);
    c.Destroy();
    EXPECT_EQ(c.Create(nullptr, 0, "", false, nullptr, false), 0) << "a destroyed connection may be created again";
    EXPECT_EQ(c.GetLocalAddress(), "0.0.0.0");

    int reserved = 0;
    RTPConnection d;
    // A non-null fifth argument is refused, and d stays without a socket for the -12 checks that
    // follow.
    EXPECT_EQ(d.Create(nullptr, 0, kLoopback, false, &reserved, false), -4);
    unsigned char buffer[1112];
    RTPHeaderData h;
    EXPECT_EQ(d.SendPacket(buffer, 10, 113, false, 1, 1), -12);
    EXPECT_EQ(d.ReceivePacket(buffer, sizeof buffer, h, 0), -12);
    // The same connection gives -1 here and not -12, so the buffer size is checked before the
    // socket.
    EXPECT_EQ(d.ReceivePacket(buffer, 1000, h, 0), -1);
    EXPECT_EQ(d.JoinMulticastGroup("239.1.2.3"), -12);
    EXPECT_EQ(c.JoinMulticastGroup("10.0.0.1"), -36);
    EXPECT_EQ(c.LeaveMulticastGroup("239.1.2.3"), 0) << "leaving a group never joined";
}

namespace {

using orv::rtp::test::Packet;

int parse(const std::string& packet, RTPHeaderData& h)
{
    // The parsed header points into the packet's bytes, so the string has to outlive every use of
    // h.payload.
    return RTPConnection::GetRTPData(reinterpret_cast<const unsigned char*>(packet.data()),
                                     unsigned(packet.size()), h);
}

} // namespace

TEST(RTPConnection, ParserFollowsTheHeaderLayout)
{
    const std::string empty = Packet(1, 2, 3, false, "");
    // The first byte is swapped to set one feature at a time: 0x80 is plain version 2, 0x20 adds
    // padding, 0x10 an extension, and the low four bits count CSRCs. With padding, "ab\x02" is
    // three bytes whose last one removes two, leaving one. An extension length counts 32-bit
    // words, so 1 covers "EXTN" and leaves "z", while 2 needs eight bytes and fails.
    const struct {
        std::string packet;
        int result;
        uint32_t payloadLength;
    } cases[] = {
        {empty, 0, 0},
        {empty.substr(0, 11), -1, 0},
        {"\x40" + empty.substr(1), -1, 0},                            // version 1
        {"\xa0" + empty.substr(1) + "\x01\x05", -1, 0},              // padding 5 > 2
        {"\xa0" + empty.substr(1), -1, 0},                            // padding flag, no byte
        {"\xa0" + empty.substr(1) + "ab\x02", 0, 1},
        {"\x81" + empty.substr(1) + "CSRC" + "xy", 0, 2},
        {"\x82" + empty.substr(1) + "CSRC", -1, 0},                   // CSRC list cut short
        {"\x90" + empty.substr(1) + std::string("\0\0\0\x01", 4) + "EXTNz", 0, 1},
        {"\x90" + empty.substr(1) + std::string("\0\0\0\x02", 4) + "EXTN", -1, 0},
        {"\x90" + empty.substr(1) + std::string("\0\0\0", 3), -1, 0}, // extension header cut short
    };
    for (const auto& c : cases) {
        RTPHeaderData h;
        // No case expects a length of 99, so a parser that wrote the field before failing would be
        // noticed.
        h.payloadLength = 99;
        EXPECT_EQ(parse(c.packet, h), c.result) << testing::PrintToString(c.packet);
        EXPECT_EQ(h.payloadLength, c.result == 0 ? c.payloadLength : 99u) << "untouched on failure";
    }
    RTPHeaderData h;
    // Every byte of the numbers differs, so a swapped byte order cannot pass.
    const std::string packet = Packet(0xabcd, 0x01020304, 0x0a0b0c0d, true, "pl", 113);
    ASSERT_EQ(parse(packet, h), 0);
    EXPECT_EQ(h.sequence, 0xabcd);
    EXPECT_EQ(h.timestamp, 0x01020304u);
    EXPECT_EQ(h.ssrc, 0x0a0b0c0du);
    EXPECT_EQ(h.payloadType, 113);
    EXPECT_EQ(h.marker, 1);
    EXPECT_EQ(h.payload, reinterpret_cast<const unsigned char*>(packet.data()) + 12);
}

TEST(RTPConnection, SequenceNumbersFollowSerialOrder)
{
    // The difference a - b is taken modulo 65536 and has to lie between 1 and 32767. For 20 and
    // 65530 it is 26, so 20 comes after.
    const struct {
        uint16_t a, b;
        bool after;
    } cases[] = {
        {2, 1, true},      {1, 2, false},     {5, 5, false},
        {0, 65535, true},  {65535, 0, false}, // across the wrap
        {0x7fff, 0, true}, {0x8000, 0, false}, // half the number space is not after
        {20, 65530, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orv::rtp::SequenceAfter(c.a, c.b), c.after) << c.a << " after " << c.b;
}

TEST(RTPConnection, SendsAndParsesPackets)
{
    Pair p;
    // The external SSRC is set first and then taken up by CreateNewSSRC, replacing the one Pair
    // had created.
    p.sender.SetExternalSSRC(0x01020304);
    p.sender.CreateNewSSRC();
    std::vector<unsigned char> payload(1089, 0x5A);
    // 1088 payload bytes and the 12-byte header make exactly 1100; one byte more is refused. An
    // empty payload gives 0, and the last receive proves that neither of those two calls sent
    // anything.
    EXPECT_EQ(p.sender.SendPacket(payload.data(), 1088, 200, true, 7, 1000), 1100);
    EXPECT_EQ(p.sender.SendPacket(payload.data(), 1089, 113, false, 8, 1000), -11);
    EXPECT_EQ(p.sender.SendPacket(payload.data(), 0, 113, false, 8, 1000), 0);

    unsigned char buffer[1112];
    RTPHeaderData h;
    ASSERT_EQ(p.receiver.ReceivePacket(buffer, sizeof buffer, h, 1000), 1100);
    EXPECT_EQ(buffer[0], 0x80);
    // The SSRC travels in bytes 8 to 11, highest byte first.
    EXPECT_EQ(buffer[8], 0x01);
    EXPECT_EQ(buffer[11], 0x04);
    EXPECT_EQ(h.ssrc, 0x01020304u);
    EXPECT_EQ(h.payloadType, 72) << "200 & 0x7F";
    EXPECT_EQ(h.marker, 1);
    EXPECT_EQ(h.sequence, 7);
    EXPECT_EQ(h.timestamp, 1000u);
    EXPECT_EQ(h.payloadLength, 1088u);
    EXPECT_EQ(h.payload, buffer + 12);
    EXPECT_EQ(p.receiver.ReceivePacket(buffer, sizeof buffer, h, 50), -14) << "nothing else was sent";
}

TEST(RTPConnection, SendsEveryPacketWithFecOn)
{
    Pair p;
    std::vector<unsigned char> payload(1088, 1);
    for (unsigned mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        // Full-size packets cannot be protected (their parity packets would
        // exceed 1100 bytes): they go out unprotected, none is lost.
        p.sender.SetEnableFEC(mode);
        for (unsigned short seq = 1; seq <= 4; ++seq)
            EXPECT_GT(p.sender.SendPacket(payload.data(), 1088, 117, seq == 4, seq, 90000), 0);
        p.sender.SetEnableFEC(0);
        EXPECT_EQ(p.ReceiveAll(), (std::vector<int>{1100, 1100, 1100, 1100}));

        // Shorter ones are protected.
        p.sender.SetEnableFEC(mode);
        for (unsigned short seq = 5; seq <= 6; ++seq)
            p.sender.SendPacket(payload.data(), 500, 117, seq == 6, seq, 90002);
        p.sender.SetEnableFEC(0);
        // 500 bytes and the header make 512. Mode 1 sends the parity after both packets of the
        // pair, mode 2 between them.
        EXPECT_EQ(p.ReceiveAll(), mode == 1 ? (std::vector<int>{512, 512, 0}) : (std::vector<int>{512, 0, 512}));
    }
}

namespace {

// Hands out one socket stack per request and counts the stacks given back.
class StackFactory : public IORV_SocketStackFactory {
public:
    std::shared_ptr<IORV_SocketStack> AddSocketStack(unsigned short port) override
    {
        ports.push_back(port);
        // The factory keeps a reference to the newest stack, which lets the test reach the queues
        // behind the connection.
        last = std::make_shared<CORV_TunnelStack>();
        return last;
    }
    void ReleaseSocketStack(std::shared_ptr<IORV_SocketStack>) override { ++released; }
    std::vector<unsigned short> ports;
    std::shared_ptr<CORV_TunnelStack> last;
    int released = 0;
};

} // namespace

TEST(RTPConnection, WorksOverATunnelStack)
{
    auto factory = std::make_shared<StackFactory>();
    RTPConnection c;
    ASSERT_EQ(c.Create(factory, 5005, nullptr, false, nullptr, false), 0) << "tunnel ports may be odd";
    auto first = factory->last;
    // On a socket the second Create would give -2.
    ASSERT_EQ(c.Create(factory, 5006, nullptr, false, nullptr, true), 0);
    EXPECT_EQ(factory->released, 1) << "a second Create replaces the stack";
    EXPECT_EQ(factory->ports, (std::vector<unsigned short>{5005, 5006}));
    EXPECT_EQ(c.JoinMulticastGroup("10.0.0.1"), 0) << "nothing to do in a tunnel";
    EXPECT_EQ(c.SetToS(46), 0);

    // Sent packets go to the stack's send queue with the destination port.
    c.CreateNewSSRC();
    c.AddDestination(nullptr, 7000);
    unsigned char payload[100] = {1, 2, 3};
    EXPECT_EQ(c.SendPacket(payload, 100, 113, true, 9, 77), 112);
    CORV_TunnelPacket packet(2048);
    ASSERT_TRUE(factory->last->GetPacketFromSendQueue(packet));
    EXPECT_EQ(packet.port(), 7000);
    EXPECT_EQ(packet.length(), 112u);

    // Received packets come from the receive queue; an exit event wakes a wait.
    factory->last->AddPacketToReceiveQueue(CORV_TunnelPacket(packet.data(), packet.length(), 7000));
    unsigned char buffer[1112];
    RTPHeaderData h;
    ASSERT_EQ(c.ReceivePacket(buffer, sizeof buffer, h, 1000), 112);
    EXPECT_EQ(h.sequence, 9);
    // An interrupted wait gives the same -14 as one that times out, so only the elapsed time tells
    // them apart: under 1000 ms of the 2000 allowed.
    c.SetExitEvent(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.ReceivePacket(buffer, sizeof buffer, h, 2000), -14);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    c.SetExitEvent(false);

    // A full send queue reads as a failed send.
    int result = 0;
    // Nothing empties the queue meanwhile, and only the last result counts, so the test does not
    // depend on the queue's exact capacity as long as it is below 400.
    for (int i = 0; i < 400; ++i)
        result = c.SendPacket(payload, 100, 113, false, static_cast<unsigned short>(i), 1);
    EXPECT_EQ(result, -1);

    c.Destroy();
    // One stack was released by the second Create, the other by Destroy.
    EXPECT_EQ(factory->released, 2);
    EXPECT_EQ(c.SendPacket(payload, 100, 113, false, 1, 1), -12);
}
