/*
 * Drives the tunnel's TCP client over loopback, first against a bare listening socket that plays
 * the relay, then through Tinyproxy, Squid and a scripted proxy. Relay frames are sealed by a
 * CORV_TunnelCrypto with the same keys as the socket under test, so a test can join, split or
 * spoil the bytes on the wire. Connect only begins a run: a test then lets the other side accept
 * and waits on CountingEvents, whose counters and log tell how many runs there were. Tunnels that
 * go through a real proxy are stopped by a Stopper, however the test ends.
 */
#include "TCPTunnelSocket.h"

#include "ORV_ByteOrder.h"
#include "CTunnel.h"
#include "ProxyTestSupport.h"
#include "TunnelPeer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace orv::test;

namespace {

// The initialisers give 16 key bytes and 6 salt bytes; the language fills the rest with zeros up
// to the 32 and 14 bytes passed to SetCryptoSessionKeys.
const unsigned char kKey[32] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
const unsigned char kSalt[14] = {2, 7, 1, 8, 2, 8};

// The relay's side of one connection, written with the wrapper itself.
struct RawServer
{
    CORV_NetworkSocket socket;
    unsigned port = 0;
    RawServer()
    {
        socket.CreateTCPSocket("127.0.0.1");
        socket.SetReuseAddress();
        // Port 0 lets the system choose a free port, so tests running side by side do not collide;
        // GetSocketIpPort can read the choice back only after the bind.
        socket.Bind("127.0.0.1", 0);
        socket.Listen(1);
        std::string address;
        socket.GetSocketIpPort(address, port);
    }
    // Polls until a connection has been taken, for at most ten seconds. Calling the wrapper's
    // Accept again while a connection is held closes that one and returns -2, which later tests
    // use to hang up.
    bool Accept() { return WaitFor([&] { return socket.Accept(0) == 0; }, 10000); }
    void Write(const std::vector<unsigned char>& bytes)
    {
        // Send may take fewer bytes than offered, so the loop goes on from what was taken. A
        // failed ASSERT_GT returns from Write alone, and the calling test continues.
        size_t done = 0;
        while (done < bytes.size()) {
            const int n = socket.Send(bytes.data() + done, unsigned(bytes.size() - done), 1000);
            ASSERT_GT(n, 0);
            done += size_t(n);
        }
    }
    std::vector<unsigned char> Read(unsigned n)
    {
        std::vector<unsigned char> out;
        // The deadline bounds the whole read, not each Receive, so a silent peer costs about three
        // seconds. The result may then be shorter than n, which is why callers compare its size or
        // its full content before they index into it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
            unsigned char buf[4096];
            // Asking for no more than is still missing leaves the bytes of a following frame in
            // the socket for the next Read.
            const int r = socket.Receive(buf, std::min<unsigned>(sizeof buf, n - unsigned(out.size())), 200);
            if (r < 0)
                break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
};

std::vector<unsigned char> Frame(const std::vector<unsigned char>& packet)
{
    std::vector<unsigned char> frame(2 + packet.size());
    // The length is little-endian and does not count its own two bytes: a packet of 1,214 bytes
    // makes a frame of 1,216.
    orv::bytes::StoreLE16(frame.data(), uint16_t(packet.size()));
    std::copy(packet.begin(), packet.end(), frame.begin() + 2);
    return frame;
}

std::vector<unsigned char> DataFrame(CORV_TunnelCrypto& crypto, unsigned short port, const std::string& payload)
{
    std::vector<unsigned char> plain(2 + payload.size());
    // Inside the packet the port is big-endian, unlike the frame length: 5004 (0x138C) is stored
    // as 0x13, 0x8C, ahead of the payload, and both are sealed together.
    orv::bytes::StoreBE16(plain.data(), port);
    std::copy(payload.begin(), payload.end(), plain.begin() + 2);
    // The 100 spare bytes are room for what sealing adds; len then gives the size really used, and
    // the packet is cut to it before it is framed.
    std::vector<unsigned char> packet(payload.size() + 100);
    unsigned len = 0;
    crypto.SealDataPacket(plain.data(), unsigned(plain.size()), packet.data(), unsigned(packet.size()), len);
    packet.resize(len);
    return Frame(packet);
}

std::vector<unsigned char> Concat(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The next packet the socket yields, reading as needed.
bool NextPacket(CORV_TCPTunnelSocket& s, CORV_TunnelPacket& packet, int timeoutMs = 2000)
{
    return WaitFor(
        [&] {
            // Asks for a buffered packet before reading, because one Receive can bring in several
            // frames; the second GetPacket takes what the read has just completed.
            if (s.GetPacket(packet))
                return true;
            s.Receive();
            return s.GetPacket(packet);
        },
        timeoutMs);
}

std::string Text(const CORV_TunnelPacket& p)
{
    return std::string(reinterpret_cast<const char*>(p.payload()), p.length());
}

} // namespace

TEST(TCPTunnelSocket, PreambleFramesAndSizes)
{
    RawServer server;
    CountingEvents events;
    CORV_TCPTunnelSocket s(&events);
    s.SetSourceTag(0x55);
    // The preamble is set before Connect, since it has to be the first byte of the stream, ahead
    // of any frame.
    s.SetPreamble(2);
    s.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Send(reinterpret_cast<const unsigned char*>("x"), 1, 5004, false), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190)) << "not connected: waits and drops";

