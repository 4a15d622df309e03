/*
 * Drives a CORV_Tunnel over real loopback sockets and compares what it sends, delivers, logs and
 * records with what a PythonPeer at the other end reports. A typical test sets the destination,
 * then the session key, then calls Start, and after that exchanges text through two stacks: one
 * obtained with port 0 for sending and one for the port on which data comes back. The peer reports
 * packets as JSON lines, which the tests pick by a fragment such as the packet type and read with
 * JsonInt. The tunnel works on threads of its own, so states, connections and counters are polled
 * with a time limit instead of being read straight after the call that causes them.
 */
#include "CTunnel.h"

#include "TunnelPeer.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <string>
#include <vector>

using namespace orv::test;

namespace {

// The top bit is clear, so the casts to long long in the comparisons with JsonInt keep the value
// positive and unchanged.
constexpr unsigned long long kTag = 0x00ABCDEF12345678ULL;

// Stops and clears the tunnel at the end of a test.
struct TunnelOwner
{
    // Members are destroyed in reverse order, so events goes before tunnel. The destructor body
    // runs ahead of both, which is why Stop belongs there: the threads must have ended while the
    // listener they report to still exists.
    std::shared_ptr<CORV_Tunnel> tunnel = std::make_shared<CORV_Tunnel>();
    CountingEvents events;
    TunnelOwner() { tunnel->SetListener(&events); }
    ~TunnelOwner()
    {
        tunnel->Stop();
        tunnel->Clear();
    }
    CORV_Tunnel* operator->() { return tunnel.get(); }
};

// The crypto type stays at its default, which encrypts: a tunnel set up this way fails to send
// until SetCryptoSessionKeys has been called. Tests that want clear packets set cryptoType
// themselves.
ORV_TunnelConfig Config(const std::string& destination, unsigned short port)
{
    ORV_TunnelConfig c;
    c.sourceTag = kTag;
    c.destinationAddress = destination;
    c.destinationPort = port;
    return c;
}

// Returns the next payload as text, or an empty string once timeoutMs has passed, so an empty
// result means that nothing arrived. A wake-up with nothing to read just goes round the loop
// again.
std::string Take(IORV_SocketStack& stack, int timeoutMs = 10000)
{
    unsigned char buf[1500];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting in slices of 50 ms lets the loop look at the deadline regularly; the total can
        // overrun timeoutMs by about one slice.
        if (!stack.GetHandle()->Wait(50))
            continue;
        const int n = stack.Receive(buf, sizeof buf);
        if (n > 0)
            return std::string(reinterpret_cast<char*>(buf), size_t(n));
    }
    return {};
}

void SendText(IORV_SocketStack& stack, const std::string& text, unsigned short port)
{
    stack.Send(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()), port);
}

// Both directions with the independent peer: counters step by one (clear
// packets carry key id 0 and counter 0), echoes come back decrypted into the
// stack of their port.
void ExchangeBothWays(TunnelOwner& t, PythonPeer& peer, bool sealed = true)
{
    // The receiving stack is registered before the first packet leaves, so the first echo already
    // finds the stack of port 5004.
    auto receiver = t->AddSocketStack(5004);
    auto sender = t->AddSocketStack(0);
    // A failed ASSERT returns from this helper only, and the calling test carries on after it.
    ASSERT_TRUE(sender);
    // A negative value means that no counter has been seen yet. The first counter is accepted
    // whatever it is; only the step from one packet to the next is checked, for example 7 must be
    // followed by 8.
    long long previous = -1;
    for (int i = 0; i < 5; ++i) {
        SendText(*sender, "rtp-" + std::to_string(i), 5004);
        const auto line = peer.WaitFor("\"type\": 2");
        ASSERT_TRUE(line) << "packet " << i << " did not reach the peer";
        EXPECT_EQ(JsonInt(*line, "port"), 5004);
        EXPECT_EQ(JsonInt(*line, "tag"), (long long)kTag);
        EXPECT_EQ(JsonInt(*line, "key"), sealed ? 1 : 0);
        const long long counter = JsonInt(*line, "counter");
        if (!sealed) {
            EXPECT_EQ(counter, 0);
        } else if (previous >= 0) {
            EXPECT_EQ(counter, previous + 1);
        }
        previous = counter;
        // Taking each echo before the next send keeps the two sides in lock step, so a late or
        // doubled echo shows up as the wrong text in the next round.
        EXPECT_EQ(Take(*receiver), "echo:rtp-" + std::to_string(i));
    }
    peer.Send(5004, "from the peer");
    EXPECT_EQ(Take(*receiver), "from the peer");
    t->ReleaseSocketStack(sender);
}

} // namespace

