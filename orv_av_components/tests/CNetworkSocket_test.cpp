/*
 * Exercises the socket wrapper over loopback: address helpers, UDP datagrams, TCP connections and
 * the choice of a local address. One object is either a UDP or a TCP socket, depending on how it
 * was created, and calls meant for the other kind return -2. A TCP server goes through create,
 * bind, listen and accept in that order, and after accepting, the same object exchanges data with
 * the client. Servers bind to port 0 and read back the port the system chose, so that tests do not
 * collide.
 */
#include "CNetworkSocket.h"

#include "TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace std::chrono;

TEST(CNetworkSocket, AddressHelpers)
{
    struct Case
    {
        const char* text;
        bool valid;
        bool multicast;
    };
    const Case cases[] = {
        {"224.0.0.1", true, true},        {"239.255.255.250", true, true}, {"223.255.255.255", true, false},
        {"240.0.0.1", true, false},       {"ff02::1", true, true},         {"fe80::1", true, false},
        {"::1", true, false},             {"10.1.2.3", true, false},       {"example.org", false, false},
        {"word", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CORV_NetworkSocket::IsValidAddress(c.text), c.valid) << c.text;
        EXPECT_EQ(CORV_NetworkSocket::IsMulticastAddress(c.text), c.multicast) << c.text;
    }
    EXPECT_FALSE(CORV_NetworkSocket::IsValidAddress(nullptr));
    EXPECT_FALSE(CORV_NetworkSocket::IsMulticastAddress(nullptr));
    // Called just for its side effect: the refused name leaves a text behind for LastStdError().
    CORV_NetworkSocket::IsValidAddress("a.host.name");
    EXPECT_FALSE(CORV_NetworkSocket::LastStdError().empty());

    EXPECT_EQ(CORV_NetworkSocket::ResolveIPAddress("10.1.2.3"), "10.1.2.3");
    EXPECT_EQ(CORV_NetworkSocket::ResolveIPAddress(nullptr), "");
    EXPECT_EQ(CORV_NetworkSocket::ResolveIPAddress("localhost"), "127.0.0.1");

    EXPECT_EQ(CORV_NetworkSocket::StrToNetAddr(""), 0u);
    EXPECT_EQ(CORV_NetworkSocket::StrToNetAddr("nonsense"), 0xFFFFFFFFu);
    const unsigned a = CORV_NetworkSocket::StrToNetAddr("1.2.3.4");
    // The result is in network byte order, so the first part of the address lies first in memory
    // on any host.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&a)[0], 1);

    // The longest IPv4 text has 15 characters and a terminator, 16 bytes in all. With 15 bytes of
    // room nothing is written, not even a shortened text.
    char room16[16] = "x";
    CORV_NetworkSocket::NetAddrToStr(0xFFFFFFFFu, room16, sizeof room16);
    EXPECT_STREQ(room16, "255.255.255.255");
    char room15[15] = "x";
    CORV_NetworkSocket::NetAddrToStr(0xFFFFFFFFu, room15, sizeof room15);
    EXPECT_STREQ(room15, "x");
    EXPECT_EQ(ORV_ntohs(ORV_htons(0x1234)), 0x1234);
    // This value holds on a little-endian host; on a big-endian one the function would return 1.
    EXPECT_EQ(ORV_htonl(1), 0x01000000u);
}

TEST(CNetworkSocket, OperationsWithoutTheRightSocket)
{
    CORV_NetworkSocket s;
    const unsigned char byte = 1;
    EXPECT_EQ(s.SendTo("127.0.0.1", 9, &byte, 1), -2);
    // Without a socket, Bind and the multicast settings report success, while SendTo gives -2. A
    // group outside the multicast range is still refused with -1.
    EXPECT_EQ(s.Bind(nullptr, 0), 0);
    EXPECT_EQ(s.JoinMulticastGroup(nullptr, "10.0.0.1"), -1);
    EXPECT_EQ(s.JoinMulticastGroup(nullptr, "239.1.1.1"), 0);
    EXPECT_EQ(s.SetMulticastTTL(16), 0);
    // From here on the object is a UDP socket, so the stream calls give -2 and there is no native
    // TCP socket to return.
    ASSERT_TRUE(s.CreateSocket(false));
    unsigned char buf[4];
    EXPECT_EQ(s.Send(&byte, 1), -2);
    EXPECT_EQ(s.Receive(buf, 4), -2);
    EXPECT_EQ(s.Connect("127.0.0.1", 9), -2);
    EXPECT_EQ(s.GetNativeSocket(), -1);
}