    ASSERT_TRUE(s.Connect("127.0.0.1", uint16_t(server.port)));
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(WaitFor([&] { return events.connects == 1; }, 10000));
    EXPECT_EQ(server.Read(1), std::vector<unsigned char>{2}) << "the preamble comes first";

    // 1,145 bytes is one more than a packet may carry. The refused send must leave nothing on the
    // wire: otherwise the 1,216 bytes read next would not begin with the length 1,214.
    std::vector<unsigned char> payload(1145, 0x61);
    EXPECT_EQ(s.Send(payload.data(), 1145, 5004, false), -5);
    EXPECT_EQ(s.Send(payload.data(), 1144, 5004, false), 1216);
    const auto frame = server.Read(1216);
    ASSERT_EQ(frame.size(), 1216u);
    EXPECT_EQ(orv::bytes::LoadLE16(frame.data()), 1214);

    const unsigned char zero = 0;
    // The 25 bytes are the two of the length and a packet of 23. Byte 0 is therefore the low half
    // of the length, and the packet itself starts at byte 2 with the values 2 and 3.
    EXPECT_EQ(s.Send(&zero, 1, 5004, true), 25);
    const auto keepAlive = server.Read(25);
    ASSERT_EQ(keepAlive.size(), 25u);
    EXPECT_EQ(keepAlive[0], 23);
    EXPECT_EQ(keepAlive[2], 2);
    EXPECT_EQ(keepAlive[3], 3);
}

TEST(TCPTunnelSocket, ReceivedFramesSplitJoinedAndSkipped)
{
    RawServer server;
    CountingEvents events;
    CORV_TCPTunnelSocket s(&events);
    s.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 0);
    ASSERT_TRUE(s.Connect("127.0.0.1", uint16_t(server.port)));
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(WaitFor([&] { return s.IsConnected(); }, 10000));
    CORV_TunnelCrypto relay;
    relay.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 0);
    CORV_TunnelPacket packet(1284);

    // Both frames go out in one write, so a single read may hold the two of them; they must still
    // come out one at a time and in order.
    server.Write(Concat({DataFrame(relay, 5004, "one"), DataFrame(relay, 5006, "two")}));
    ASSERT_TRUE(NextPacket(s, packet));
    EXPECT_EQ(Text(packet), "one");
    ASSERT_TRUE(NextPacket(s, packet));
    EXPECT_EQ(Text(packet), "two");
    EXPECT_EQ(packet.port(), 5006);

    const auto split = DataFrame(relay, 5004, "split over three reads");
    // The pieces are bytes 0 to 9, 10 to 29, and 30 to the end. Before each one is written
    // GetPacket must yield nothing, so an incomplete frame is kept and never handed out early.
    for (size_t at : {size_t(0), size_t(10), size_t(30)}) {
        EXPECT_FALSE(s.GetPacket(packet));
        const size_t end = at == 30 ? split.size() : at + (at == 0 ? 10 : 20);
        server.Write(std::vector<unsigned char>(split.begin() + long(at), split.begin() + long(end)));
        // Gives loopback time to deliver the piece, because Receive is called just once for each.
        CORV_Time::Sleep(30);
        s.Receive();
    }
    ASSERT_TRUE(s.GetPacket(packet));
    EXPECT_EQ(Text(packet), "split over three reads");

    // Frames that are dropped do not stop the taking: a zero-length frame,
    // one too long for a tunnel packet (1,217 bytes), and one far longer than
    // the receive buffer (20,000 bytes), each skipped exactly.
    std::vector<unsigned char> keepAlive(23, 0);
    // Built without the crypto object: 23 bytes that start with 2 and 3, the same size and start
    // as the keep-alive the socket sends. It comes out as type 3 with one byte of payload.
    keepAlive[0] = 2;
    keepAlive[1] = 3;
    server.Write(Concat({Frame({}), Frame(std::vector<unsigned char>(1217, 2)), Frame(std::vector<unsigned char>(20000, 2)),
                         DataFrame(relay, 5004, "after the junk"), Frame(keepAlive)}));
    ASSERT_TRUE(NextPacket(s, packet));
    EXPECT_EQ(Text(packet), "after the junk");
    ASSERT_TRUE(NextPacket(s, packet));
    EXPECT_EQ(packet.type(), 3);
    EXPECT_EQ(packet.length(), 1u);
    // The frames of 1,217 and 20,000 bytes are counted, the zero-length one is not, and none of
    // the three is reported as an error.
    EXPECT_EQ(s.GetOversizedFrames(), 2u);
    EXPECT_TRUE(events.Errors().empty());
}