TEST(CTunnel, UdpExchangeWithThePythonPeer)
{
    PythonPeer peer("udp", {KeySpec(1, kTestKey1)});
    ASSERT_NE(peer.port(), 0);
    TunnelOwner t;
    t->SetTunnel(Config("127.0.0.1", peer.port()));
    // Key id and key repeat the KeySpec handed to the peer; the two have to agree or neither side
    // could open the other's packets.
    t->SetCryptoSessionKeys(1, kTestKey1, 32, kTestSalt, 14, 0);
    ASSERT_TRUE(t->Start());
    ExchangeBothWays(t, peer);
}

TEST(CTunnel, TcpExchangeWithThePythonPeer)
{
    PythonPeer peer("tcp", {KeySpec(1, kTestKey1)});
    ASSERT_NE(peer.port(), 0);
    TunnelOwner t;
    t->SetTCPTunnel(Config("127.0.0.1", peer.port()), true);
    t->SetCryptoSessionKeys(1, kTestKey1, 32, kTestSalt, 14, 0);
    ASSERT_TRUE(t->Start());
    // Start returns before the connection is up. The exchange may begin only when the listener has
    // counted a connection.
    ASSERT_TRUE(WaitFor([&] { return t.events.connects > 0; }, kSlowMs));
    EXPECT_TRUE(peer.WaitFor("\"preamble\": 2")) << "the preamble byte precedes the first frame";
    ExchangeBothWays(t, peer);
}

// Crypto type 0: data packets in the clear both ways, with a peer that has
// no keys either.
TEST(CTunnel, ClearExchangeWithThePythonPeerOverUdpAndTcp)
{
    // The list holds C strings, but the loop variable is a std::string, so the comparisons with
    // "tcp" below compare text and not pointers.
    for (const std::string transport : {"udp", "tcp"}) {
        SCOPED_TRACE(transport);
        PythonPeer peer(transport, {}, true, false, CORV_TunnelCrypto::kCryptoNone);
        ASSERT_NE(peer.port(), 0);
        TunnelOwner t;
        ORV_TunnelConfig config = Config("127.0.0.1", peer.port());
        config.cryptoType = CORV_TunnelCrypto::kCryptoNone;
        if (transport == "tcp")
            t->SetTCPTunnel(config, true);
        else
            t->SetTunnel(config);
        ASSERT_TRUE(t->Start());
        if (transport == "tcp") {
            ASSERT_TRUE(WaitFor([&] { return t.events.connects > 0; }, kSlowMs));
        }
        ExchangeBothWays(t, peer, false);
        // The exchange ran without a session key on either side; an empty last error shows that
        // the clear path did not even try to encrypt.
        EXPECT_EQ(t->GetLastError(), "");
    }
}