TEST(CNetworkSocket, UdpDatagramsAndTimedReceive)
{
    CORV_NetworkSocket a;
    CORV_NetworkSocket b;
    ASSERT_TRUE(a.CreateSocket(false));
    ASSERT_TRUE(b.CreateSocket(false));
    ASSERT_EQ(b.Bind("127.0.0.1", 0), 0);
    std::string address;
    unsigned port = 0;
    ASSERT_EQ(b.GetSocketIpPort(address, port), 0);
    const unsigned char data[] = {1, 2, 3};
    EXPECT_EQ(a.SendTo("127.0.0.1", port, data, 3), 3);
    // SendTo takes numeric addresses and does not look up names.
    EXPECT_EQ(a.SendTo("not-an-address", port, data, 3), -2);
    unsigned char buf[16];
    std::string from;
    unsigned short fromPort = 0;
    EXPECT_EQ(b.ReceiveFrom(from, fromPort, buf, sizeof buf, 1000), 3);
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_NE(fromPort, 0);
    const auto start = steady_clock::now();
    // A wait that runs out returns 0 and is not an error. The check below allows 10 ms less than
    // the 200 asked for, as slack for timer rounding.
    EXPECT_EQ(b.ReceiveFrom(from, fromPort, buf, sizeof buf, 200), 0);
    EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - start).count(), 190);
}