TEST(TCPTunnelSocket, PeerCloseStartsANewRun)
{
    RawServer server;
    CountingEvents events;
    CORV_TCPTunnelSocket s(&events);
    ASSERT_TRUE(s.Connect("127.0.0.1", uint16_t(server.port)));
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(WaitFor([&] { return events.connects == 1; }, 10000));
    // Accepting again closes the connection first: the relay hangs up.
    EXPECT_EQ(server.socket.Accept(0), -2);
    EXPECT_TRUE(WaitFor([&] { return s.Receive() > 0; }, 2000)) << "the end of the stream restarts the run";
    // Only the accepted connection was closed. The listener still holds the same port, so the new
    // run reaches the same server and can be accepted here.
    ASSERT_TRUE(server.Accept());
    EXPECT_TRUE(WaitFor([&] { return events.connects == 2; }, 10000));
}

// A sending thread and the receiving thread both meet the broken connection:
// one of them starts the new run, and every state change is logged once.
TEST(TCPTunnelSocket, BreakSeenByBothSidesMakesOneNewRun)
{
    RawServer server;
    CountingEvents events;
    CORV_TCPTunnelSocket s(&events);
    s.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 0);
    EXPECT_EQ(s.GetState(), CORV_TCPTunnelSocket::State::Idle);
    ASSERT_TRUE(s.Connect("127.0.0.1", uint16_t(server.port)));
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(WaitFor([&] { return events.connects == 1; }, 10000));
    EXPECT_EQ(s.GetState(), CORV_TCPTunnelSocket::State::Connected);

    // Atomic because the sending thread reads it while this one writes it.
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const std::vector<unsigned char> payload(1000, 0x61);
        while (!done)
            s.Send(payload.data(), unsigned(payload.size()), 5004, false);
    });
    EXPECT_EQ(server.socket.Accept(0), -2) << "the relay hangs up";
    // Either thread may be the one that meets the break. If the sender does, Receive here may
    // never return more than 0, so the second connection also ends the wait; it can be counted
    // before the Accept below, as the kernel completes the handshake from the listen queue.
    EXPECT_TRUE(WaitFor([&] { return s.Receive() > 0 || events.connects == 2; }, 5000));
    ASSERT_TRUE(server.Accept());
    EXPECT_TRUE(WaitFor([&] { return events.connects == 2; }, 10000));
    // The sender uses s and events, so it is joined before the log is compared and before either
    // of them is destroyed.
    done = true;
    sender.join();

    // The whole log is compared: had both threads started a run, a second "connected ->
    // connecting" would appear. The break also must not count as a disconnect.
    const std::vector<std::string> expected = {
        "TCPTunnel : state idle -> connecting",
        "TCPTunnel : state connecting -> connected",
        "TCPTunnel : state connected -> connecting",
        "TCPTunnel : state connecting -> connected",
    };
    EXPECT_EQ(events.Logs(), expected);
    EXPECT_EQ(events.disconnects, 0);
}