// A tunnel that cannot send says so once per stretch of failures: an
// encrypting tunnel without its key fails every packet and reports the first;
// once the key is there packets leave, and the next failure (a payload too
// large) starts a new stretch.
TEST(CTunnel, SendFailuresAreReportedOncePerStretch)
{
    PythonPeer peer("udp", {KeySpec(1, kTestKey1)}, false);
    ASSERT_NE(peer.port(), 0);
    TunnelOwner t;
    t->SetTunnel(Config("127.0.0.1", peer.port()));
    ASSERT_TRUE(t->Start());
    // Five letters and three zero bytes: sizeof makes the payload 8 bytes long.
    const unsigned char payload[8] = {'m', 'e', 'd', 'i', 'a'};
    CORV_TunnelPacket packet(payload, sizeof payload, 5004);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(t->sendToTunnelSocket(&packet));
    // Five refused packets, one report: the four that follow the first belong to the same stretch.
    EXPECT_EQ(t.events.SendErrors(), std::vector<std::string>{"Tunnel : Sending packet error : sslEncrypt error"});

    t->SetCryptoSessionKeys(1, kTestKey1, 32, kTestSalt, 14, 0);
    // This success is what ends the first stretch. Without it the refusals below would count as a
    // continuation and add no second report.
    ASSERT_TRUE(t->sendToTunnelSocket(&packet));
    ASSERT_TRUE(peer.WaitFor("\"type\": 2"));
    // Both calls with these 1147 bytes are refused, one through sendToTunnelSocket and one through
    // SendExternalPacket, yet only one report is added: the two routes share a stretch.
    std::vector<unsigned char> large(1147, 1);
    CORV_TunnelPacket tooLarge(large.data(), unsigned(large.size()), 5004);
    EXPECT_FALSE(t->sendToTunnelSocket(&tooLarge));
    EXPECT_FALSE(t->SendExternalPacket(large.data(), int(large.size()), 5004));
    EXPECT_EQ(t.events.SendErrors(), (std::vector<std::string>{"Tunnel : Sending packet error : sslEncrypt error",
                                                               "Tunnel : Sending packet error"}));
    EXPECT_EQ(t->GetLastError(), "Tunnel : Sending packet error");
}

TEST(CTunnel, SingleBitFlipsFromThePeerAreDropped)
{
    PythonPeer peer("udp", {KeySpec(1, kTestKey1)}, false);
    ASSERT_NE(peer.port(), 0);
    TunnelOwner t;
    t->SetTunnel(Config("127.0.0.1", peer.port()));
    t->SetCryptoSessionKeys(1, kTestKey1, 32, kTestSalt, 14, 0);
    ASSERT_TRUE(t->Start());
    auto receiver = t->AddSocketStack(5004);
    auto sender = t->AddSocketStack(0);
    ASSERT_TRUE(sender);
    SendText(*sender, "hello", 5004); // tells the peer where we are
    ASSERT_TRUE(peer.WaitFor("\"type\": 2"));

    // A 10-byte payload makes an 80-byte packet: header 0-19, ciphertext
    // 20-31 (port, payload), GCM tag 32-47, MAC 48-79.
    struct Flip
    {
        const char* where;
        int bit;
    };
    // A bit index is the byte offset times 8 plus the bit within the byte: 45 falls in byte 5,
    // inside the source tag, and 12 * 8 + 3 = 99 in byte 12, inside the counter. The last entry,
    // 79 * 8 + 7 = 639, is the highest index of the 80-byte packet. Each region of the packet is
    // hit at least once, so a field left out of the authentication would show.
    const Flip flips[] = {{"version", 1},          {"type", 8},          {"key id", 16},      {"source tag", 45},
                          {"counter", 12 * 8 + 3}, {"counter top", 19 * 8 + 7}, {"port", 20 * 8}, {"payload", 25 * 8 + 6},
                          {"GCM tag", 32 * 8 + 2}, {"GCM tag end", 47 * 8 + 7}, {"MAC", 48 * 8 + 4}, {"MAC end", 79 * 8 + 7}};
    int i = 0;
    for (const Flip& f : flips) {
        peer.Send(5004, "bad-packet", f.bit);
        const std::string good = "good-" + std::to_string(i++);
        // Padding to ten characters keeps the good packet as long as "bad-packet", 80 bytes on the
        // wire: "good-3" becomes "____good-3" and "good-11" becomes "___good-11". A longer text
        // would make the subtraction wrap round.
        peer.Send(5004, std::string(10 - good.size(), '_') + good);
        // The damaged packet was sent first, so if it had been let through it would be taken here
        // instead of the good one. The number in the text also rules out a good packet left over
        // from an earlier round.
        const std::string got = Take(*receiver);
        EXPECT_NE(got.find(good), std::string::npos) << f.where << ": got '" << got << "'";
    }
    t->ReleaseSocketStack(sender);
}