TEST(CNetworkSocket, TcpConnectSendReceiveAndPeerClose)
{
    CORV_NetworkSocket server;
    ASSERT_TRUE(server.CreateTCPSocket("127.0.0.1"));
    ASSERT_EQ(server.Bind("127.0.0.1", 0), 0);
    ASSERT_EQ(server.Listen(50), 0);
    std::string address;
    unsigned port = 0;
    ASSERT_EQ(server.GetSocketIpPort(address, port), 0);
    EXPECT_EQ(server.Accept(1000), -2) << "no pending connection: at once";

    CORV_NetworkSocket client;
    ASSERT_TRUE(client.CreateTCPSocket("127.0.0.1"));
    ASSERT_EQ(client.Connect("127.0.0.1", port, 1000), 0);
    // Accept returns at once when no connection is pending, so it is polled for up to two seconds.
    ASSERT_TRUE(orv::test::WaitFor([&] { return server.Accept(0) == 0; }, 2000));
    // Both ends send each packet at once, never held back for an ACK.
    for (CORV_NetworkSocket* end : {&client, &server}) {
        int noDelay = 0;
        socklen_t length = sizeof noDelay;
        ASSERT_EQ(getsockopt(end->GetNativeSocket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        EXPECT_NE(noDelay, 0) << (end == &client ? "client" : "accepted");
    }

    const unsigned char hello[] = "hello";
    // The array has 6 bytes with its terminator; 5 are sent.
    EXPECT_EQ(client.Send(hello, 5, 200), 5);
    unsigned char buf[16];
    EXPECT_EQ(server.Receive(buf, sizeof buf, 1000), 5);
    // A silent peer gives 0 and a closed one -123, so a reader can tell waiting on from giving up.
    EXPECT_EQ(server.Receive(buf, sizeof buf, 200), 0);
    client.CloseSocket();
    EXPECT_EQ(server.Receive(buf, sizeof buf, 1000), -123);
    EXPECT_FALSE(server.GetLastErrorAsString().empty());
}

TEST(CNetworkSocket, CreateTcpSocketRefusesNamesAndReleasesOldPairs)
{
    CORV_NetworkSocket s;
    ASSERT_TRUE(s.CreateTCPSocket("127.0.0.1"));
    const int native = s.GetNativeSocket();
    EXPECT_FALSE(s.CreateTCPSocket("a.host.name"));
    EXPECT_EQ(s.GetNativeSocket(), native) << "a refused address keeps the present pair";

    // Counted while one pair is open. After 20 replacements the number may not have grown, so each
    // new pair must close the one before it.
    const int before = orv::test::OpenDescriptors();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(s.CreateTCPSocket("127.0.0.1"));
    EXPECT_LE(orv::test::OpenDescriptors(), before) << "replaced sockets are closed";
}

TEST(CNetworkSocket, ConnectTimeOutBoundsTheWait)
{
    CORV_NetworkSocket s;
    ASSERT_TRUE(s.CreateTCPSocket("127.0.0.1"));
    // A listening socket whose backlog is full leaves further SYNs unanswered,
    // like a black-holed address.
    CORV_NetworkSocket server;
    ASSERT_TRUE(server.CreateTCPSocket("127.0.0.1"));
    ASSERT_EQ(server.Bind("127.0.0.1", 0), 0);
    ASSERT_EQ(server.Listen(1), 0);
    std::string address;
    unsigned port = 0;
    server.GetSocketIpPort(address, port);
    std::vector<std::unique_ptr<CORV_NetworkSocket>> fillers;
    bool blocked = false;
    // The server does not accept, so its queue fills up and some attempt has to fail. The loop
    // stops at the first one that does.
    for (int i = 0; i < 8 && !blocked; ++i) {
        auto f = std::make_unique<CORV_NetworkSocket>();
        f->CreateTCPSocket("127.0.0.1");
        const auto start = steady_clock::now();
        const int r = f->Connect("127.0.0.1", port, 300);
        const auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
        if (r != 0) {
            blocked = true;
            // With a limit of 300 ms, at least 250 shows that the attempt waited and was not
            // refused at once, and under 3000 shows that the system's much longer connect timeout
            // did not apply.
            EXPECT_LT(took, 3000);
            EXPECT_GE(took, 250);
        }
        fillers.push_back(std::move(f));
    }
    EXPECT_TRUE(blocked) << "the backlog never filled";
}

namespace {

// A fake interface list for the local address choice.
struct Interfaces
{
    std::vector<sockaddr_storage> addresses;
    std::vector<ifaddrs> entries;
    Interfaces(std::initializer_list<std::pair<const char*, bool>> list)
    {
        // Both vectors get their final size before any address is taken, since the entries point
        // into them and a later growth would leave those pointers dangling. A copy of this struct
        // would still point into the source, so the cases build theirs in place.
        addresses.resize(list.size());
        entries.resize(list.size());
        size_t i = 0;
        for (const auto& [text, up] : list) {
            sockaddr_storage& s = addresses[i];
            std::memset(&s, 0, sizeof s);
            if (std::strchr(text, ':')) {
                auto* a = reinterpret_cast<sockaddr_in6*>(&s);
                a->sin6_family = AF_INET6;
                ::inet_pton(AF_INET6, text, &a->sin6_addr);
            } else {
                auto* a = reinterpret_cast<sockaddr_in*>(&s);
                a->sin_family = AF_INET;
                ::inet_pton(AF_INET, text, &a->sin_addr);
            }
            ifaddrs& e = entries[i];
            std::memset(&e, 0, sizeof e);
            e.ifa_addr = reinterpret_cast<sockaddr*>(&s);
            e.ifa_flags = up ? IFF_UP : 0;
            e.ifa_next = i + 1 < list.size() ? &entries[i + 1] : nullptr;
            ++i;
        }
    }
};

} // namespace

TEST(CNetworkSocket, LocalAddressChoice)
{
    struct Case
    {
        Interfaces interfaces;
        const char* answer;
    };
    const Case cases[] = {
        {{{"127.0.0.1", true}, {"10.0.0.5", true}}, "127.0.0.1"}, // shorter than "127.0.0.1": passed over
        {{{"127.0.0.1", true}, {"192.168.1.20", true}}, "192.168.1.20"},
        {{{"127.0.0.1", true}, {"169.254.3.4", true}, {"fe80::1", true}, {"::1", true}}, "127.0.0.1"},
        {{{"192.168.1.20", false}, {"2001:db8::1234", true}}, "2001:db8::1234"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CORV_NetworkSocket::ChooseLocalIP(c.interfaces.entries.data()), c.answer);
    EXPECT_FALSE(CORV_NetworkSocket::GetLocalIP().empty());
}
