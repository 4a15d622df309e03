// The remote-control channel: records a viewer sends, read byte for byte by
// a Python socket, and the sharer's receiver with its short datagrams and
// its one viewer address per start.
#include "MediaTestUtil.h"
#include "ScreenTestSupport.h"
#include "ORV_Api.h"
#include "RemoteControl.h"
#include "SocketStack.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TestSink = orv::test::TestScreenSink;

// A loopback UDP port that was free a moment ago.
uint16_t FreeUdpPort()
{
    // Binding with the port left 0 makes the kernel choose one, and getsockname reads it back. The
    // socket is closed before the return, so nothing holds the port until the caller binds it.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// Sends bytes to the port on 127.0.0.1 from a socket of its own, bound to
// the given loopback source address.
class Peer {
public:
    // The source port stays 0, so the kernel gives each Peer one of its own: two peers on the
    // default address differ in port alone.
    explicit Peer(const char* source = "127.0.0.1") : fd_(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, source, &a.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Peer() { close(fd_); }
    void Send(uint16_t port, const std::vector<unsigned char>& bytes)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

private:
    int fd_;
};

// The zeroed record leaves the kind at 0, a mouse record, and the key fields at 0. The encoded
// form takes 24 bytes.
std::vector<unsigned char> MouseRecord(uint32_t x, uint32_t y, uint32_t event)
{
    ORV_RemoteControlStatus r{};
    r.x = x;
    r.y = y;
    r.mouseEvent = event;
    std::vector<unsigned char> bytes(24);
    ORV_WriteRemoteControlRecord(r, bytes.data());
    return bytes;
}

TEST(RemoteControlTest, ViewerRecordsReachTheSharerByteForByte)
{
    FILE* peer = popen((media_test::Python() + " " + media_test::SourceDir() +
                        "/orv_av_components/tests/remote_control_peer.py 3")
                           .c_str(),
                       "r");
    ASSERT_NE(peer, nullptr);
    char line[128] = {};
    unsigned port = 0;
    // The port is known only from the peer's first line, so the sender can't be set up before it
    // is read.
    ASSERT_TRUE(fgets(line, sizeof line, peer));
    ASSERT_EQ(std::sscanf(line, "port %u", &port), 1);

    CORV_RemoteControl sender(true);
    sender.SetDestinationAddress("127.0.0.1");
    sender.SetPort(static_cast<uint16_t>(port));
    ASSERT_TRUE(sender.Run());
    // For a mouse event the low 16 bits of param are x and the high 16 bits y: 50 | (100 << 16)
    // gives 50 and 100, written little-endian as 32000000 and 64000000, then event 16 as 10000000.
    // A key record has 12 zero bytes there, kind 1 at offset 12, the key at 16 and the flags at
    // 20: 3538945 is 0x00360001, written 01003600. In the last case type 37 with code 0 comes out
    // as key 37 (0x25).
    struct Case {
        int kind, type, code, param;
        const char* hex;
        const char* what;
    } cases[] = {
        {0, 16, 0, 50 | (100 << 16), "320000006400000010000000000000000000000000000000", "right button up at 50, 100"},
        {1, 256, 112, 8, "000000000000000000000000010000017000000001003600", "key 112 pressed, modifier 8: flags 3538945"},
        {1, 37, 0, 4, "000000000000000000000000010000012500000001001e00", "left arrow, modifier 4: flags 1966081"},
    };
    // All records are sent before the first is read back, so the second loop also checks that they
    // arrive in the order sent.
    for (const Case& c : cases) {
        ORV_RemoteControlStatus record{};
        ASSERT_TRUE(ORV_BuildRemoteControlRecord(c.kind, c.type, c.code, c.param, record)) << c.what;
        EXPECT_TRUE(sender.SendRemoteControlEvent(&record)) << c.what;
    }
    for (const Case& c : cases) {
        ASSERT_TRUE(fgets(line, sizeof line, peer)) << c.what;
        // fgets keeps the newline, which is why one is added to the 48 hex digits of a record.
        EXPECT_EQ(std::string(line), std::string(c.hex) + "\n") << c.what;
    }
    pclose(peer);
}

// Three separate objects: an address that can't be parsed fails in Run, a factory without stacks
// fails the send, and stopping a receiver that never ran still succeeds.
TEST(RemoteControlTest, SenderFailsWithoutAChannel)
{
    CORV_RemoteControl sender(true);
    sender.SetDestinationAddress("not an address");
    EXPECT_FALSE(sender.Run());

    struct NoStacks : IORV_SocketStackFactory {
        std::shared_ptr<IORV_SocketStack> AddSocketStack(unsigned short) override { return nullptr; }
        void ReleaseSocketStack(std::shared_ptr<IORV_SocketStack>) override {}
    };
    CORV_RemoteControl tunnelled(true);
    tunnelled.SetSocketStackFactory(std::make_shared<NoStacks>());
    ORV_RemoteControlStatus record{};
    // Run was not called on this sender, so the send itself has to report that there is no
    // channel.
    EXPECT_FALSE(tunnelled.SendRemoteControlEvent(&record));

    CORV_RemoteControl idle(false);
    EXPECT_TRUE(idle.Stop());
}

TEST(RemoteControlTest, ReceiverTakesShortDatagramsFromThePinnedViewer)
{
    auto sink = std::make_shared<TestSink>();
    CORV_RemoteControl receiver(false);
    const uint16_t port = FreeUdpPort();
    receiver.SetLocalAddress("127.0.0.1");
    receiver.SetPort(port);
    receiver.SetSink(sink);
    ASSERT_TRUE(receiver.Run());

    Peer viewer, otherPortViewer, otherAddress("127.0.0.2");
    viewer.Send(port, MouseRecord(50, 100, 16));
    // The first sender heard is the one pinned, so its record must have arrived before the second
    // address sends.
    ASSERT_EQ(sink->Wait(1).size(), 1u);
    otherAddress.Send(port, MouseRecord(666, 666, 16)); // after the pin: dropped
    viewer.Send(port, {});                                // empty: ignored, the thread goes on
    // Twelve bytes fill x, y and the mouse event and end just before the kind at offset 12. The
    // record is delivered all the same, with 0x07070707 in those three fields.
    viewer.Send(port, std::vector<unsigned char>(12, 7)); // kind stays 2: no event
    std::vector<unsigned char> thirteen(13, 0);
    // The thirteenth byte is the kind, here 0. The leading 9 is the low byte of x, so x reads as
    // 9.
    thirteen[0] = 9;
    viewer.Send(port, thirteen);                        // a mouse record, the rest 0
    otherPortViewer.Send(port, MouseRecord(3, 4, 0));   // same address, other port: taken
    // The four are the first record, the one of 12 bytes, the one of 13 and the one from the other
    // port, in that order; the second address and the empty datagram add none.
    const auto got = sink->Wait(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].x, 50u);
    EXPECT_EQ(got[0].y, 100u);
    EXPECT_EQ(got[0].mouseEvent, 16u);
    EXPECT_EQ(got[1].kind, kRemoteControlNoEvent);
    EXPECT_EQ(got[1].x, 0x07070707u);
    EXPECT_EQ(got[1].mouseEvent, 0x07070707u);
    EXPECT_EQ(got[2].kind, 0);
    EXPECT_EQ(got[2].x, 9u);
    EXPECT_EQ(got[2].keyFlags, 0u);
    EXPECT_EQ(got[3].x, 3u);
    for (const ORV_RemoteControlStatus& r : got)
        EXPECT_NE(r.x, 666u) << "a record from a second address";
    EXPECT_EQ(receiver.GetPinnedAddress(), "127.0.0.1");
}

// AdmitSender is asked directly, so the addresses needn't exist on this machine and no datagram is
// sent. The pin holds until the next Run, which lets a different address take the channel.
TEST(RemoteControlTest, OneViewerAddressPerStart)
{
    CORV_RemoteControl receiver(false);
    receiver.SetLocalAddress("127.0.0.1");
    receiver.SetPort(FreeUdpPort());
    struct Step {
        const char* address;
        bool taken;
        const char* why;
    } first[] = {{"192.0.2.7", true, "the first address is pinned"},
                 {"192.0.2.8", false, "another address is dropped"},
                 {"192.0.2.7", true, "the pinned one stays heard"}};
    ASSERT_TRUE(receiver.Run());
    for (const Step& s : first)
        EXPECT_EQ(receiver.AdmitSender(s.address), s.taken) << s.why;
    receiver.Stop();
    ASSERT_TRUE(receiver.Run());
    EXPECT_TRUE(receiver.AdmitSender("192.0.2.8")) << "a new start grants the channel anew";
    EXPECT_FALSE(receiver.AdmitSender("192.0.2.7"));
}

TEST(RemoteControlTest, ReceiverRunFailsWhenThePortIsTaken)
{
    const orv::test::TakenUdpPort taken;
    // A port of 0 would spoil the test: the kernel would then pick a free port and Run could
    // succeed.
    ASSERT_NE(taken.Port(), 0);
    CORV_RemoteControl receiver(false);
    receiver.SetLocalAddress("127.0.0.1");
    receiver.SetPort(taken.Port());
    EXPECT_FALSE(receiver.Run());
}

} // namespace