// While the peer is unknown, keep-alives may point the tunnel somewhere, but
// once an authenticated packet has set the destination, only such packets
// move it.
TEST(CTunnel, StrangerKeepAliveDoesNotMoveAnAuthenticatedDestination)
{
    PythonPeer peer("udp", {KeySpec(1, kTestKey1)}, false);
    ASSERT_NE(peer.port(), 0);
    TunnelOwner t;
    t->SetTunnel(Config("", 0));
    t->SetCryptoSessionKeys(1, kTestKey1, 32, kTestSalt, 14, 0);
    // Port 0 lets the system choose a free port. Binding before Start makes that port readable,
    // and both the stranger and the peer need it because the tunnel does not know where to send
    // yet.
    ASSERT_EQ(t->GetUDPSocket()->Bind("127.0.0.1", 0), 0);
    std::string address;
    unsigned port = 0;
    t->GetUDPSocket()->GetSocketIpPort(address, port);
    ASSERT_TRUE(t->Start());
    EXPECT_FALSE(t->AddSocketStack(0)) << "no sender stack before a destination is known";

    CORV_NetworkSocket stranger;
    stranger.CreateSocket(false);
    stranger.Bind("127.0.0.1", 0);
    std::string strangerAddress;
    unsigned strangerPort = 0;
    stranger.GetSocketIpPort(strangerAddress, strangerPort);
    // Byte 0 is the version and byte 1 the type, 3 being the type under which the peer reports
    // keep-alives; the remaining 21 bytes are zero.
    unsigned char keepAlive[23] = {2, 3};
    ASSERT_EQ(stranger.SendTo("127.0.0.1", port, keepAlive, sizeof keepAlive), 23);
    ASSERT_TRUE(WaitFor([&] { return t->GetDestination().GetPort() == strangerPort; }, 10000))
        << "keep-alives teach the destination while nothing authenticated has";

    // The peer normally learns the tunnel's address from a packet it receives. None has been sent
    // to it here, so it is told the port.
    peer.Command("{\"cmd\": \"target\", \"port\": " + std::to_string(port) + "}");
    peer.Send(5004, "authentic");
    ASSERT_TRUE(WaitFor([&] { return t->GetDestination().GetPort() == peer.port(); }, 10000));

    ASSERT_EQ(stranger.SendTo("127.0.0.1", port, keepAlive, sizeof keepAlive), 23);
    // There is no event to wait for when nothing should happen. The pause gives the tunnel time to
    // read the datagram; with no pause the check could pass before the keep-alive had been looked
    // at.
    CORV_Time::Sleep(300);
    EXPECT_EQ(t->GetDestination().GetPort(), peer.port());

    auto sender = t->AddSocketStack(0);
    ASSERT_TRUE(sender);
    unsigned char buf[64];
    std::string from;
    unsigned short fromPort = 0;
    // The socket has to be emptied first, or an old keep-alive would be mistaken for new traffic
    // in the last check on the stranger. The loop ends after 50 ms without a datagram.
    while (stranger.ReceiveFrom(from, fromPort, buf, sizeof buf, 50) > 0) {
        // keep-alives that went to the stranger while it was the destination
    }
    SendText(*sender, "to the peer", 5004);
    EXPECT_TRUE(peer.WaitFor("\"type\": 2")) << "the UDP socket sends to the learnt destination";
    EXPECT_EQ(stranger.ReceiveFrom(from, fromPort, buf, sizeof buf, 200), 0) << "nothing went to the stranger";
    t->ReleaseSocketStack(sender);
}