// ---------------------------------------------------------------------------
// Real proxies

namespace {

// Counts occurrences of the needle, so a line that holds it twice counts twice.
int CountLines(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Runs a Squid of its own from a configuration written into the test's directory, with its logs
// and pid file there too. The -N switch keeps Squid in the foreground, so that Child holds the
// real process and not a parent that has already exited.
struct Squid
{
    static constexpr const char* kProgram = "squid";
    static constexpr const char* kNtlmHelper = "/usr/lib/squid/ntlm_fake_auth";
    static constexpr const char* kBasicHelper = "/usr/lib/squid/basic_ncsa_auth";
    unsigned short port = FreeTcpPort();
    std::unique_ptr<Child> child;
    std::string access;

    // With basic set, Basic is offered too, with a password file that does
    // not hold the tunnel's password: only NTLM can let the tunnel through.
    Squid(const TempDir& dir, bool basic)
    {
        access = dir.file("access.log");
        const std::string conf = dir.file("squid.conf");
        std::ofstream out(conf);
        out << "http_port 127.0.0.1:" << port << "\npid_filename " << dir.file("squid.pid") << "\ncache_log "
            << dir.file("cache.log") << "\naccess_log " << access << "\ncache deny all\ncache_mem 8 MB\n"
            << "coredump_dir " << dir.path().string() << "\nshutdown_lifetime 0 seconds\n"
            << "auth_param ntlm program " << kNtlmHelper << "\nauth_param ntlm children 2\n";
        if (basic) {
            std::ofstream(dir.file("passwd")) << "alice:$apr1$x5tUnlRW$3nMnPFZ5Zc3cGJ2dxzpvb/\n";
            out << "auth_param basic program " << kBasicHelper << " " << dir.file("passwd")
                << "\nauth_param basic children 2\n";
        }
        // Squid applies the first http_access rule that matches, so the allow for authenticated
        // users must stand before the general deny.
        out << "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
        // Closing flushes the configuration to disk; Squid reads it as soon as the child starts,
        // and a buffered tail would be missing.
        out.close();
        child = std::make_unique<Child>(std::vector<std::string>{kProgram, "-N", "-f", conf}, false);
    }
    bool Ready() { return WaitFor([&] { return Listening(port); }, kSlowMs); }
};

// The user is passed on as given and may carry a domain, as in DOM\alice for the test with NTLM
// alone.
ORV_TunnelConfig ProxiedConfig(unsigned short peerPort, unsigned short proxyPort, const std::string& user)
{
    ORV_TunnelConfig c;
    c.sourceTag = 0x77;
    c.destinationAddress = "127.0.0.1";
    c.destinationPort = peerPort;
    c.proxyHost = "127.0.0.1";
    c.proxyPort = proxyPort;
    c.proxyUser = user;
    c.proxyPassword = "secret";
    return c;
}

// A tunnel through the proxy to the Python peer, one packet each way.
void ExchangeThroughProxy(const ORV_TunnelConfig& config, PythonPeer& peer, CountingEvents& events,
                          std::shared_ptr<CORV_Tunnel>& tunnel)
{
    // Assigned before the first ASSERT: the caller's Stopper refers to this same pointer and can
    // stop the tunnel even when a check below returns early.
    tunnel = std::make_shared<CORV_Tunnel>();
    tunnel->SetListener(&events);
    tunnel->SetTCPTunnel(config, true);
    tunnel->SetCryptoSessionKeys(1, kTestKey1, 32, kTestSalt, 14, 0);
    // The listener, the proxy settings and the keys are all in place before Start, so the first
    // connection already uses them and is counted.
    ASSERT_TRUE(tunnel->Start());
    ASSERT_TRUE(WaitFor([&] { return events.connects > 0; }, kSlowMs))
        << tunnel->GetTCPSocket()->GetLastError();
    auto receiver = tunnel->AddSocketStack(5004);
    auto sender = tunnel->AddSocketStack(0);
    const std::string text = "through the proxy";
    sender->Send(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()), 5004);
    ASSERT_TRUE(peer.WaitFor(Hex(text)));
    // Waits on the stack's handle first, so that Receive is called only once the echo for port
    // 5004 is there.
    ASSERT_TRUE(receiver->GetHandle()->Wait(10000));
    unsigned char buf[128];
    const int n = receiver->Receive(buf, sizeof buf);
    // A negative result counts as an empty text, which fails the comparison; cast to size_t it
    // would become a huge length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(n > 0 ? n : 0)), "echo:" + text);
    tunnel->ReleaseSocketStack(sender);
}

// Stops the tunnel on every way out of a test, a failed ASSERT included. It holds a reference
// because the pointer may still be null when it is declared. Tests declare it after their
// CountingEvents, so the tunnel is stopped before its listener is destroyed.
struct Stopper
{
    std::shared_ptr<CORV_Tunnel>& tunnel;
    ~Stopper()
    {
        if (tunnel) {
            tunnel->Stop();
            tunnel->Clear();
        }
    }
};

} // namespace