// Keep-alives after more than 9 s of outgoing silence; a second key takes
// over 10 s after it was added.
TEST(CTunnel, KeepAliveAfterSilenceAndSecondKey)
{
    PythonPeer peer("udp", {KeySpec(1, kTestKey1), KeySpec(2, kTestKey2)}, false);
    ASSERT_NE(peer.port(), 0);
    TunnelOwner t;
    t->SetTunnel(Config("127.0.0.1", peer.port()));
    t->SetCryptoSessionKeys(1, kTestKey1, 32, kTestSalt, 14, 0);
    ASSERT_TRUE(t->Start());
    auto sender = t->AddSocketStack(0);
    ASSERT_TRUE(sender);
    // Taking the time before the send can only make the measured silence longer than the real one,
    // so a slow machine does not push it below 9000 ms.
    const auto sent = std::chrono::steady_clock::now(); // the packet leaves after this
    SendText(*sender, "first", 5004);
    auto line = peer.WaitFor("\"type\": 2");
    ASSERT_TRUE(line);
    EXPECT_EQ(JsonInt(*line, "key"), 1);
    t->SetCryptoSessionKeys(2, kTestKey2, 32, kTestSalt, 14, 0);
    // Read after the key was added, so that waiting until 10100 ms past this moment surely covers
    // the 10 s takeover delay.
    const auto added = std::chrono::steady_clock::now();

    line = peer.WaitFor("\"type\": 3", 15000);
    ASSERT_TRUE(line) << "no keep-alive";
    const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    EXPECT_GE(silence.count(), 9000);
    EXPECT_EQ(JsonInt(*line, "tag"), (long long)kTag);

    // The keep-alive may come earlier or later than this moment; if it has already passed, the
    // call returns at once.
    std::this_thread::sleep_until(added + std::chrono::milliseconds(10100));
    SendText(*sender, "second", 5004);
    line = peer.WaitFor("\"type\": 2");
    ASSERT_TRUE(line);
    EXPECT_EQ(JsonInt(*line, "key"), 2);
    t->ReleaseSocketStack(sender);
}

TEST(CTunnel, SetUpRefusalsAndReports)
{
    TunnelOwner t;
    ORV_TunnelConfig bad = Config("127.0.0.1", 9);
    bad.cryptoType = 4;
    try {
        t->SetTunnel(bad);
        FAIL() << "crypto type 4 accepted";
    } catch (const ORV_BaseException& e) {
        EXPECT_EQ(e.message, "Tunnel security exception, unsupported algorithm.");
    }
    // A missing TCP destination goes to the listener and does not throw, unlike the crypto type
    // above. The single error counted below also shows that the exception was not reported to the
    // listener as well.
    t->SetTCPTunnel(Config("", 0), true);
    auto errors = t.events.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("No TCP destination address/port."), std::string::npos);

    EXPECT_FALSE(t->StartRecording());
    errors = t.events.Errors();
    EXPECT_EQ(errors.back(), "Waiting for file header");

    t->SetTunnel(Config("127.0.0.1", 9));
    ASSERT_TRUE(t->Start());
    // Start only moves the tunnel to starting. Waiting for the running loop makes sure that the
    // refusal below is tested against a tunnel in use.
    ASSERT_TRUE(WaitFor([&] { return t->IsStarted(); }, 10000));
    try {
        t->SetTunnel(Config("127.0.0.1", 9));
        FAIL() << "set-up while started";
    } catch (const ORV_BaseException& e) {
        EXPECT_EQ(e.message, "Setting tunnel when tunnel is started");
    }
    auto sender = t->AddSocketStack(0);
    ASSERT_TRUE(sender);
    std::stringstream status;
    t->GetStatus(status);
    EXPECT_EQ(status.str(), "\n__Tunnel__\nReceiverThread : OK\nSenderThread : OK\n");
    t->ReleaseSocketStack(sender);
}

// Each state change is logged once, and a loop without a transport ends by
// itself; the tunnel goes back to idle only through Stop.
TEST(CTunnel, StatesFollowStartLoopEndAndStop)
{
    TunnelOwner t;
    EXPECT_EQ(t->GetState(), CORV_Tunnel::State::Idle);
    // No transport has been set, so the loop finds nothing to serve and the state goes from
    // starting to ended without passing through running.
    ASSERT_TRUE(t->Start());
    ASSERT_TRUE(WaitFor([&] { return t->GetState() == CORV_Tunnel::State::Ended; }, 10000));
    EXPECT_TRUE(t->Start()) << "an ended loop is not restarted before Stop";
    EXPECT_EQ(t->GetState(), CORV_Tunnel::State::Ended);
    t->Stop();
    t->SetTunnel(Config("127.0.0.1", 9));
    ASSERT_TRUE(t->Start());
    ASSERT_TRUE(WaitFor([&] { return t->IsStarted(); }, 10000));
    t->Stop();
    // The second Stop finds the tunnel idle and must log nothing: the expected list holds one
    // change to idle for each of the two runs.
    t->Stop();
    EXPECT_EQ(t->GetState(), CORV_Tunnel::State::Idle);
    // Stopping a running tunnel logs two changes, running to ended and ended to idle. The first
    // run had ended before its Stop, so that call adds only the step to idle.
    const std::vector<std::string> expected = {
        "Tunnel : state idle -> starting", "Tunnel : state starting -> ended", "Tunnel : state ended -> idle",
        "Tunnel : state idle -> starting", "Tunnel : state starting -> running",
        "Tunnel : state running -> ended", "Tunnel : state ended -> idle",
    };
    EXPECT_EQ(t.events.Logs(), expected);
}

// Nothing the tunnel runs keeps it alive: its last owner's release stops its
// threads, also with a sender stack still held by a session, and that stack
// stays safe to use.
TEST(CTunnel, ThreadsDoNotOwnTheTunnel)
{
    // TunnelOwner is not used here because its destructor calls Stop. The listener and the kept
    // stack are declared outside the block so that both outlive the tunnel.
    std::shared_ptr<IORV_SocketStack> kept;
    std::weak_ptr<CORV_Tunnel> weak;
    CountingEvents events;
    {
        auto tunnel = std::make_shared<CORV_Tunnel>();
        weak = tunnel;
        tunnel->SetListener(&events);
        tunnel->SetTunnel(Config("127.0.0.1", 9));
        ASSERT_TRUE(tunnel->Start());
        ASSERT_TRUE(WaitFor([&] { return tunnel->IsStarted(); }, 10000));
        kept = tunnel->AddSocketStack(0);
        ASSERT_TRUE(kept);
        SendText(*kept, "before", 5004);
    }
    EXPECT_TRUE(weak.expired()) << "a thread of the tunnel still owns it";
    // The stack returned for port 0 is itself the sender thread object, so it can be asked whether
    // its thread still runs after the tunnel is gone.
    auto* sender = dynamic_cast<CORV_TunnelSenderThread*>(kept.get());
    ASSERT_NE(sender, nullptr);
    EXPECT_FALSE(sender->IsRunning());
    SendText(*kept, "after", 5004);
}