TEST(TCPTunnelSocket, TinyproxyBasicAndReconnectionThroughTheProxy)
{
    ORV_REQUIRE_TOOLS(Tinyproxy::kProgram);
    TempDir dir;
    Tinyproxy proxy(dir);
    ASSERT_TRUE(proxy.Ready());
    PythonPeer peer("tcp", {KeySpec(1, kTestKey1)});
    ASSERT_NE(peer.port(), 0);
    CountingEvents events;
    std::shared_ptr<CORV_Tunnel> tunnel;
    Stopper stop{tunnel};
    ExchangeThroughProxy(ProxiedConfig(peer.port(), proxy.port, "alice"), peer, events, tunnel);

    // The relay connection is cut: the new run goes through the proxy again.
    peer.Command("{\"cmd\": \"close\"}");
    ASSERT_TRUE(WaitFor([&] { return events.connects == 2; }, kSlowMs));
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(peer.port());
    // Two runs of two requests each make the 4 entries. The log is polled because the proxy writes
    // it in its own time.
    EXPECT_TRUE(WaitFor([&] { return CountLines(ReadFile(proxy.log), connect) >= 4; }, 10000))
        << "each run asks twice (without, then with credentials)\n" << ReadFile(proxy.log);
}

TEST(TCPTunnelSocket, RetriesOfARunKeepTheProxy)
{
    ORV_REQUIRE_TOOLS(Tinyproxy::kProgram);
    TempDir dir;
    PythonPeer peer("tcp", {KeySpec(1, kTestKey1)});
    ASSERT_NE(peer.port(), 0);
    CountingEvents events;
    auto tunnel = std::make_shared<CORV_Tunnel>();
    Stopper stop{tunnel};
    tunnel->SetListener(&events);
    Tinyproxy proxy(dir); // not listening yet when the first attempt is made
    const auto config = ProxiedConfig(peer.port(), proxy.port, "alice");
    // The constructor has fixed the port, which the config above already holds. Dropping the child
    // leaves nobody listening there, so the first attempt must fail; the proxy is started again
    // below from the same configuration file.
    proxy.child.reset();
    tunnel->SetTCPTunnel(config, true);
    ASSERT_TRUE(tunnel->Start());
    // Leaves time for the first attempt to be refused before the proxy comes up.
    CORV_Time::Sleep(300);
    EXPECT_EQ(events.connects, 0);
    proxy.child = std::make_unique<Child>(
        std::vector<std::string>{Tinyproxy::kProgram, "-d", "-c", dir.file("tinyproxy.conf")}, false);
    ASSERT_TRUE(WaitFor([&] { return events.connects == 1; }, kSlowMs)) << tunnel->GetTCPSocket()->GetLastError();
    // The peer listens on loopback too, so a retry that went round the proxy would also be counted
    // as a connection. Only the CONNECT entry in the log tells the two apart.
    EXPECT_GE(CountLines(ReadFile(proxy.log), "CONNECT 127.0.0.1:" + std::to_string(peer.port())), 1)
        << "the retry went through the proxy";
}

TEST(TCPTunnelSocket, SquidWithNtlmOnly)
{
    ORV_REQUIRE_TOOLS(Squid::kProgram, Squid::kNtlmHelper);
    TempDir dir;
    // With false, NTLM is the only scheme Squid offers, so a tunnel that comes up has completed
    // the NTLM exchange.
    Squid proxy(dir, false);
    ASSERT_TRUE(proxy.Ready());
    PythonPeer peer("tcp", {KeySpec(1, kTestKey1)});
    ASSERT_NE(peer.port(), 0);
    CountingEvents events;
    std::shared_ptr<CORV_Tunnel> tunnel;
    Stopper stop{tunnel};
    ExchangeThroughProxy(ProxiedConfig(peer.port(), proxy.port, "DOM\\alice"), peer, events, tunnel);
}