TEST(CTunnel, StacksExternalPortsPlaybackAndLoopback)
{
    TunnelOwner t;
    auto a = t->AddSocketStack(5004);
    EXPECT_EQ(a, t->AddSocketStack(5004));
    // The variable a keeps the released stack alive, so a new stack cannot be created at the same
    // address and pass for the old one.
    t->ReleaseSocketStack(a);
    EXPECT_NE(a, t->AddSocketStack(5004));

    t->AddExternalPortList({6000});
    const unsigned char payload[] = "conference";
    // The length of 10 leaves out the terminating zero of the array. The call delivers on the
    // calling thread, so the counter can be checked without waiting.
    t->dispatchReceived(payload, 10, 6000);
    EXPECT_EQ(t.events.received, 1) << "an external port reaches the host without a stack";
    t->SendToTunnelStack(payload, 10, 6000);
    auto played = t->AddSocketStack(6000);
    EXPECT_EQ(Take(*played, 200), "conference") << "playback creates the stack of its port";

    // Loopback: what a sender stack sends to 5004 also arrives at 5004.
    t->SetTunnel(Config("127.0.0.1", 9));
    // No session key has been set, so this encrypting tunnel cannot send the packet out; the copy
    // for the local stack has to arrive all the same.
    ASSERT_TRUE(t->Start());
    auto local = t->AddSocketStack(5004);
    local->SetEnableLoopback(true);
    auto sender = t->AddSocketStack(0);
    ASSERT_TRUE(sender);
    SendText(*sender, "looped", 5004);
    EXPECT_EQ(Take(*local), "looped");
    t->ReleaseSocketStack(sender);
}

namespace {

// Waits until a counter has stopped moving for quietMs.
int Settled(const std::atomic<int>& counter, int quietMs, int timeoutMs)
{
    // Starting from -1 makes the first reading count as a change, so the quiet period begins with
    // the first look at the counter.
    int last = -1;
    auto changed = std::chrono::steady_clock::now();
    const auto deadline = changed + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const int now = counter.load();
        if (now != last) {
            last = now;
            changed = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - changed > std::chrono::milliseconds(quietMs)) {
            break;
        }
        CORV_Time::Sleep(20);
    }
    // When the time limit ends the loop the current value is returned too; the caller cannot tell
    // that it was still moving.
    return counter.load();
}

// About one second of 3,000 packets per second out through a sender stack,
// echoed by the peer, with conference messages among them: every packet
// that left or was dispatched, and every message, is in the recording.
void RecordBurst(TunnelOwner& t, PythonPeer& peer, const std::string& file, bool reliable)
{
    constexpr int kPackets = 3000;
    constexpr int kMessages = 30;
    // With 5004 as an external port the echoes reach the listener without a stack, which is what
    // makes t.events.received count them.
    t->AddExternalPortList({5004});
    ASSERT_TRUE(t->SetFilename(file.c_str()));
    ASSERT_TRUE(t->StartRecording());
    auto sender = t->AddSocketStack(0);
    ASSERT_TRUE(sender);
    std::string payload(200, 'p');
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPackets; ++i) {
        // Waiting for room keeps each of the 3000 packets from being offered to a full queue,
        // where a loss would upset the exact count at the end.
        while (sender->IsSendFull())
            CORV_Time::Sleep(1);
        // 10000000 + i has eight digits throughout, so the payload stays at 200 bytes while its
        // start differs from packet to packet.
        payload.replace(0, 8, std::to_string(10000000 + i));
        SendText(*sender, payload, 5004);
        // 3000 / 30 = 100, so a message goes out at i = 0, 100 and so on up to 2900, which makes
        // 30.
        if (i % (kPackets / kMessages) == 0) {
            EXPECT_TRUE(t->SaveExternalPacket(reinterpret_cast<const unsigned char*>("message"), 7, 1));
        }
        // Batches of 30 are timed from the common start: the first ends at 333 * 30 = 9990
        // microseconds, the last at 999000. A batch that runs late is followed by a shorter wait,
        // so delays do not add up.
        if (i % 30 == 29)
            std::this_thread::sleep_until(start + std::chrono::microseconds(333 * (i + 1)));
    }
    const long long reached = peer.SettledCount();
    // Both counts must have come to rest before recording stops; an echo arriving between this
    // reading and StopRecording would be in the file but not in the sum.
    const int echoed = Settled(t.events.received, 600, 8000);
    if (reliable) {
        EXPECT_EQ(reached, kPackets);
    } else {
        EXPECT_GT(reached, 0) << "UDP may lose datagrams at a slow peer, the recording nothing";
    }
    EXPECT_GT(echoed, 0);
    t->ReleaseSocketStack(sender);
    ASSERT_TRUE(t->StopRecording());
    std::string summary;
    ASSERT_EQ(RunIvcReader(file, {}, summary), 0) << summary;
    // Packets sent and echoes received are recorded under the same number, 0: with 2900 echoes the
    // reader must find 5900. Losses on the way to the peer do not change the 3000.
    EXPECT_EQ(JsonInt(summary, "0"), kPackets + echoed) << summary;
    EXPECT_EQ(JsonInt(summary, "1"), kMessages) << summary;
}

} // namespace

TEST(CTunnel, RecordingOverUdpUnderABurst)
{
    // Declared first and so destroyed last, after the tunnel has been stopped.
    TempDir dir;
    PythonPeer peer("udp", {KeySpec(1, kTestKey1)}, true, true);
    ASSERT_NE(peer.port(), 0);
    TunnelOwner t;
    t->SetTunnel(Config("127.0.0.1", peer.port()));
    t->SetCryptoSessionKeys(1, kTestKey1, 32, kTestSalt, 14, 0);
    ASSERT_TRUE(t->Start());
    RecordBurst(t, peer, dir.file("udp.ivc"), false);
}

TEST(CTunnel, RecordingOverTcpUnderABurst)
{
    TempDir dir;
    PythonPeer peer("tcp", {KeySpec(1, kTestKey1)}, true, true);
    ASSERT_NE(peer.port(), 0);
    TunnelOwner t;
    t->SetTCPTunnel(Config("127.0.0.1", peer.port()), true);
    t->SetCryptoSessionKeys(1, kTestKey1, 32, kTestSalt, 14, 0);
    ASSERT_TRUE(t->Start());
    ASSERT_TRUE(WaitFor([&] { return t.events.connects > 0; }, kSlowMs));
    RecordBurst(t, peer, dir.file("tcp.ivc"), true);
}

TEST(CTunnel, FiftyTcpReconnectionsKeepTheDescriptorCount)
{
    PythonPeer peer("tcp", {KeySpec(1, kTestKey1)}, false);
    ASSERT_NE(peer.port(), 0);
    TunnelOwner t;
    t->SetTCPTunnel(Config("127.0.0.1", peer.port()), true);
    t->SetCryptoSessionKeys(1, kTestKey1, 32, kTestSalt, 14, 0);
    ASSERT_TRUE(t->Start());
    ASSERT_TRUE(WaitFor([&] { return t.events.connects == 1; }, kSlowMs));
    ASSERT_TRUE(peer.WaitFor("\"connected\""));
    // The baseline is taken once both ends have reported the first connection, so its sockets are
    // part of the count.
    const int before = OpenDescriptors();
    for (int i = 1; i <= 50; ++i) {
        peer.Command("{\"cmd\": \"close\"}");
        // The first connection already counted as 1, so reconnection i brings the counter to i +
        // 1, and the fiftieth to 51. Waiting for the peer's own report as well keeps the next
        // close command from overtaking the connection it is meant for.
        ASSERT_TRUE(WaitFor([&] { return t.events.connects == i + 1; }, kSlowMs)) << "reconnection " << i;
        ASSERT_TRUE(peer.WaitFor("\"connected\"")) << "the peer took reconnection " << i;
    }
    // A socket retired by the last reconnection may still be held by a call
    // in progress for a moment.
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() <= before; }, 1000))
        << OpenDescriptors() << " descriptors open, " << before << " before";
    auto sender = t->AddSocketStack(0);
    ASSERT_TRUE(sender);
    SendText(*sender, "still here", 5004);
    EXPECT_TRUE(peer.WaitFor("\"type\": 2"));
    t->ReleaseSocketStack(sender);
}