TEST(TCPTunnelSocket, SquidPrefersNtlmWhenBasicIsOfferedToo)
{
    ORV_REQUIRE_TOOLS(Squid::kProgram, Squid::kNtlmHelper, Squid::kBasicHelper);
    TempDir dir;
    Squid proxy(dir, true);
    ASSERT_TRUE(proxy.Ready());
    PythonPeer peer("tcp", {KeySpec(1, kTestKey1)});
    ASSERT_NE(peer.port(), 0);
    CountingEvents events;
    std::shared_ptr<CORV_Tunnel> tunnel;
    Stopper stop{tunnel};
    // Basic would be refused (the password file holds another password).
    ExchangeThroughProxy(ProxiedConfig(peer.port(), proxy.port, "alice"), peer, events, tunnel);
}

// NTLM is tried first although Basic is offered too; Basic follows only when
// NTLM fails.
TEST(TCPTunnelSocket, BasicOnlyAfterNtlmFails)
{
    Child proxy({Python(), SourceDir() + "/tools/scripted_proxy.py"});
    const auto first = proxy.ReadLine(kSlowMs);
    // The script names its port on its first line: rfind with position 0 tests for the prefix
    // alone, and substr(5) drops it, so "PORT 40123" gives 40123.
    ASSERT_TRUE(first && first->rfind("PORT ", 0) == 0);
    const auto proxyPort = static_cast<unsigned short>(std::stoi(first->substr(5)));
    CountingEvents events;
    CORV_TCPTunnelSocket s(&events);
    s.SetProxy("127.0.0.1", proxyPort, "alice", "secret");
    ASSERT_TRUE(s.Connect("127.0.0.1", 9));
    ASSERT_TRUE(WaitFor([&] { return events.connects == 1; }, kSlowMs)) << s.GetLastError();
    std::vector<std::string> requests;
    // Each line read is one request as the proxy saw it. Four are expected, and one that does not
    // come within two seconds ends the test.
    for (int i = 0; i < 4; ++i) {
        const auto line = proxy.ReadLine(2000);
        ASSERT_TRUE(line);
        requests.push_back(*line);
    }
    // There is no "ntlm-2" because the second of NTLM's three messages is the challenge, which
    // travels from the proxy to the client.
    EXPECT_EQ(requests, (std::vector<std::string>{"none", "ntlm-1", "ntlm-3", "basic alice:secret"}));
}

TEST(TCPTunnelSocket, ProxyRefusalsLeaveTheirText)
{
    struct Case
    {
        const char* answer;
        const char* error;
    };
    // Each text is the start of the expected error, not all of it. In the "endless" case the place
    // of the status between the colons stays empty.
    const Case cases[] = {
        {"403", "Proxy login : invalid proxy response : 403 : 127.0.0.1\n"},
        {"negotiate", "Proxy Authentication failed : Negotiate scheme not supported.\n"},
        {"endless", "Proxy login : invalid proxy response :  : 127.0.0.1\n"},
    };
    for (const Case& c : cases) {
        Child proxy({Python(), SourceDir() + "/tools/scripted_proxy.py", "--answer", c.answer});
        const auto first = proxy.ReadLine(kSlowMs);
        ASSERT_TRUE(first && first->rfind("PORT ", 0) == 0);
        CountingEvents events;
        // Each case has its own proxy and socket, so an error left by the case before cannot end
        // the wait below.
        CORV_TCPTunnelSocket s(&events);
        s.SetProxy("127.0.0.1", static_cast<unsigned short>(std::stoi(first->substr(5))), "alice", "secret");
        ASSERT_TRUE(s.Connect("127.0.0.1", 9));
        ASSERT_TRUE(WaitFor([&] { return !s.GetLastError().empty(); }, 5000));
        EXPECT_EQ(s.GetLastError().rfind(c.error, 0), 0u) << s.GetLastError();
        EXPECT_EQ(events.connects, 0);
    }
}
