// The test relay of tools/tunnel_relay.py with two tunnels of this tree as its
// clients: what one sends reaches the other unchanged (the GCM tag and the MAC
// would refuse a single changed bit), over UDP, TCP and both mixed; packets
// dropped on purpose are the ones missing; the connection-type probe is answered.
#include "CTunnel.h"

#include "TunnelPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

using namespace orv::test;

namespace {

constexpr unsigned long long kTagA = 0x00A1A2A3A4A5A6A7ULL;
constexpr unsigned long long kTagB = 0x00B1B2B3B4B5B6B7ULL;
constexpr unsigned short kPort = 5004;

// A tunnel client of the relay with one stack on the test port.
struct Client
{
    std::shared_ptr<CORV_Tunnel> tunnel = std::make_shared<CORV_Tunnel>();
    CountingEvents events;
    std::shared_ptr<IORV_SocketStack> receiver;
    std::shared_ptr<IORV_SocketStack> sender;

    Client(const std::string& transport, const TunnelRelay& relay, unsigned long long tag,
           unsigned crypto = CORV_TunnelCrypto::kCryptoAesGcmHmac)
    {
        tunnel->SetListener(&events);
        ORV_TunnelConfig c;
        c.cryptoType = crypto;
        c.sourceTag = tag;
        c.destinationAddress = "127.0.0.1";
        if (transport == "tcp") {
            c.destinationPort = relay.tcpPort();
            tunnel->SetTCPTunnel(c, true);
        } else {
            c.destinationPort = relay.udpPort();
            tunnel->SetTunnel(c);
        }
        tunnel->SetCryptoSessionKeys(1, kTestKey1, 32, kTestSalt, 14, 0);
        started = tunnel->Start();
        receiver = tunnel->AddSocketStack(kPort);
        sender = tunnel->AddSocketStack(0);
        if (transport == "tcp")
            connected = WaitFor([&] { return events.connects > 0; }, kSlowMs);
    }
    ~Client()
    {
        tunnel->ReleaseSocketStack(sender);
        tunnel->ReleaseSocketStack(receiver);
        tunnel->Stop();
        tunnel->Clear();
    }
    void Send(const std::string& text)
    {
        sender->Send(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()), kPort);
    }
    // Every payload that arrives within timeoutMs of the previous one.
    std::vector<std::string> Receive(int timeoutMs)
    {
        std::vector<std::string> got;
        unsigned char buf[1500];
        while (receiver->GetHandle()->Wait(timeoutMs)) {
            for (int n; (n = receiver->Receive(buf, sizeof buf)) > 0;)
                got.emplace_back(reinterpret_cast<char*>(buf), size_t(n));
        }
        return got;
    }
    bool started = false;
    bool connected = true;
};

// Makes the relay know both clients: each sends until the other hears it.
void Introduce(Client& a, Client& b)
{
    for (int i = 0; i < 50; ++i) {
        a.Send("hello from a");
        b.Send("hello from b");
        if (!a.Receive(100).empty() && !b.Receive(100).empty())
            return;
    }
    FAIL() << "the relay never joined the two clients";
}

std::vector<std::string> Numbered(const std::string& prefix, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(prefix + std::to_string(i) + std::string(size_t(i) * 37, char('a' + i % 26)));
    return out;
}

std::vector<std::string> Collect(Client& to, size_t expected)
{
    std::vector<std::string> got;
    WaitFor(
        [&] {
            for (auto& p : to.Receive(50))
                if (p.rfind("hello", 0) != 0)
                    got.push_back(p);
            return got.size() >= expected;
        },
        10000);
    return got;
}

// Sizes from a few bytes up to the largest payload a tunnel sends (what a
// TCP frame carries), both ways at once; each side gets the other's in order.
// The number of payloads sent.
size_t CrossBothWays(Client& a, Client& b)
{
    auto fromA = Numbered("a->b ", 20);
    fromA.push_back(std::string(1144, 'x'));
    const auto fromB = Numbered("b->a ", 20);
    for (size_t i = 0; i < fromA.size(); ++i) {
        a.Send(fromA[i]);
        if (i < fromB.size())
            b.Send(fromB[i]);
    }
    EXPECT_EQ(Collect(b, fromA.size()), fromA);
    EXPECT_EQ(Collect(a, fromB.size()), fromB);
    return fromA.size() + fromB.size();
}

std::string ProbeFor(unsigned long long tag, unsigned short destinationPort)
{
    std::string p(23, '\0');
    p[1] = 3;
    for (int i = 0; i < 8; ++i)
        p[4 + i] = char((tag >> (8 * i)) & 0xFF);
    p[20] = char(destinationPort >> 8);
    p[21] = char(destinationPort & 0xFF);
    return p;
}

// Sends the probe as the engine does (three times, 10 ms apart) from a socket
// of its own and returns the first answer within the wait.
std::string Probe(unsigned short port, int waitMs)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string probe = ProbeFor(kTagA, port);
    for (int i = 0; i < 3; ++i) {
        ::sendto(s, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (i < 2)
            ::usleep(10000);
    }
    std::string answer;
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, waitMs) == 1) {
        char buf[256];
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n > 0)
            answer.assign(buf, size_t(n));
    }
    ::close(s);
    return answer;
}

} // namespace

class TunnelRelayTransports : public testing::TestWithParam<std::pair<std::string, std::string>>
{
};

TEST_P(TunnelRelayTransports, PacketsCrossUnchangedBothWays)
{
    TempDir dir;
    TunnelRelay relay({"--udp", "--tcp"}, dir.file("relay.log"));
    ASSERT_TRUE(relay.ready());
    Client a(GetParam().first, relay, kTagA);
    Client b(GetParam().second, relay, kTagB);
    ASSERT_TRUE(a.started && b.started && a.connected && b.connected);
    Introduce(a, b);
    const size_t sent = CrossBothWays(a, b);

    const std::string stats = relay.Ask(R"({"cmd": "stats"})");
    EXPECT_EQ(JsonInt(stats, "dropped"), 0) << stats;
    EXPECT_GE(JsonInt(stats, "forwarded"), static_cast<long long>(sent)) << stats;
    std::ifstream log(dir.file("relay.log"));
    std::string line;
    std::set<long long> tagsForwarded;
    while (std::getline(log, line))
        if (line.find("\"action\": \"forwarded\"") != std::string::npos)
            tagsForwarded.insert(JsonInt(line, "tag"));
    EXPECT_EQ(tagsForwarded, (std::set<long long>{(long long)kTagA, (long long)kTagB}));
}

INSTANTIATE_TEST_SUITE_P(Transports, TunnelRelayTransports,
                         testing::Values(std::pair<std::string, std::string>("udp", "udp"),
                                         std::pair<std::string, std::string>("tcp", "tcp"),
                                         std::pair<std::string, std::string>("udp", "tcp")),
                         [](const auto& info) { return info.param.first + "_" + info.param.second; });

// Two tunnels without encryption hold a call through the relay, over UDP and
// over TCP; the relay reads the port of each packet in the clear.
TEST(TunnelRelayClear, ClearTunnelsCallThroughTheRelay)
{
    for (const std::string transport : {"udp", "tcp"}) {
        SCOPED_TRACE(transport);
        TempDir dir;
        TunnelRelay relay({"--udp", "--tcp"}, dir.file("relay.log"));
        ASSERT_TRUE(relay.ready());
        Client a(transport, relay, kTagA, CORV_TunnelCrypto::kCryptoNone);
        Client b(transport, relay, kTagB, CORV_TunnelCrypto::kCryptoNone);
        ASSERT_TRUE(a.started && b.started && a.connected && b.connected);
        Introduce(a, b);
        CrossBothWays(a, b);
        EXPECT_EQ(a.tunnel->GetLastError(), "");

        std::ifstream log(dir.file("relay.log"));
        std::string line;
        bool largest = false;
        while (std::getline(log, line)) {
            if (line.find("\"action\": \"forwarded\"") == std::string::npos || JsonInt(line, "type") != 2)
                continue;
            EXPECT_EQ(JsonInt(line, "port"), kPort) << line;
            EXPECT_EQ(JsonInt(line, "counter"), 0) << line;
            largest = largest || JsonInt(line, "len") == 1144 + 22;
        }
        EXPECT_TRUE(largest) << "the largest payload crosses with 22 bytes around it";
    }
}

// A tunnel without encryption and one with it: the relay forwards both ways,
// and neither takes what the other sends.
TEST(TunnelRelayClear, ClearAndSealedTunnelsRefuseEachOther)
{
    TempDir dir;
    TunnelRelay relay({"--udp"}, dir.file("relay.log"));
    ASSERT_TRUE(relay.ready());
    Client clear("udp", relay, kTagA, CORV_TunnelCrypto::kCryptoNone);
    Client sealed("udp", relay, kTagB);
    ASSERT_TRUE(clear.started && sealed.started);
    std::set<long long> forwardedFrom;
    for (int i = 0; i < 50 && forwardedFrom.size() < 2; ++i) {
        clear.Send("clear " + std::to_string(i));
        sealed.Send("sealed " + std::to_string(i));
        CORV_Time::Sleep(50);
        std::ifstream log(dir.file("relay.log"));
        for (std::string line; std::getline(log, line);)
            if (line.find("\"action\": \"forwarded\"") != std::string::npos && JsonInt(line, "type") == 2)
                forwardedFrom.insert(JsonInt(line, "tag"));
    }
    ASSERT_EQ(forwardedFrom, (std::set<long long>{(long long)kTagA, (long long)kTagB}))
        << "the relay never forwarded both ways";
    EXPECT_EQ(clear.Receive(300), std::vector<std::string>{});
    EXPECT_EQ(sealed.Receive(300), std::vector<std::string>{});
}

TEST(TunnelRelayDrops, TheDroppedPacketsAreTheMissingOnes)
{
    struct Case
    {
        const char* what;
        const char* options; // extra relay option
        std::string rule;
        std::vector<int> missing; // of the 12 packets a sends, after the rule
    };
    const std::string key = KeySpec(1, kTestKey1);
    const Case cases[] = {
        {"the next three from a", "", R"({"cmd": "drop", "count": 3, "tag": )" + std::to_string(kTagA) + "}",
         {0, 1, 2}},
        {"one in every four, twice", "", R"({"cmd": "drop", "count": 2, "every": 4})", {3, 7}},
        {"another sender's packets only", "", R"({"cmd": "drop", "count": 3, "tag": )" + std::to_string(kTagB) + "}",
         {}},
        {"by tunnel port, read with the key", "--key", R"({"cmd": "drop", "count": 2, "port": 5004})", {0, 1}},
        {"another tunnel port", "--key", R"({"cmd": "drop", "count": 2, "port": 5006})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options = {"--udp"};
        if (std::string(c.options) == "--key") {
            options.push_back("--key");
            options.push_back(key);
        }
        TunnelRelay relay(options);
        ASSERT_TRUE(relay.ready());
        Client a("udp", relay, kTagA);
        Client b("udp", relay, kTagB);
        Introduce(a, b);
        EXPECT_NE(relay.Ask(c.rule).find("dropping"), std::string::npos);
        const auto sent = Numbered("p", 12);
        std::vector<std::string> expected;
        for (int i = 0; i < 12; ++i) {
            a.Send(sent[size_t(i)]);
            if (std::find(c.missing.begin(), c.missing.end(), i) == c.missing.end())
                expected.push_back(sent[size_t(i)]);
        }
        EXPECT_EQ(Collect(b, expected.size()), expected);
        EXPECT_EQ(JsonInt(relay.Ask(R"({"cmd": "stats"})"), "dropped"), (long long)c.missing.size());
    }
}

TEST(TunnelRelayProbe, AnswersTheConnectionTypeProbe)
{
    TunnelRelay relay({"--udp"});
    ASSERT_TRUE(relay.ready());
    const std::string answer = Probe(relay.udpPort(), 3000);
    ASSERT_GE(answer.size(), 2u);
    EXPECT_EQ(answer[1], 3) << "the prober takes \"udp\" from byte 1 = 3";
    // The answer may come before the relay has read the third probe.
    std::string stats;
    EXPECT_TRUE(WaitFor(
        [&] {
            stats = relay.Ask(R"({"cmd": "stats"})");
            return JsonInt(stats, "probes") == 3;
        },
        5000))
        << stats;
    EXPECT_NE(stats.find("\"clients\": []"), std::string::npos) << "a prober is no client: " << stats;

    // Clients joined after a probe still reach each other.
    Client a("udp", relay, kTagA);
    Client b("udp", relay, kTagB);
    Introduce(a, b);
}

TEST(TunnelRelayProbe, SilentRelayLeavesTheProbeToTcp)
{
    TunnelRelay relay({"--udp", "--tcp", "--no-probe-answer"});
    ASSERT_TRUE(relay.ready());
    EXPECT_EQ(Probe(relay.udpPort(), 500), "");
    // What the prober tries next: a TCP connection to the relay.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(relay.tcpPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::close(s);
}

TEST(TunnelRelayClients, AClientStartedAgainTakesThePlaceOfItsOldSelf)
{
    TunnelRelay relay({"--udp"});
    ASSERT_TRUE(relay.ready());
    Client b("udp", relay, kTagB);
    {
        Client a("udp", relay, kTagA);
        Introduce(a, b);
    }
    // A new start of the same end comes from a new port.
    Client again("udp", relay, kTagA);
    Introduce(again, b);
    again.Send("after the restart");
    EXPECT_EQ(Collect(b, 1), std::vector<std::string>{"after the restart"});
}

TEST(TunnelRelayClients, APreambleWrittenAgainBetweenFramesIsSkipped)
{
    TunnelRelay relay({"--udp", "--tcp"});
    ASSERT_TRUE(relay.ready());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int a = ::socket(AF_INET, SOCK_STREAM, 0);
    to.sin_port = htons(relay.tcpPort());
    ASSERT_EQ(::connect(a, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const int b = ::socket(AF_INET, SOCK_DGRAM, 0);
    to.sin_port = htons(relay.udpPort());
    const std::string hello(30, 'h');
    ::sendto(b, hello.data(), hello.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Both are clients once the relay has taken the connection and the datagram.
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string stats = relay.Ask(R"({"cmd": "stats"})");
            return stats.find("\"tcp 127.0.0.1") != std::string::npos &&
                   stats.find("\"udp 127.0.0.1") != std::string::npos;
        },
        5000));

    // Two packets of 258 and 30 bytes; the second preamble comes between them.
    const std::string first = std::string(1, '\x02') + std::string(257, 'a');
    const std::string second(30, 'b');
    std::string stream = "\x02";
    stream += char(first.size() & 0xFF);
    stream += char(first.size() >> 8);
    stream += first;
    stream += "\x02";
    stream += char(second.size());
    stream += '\0';
    stream += second;
    ASSERT_EQ(::send(a, stream.data(), stream.size(), 0), ssize_t(stream.size()));
    std::vector<std::string> got;
    pollfd p{b, POLLIN, 0};
    while (got.size() < 2 && ::poll(&p, 1, 5000) == 1) {
        char buf[2048];
        const ssize_t n = ::recv(b, buf, sizeof buf, 0);
        got.emplace_back(buf, size_t(n > 0 ? n : 0));
    }
    EXPECT_EQ(got, (std::vector<std::string>{first, second}));
    ::close(a);
    ::close(b);
}

namespace {

constexpr unsigned long long kTagC = 0x00C1C2C3C4C5C6C7ULL;

// Makes the reflector know every client: each sends until it has heard the
// greeting of every other one. Returns whether that happened.
bool IntroduceAll(std::vector<Client*> clients)
{
    std::vector<std::set<std::string>> heard(clients.size());
    for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < clients.size(); ++i)
            clients[i]->Send("hello from " + std::to_string(i));
        bool all = true;
        for (size_t i = 0; i < clients.size(); ++i) {
            for (auto& p : clients[i]->Receive(30))
                heard[i].insert(p);
            all = all && heard[i].size() == clients.size() - 1 &&
                  !heard[i].count("hello from " + std::to_string(i));
        }
        if (all)
            return true;
    }
    return false;
}

} // namespace

// The meeting's reflector (tools/media_reflector.py) with three tunnels of
// this tree: each one's packets reach the two others unchanged and never
// come back; the TCP tunnel that the reflector closes and keeps out for a
// second dials again and is heard once it is taken back.
TEST(MediaReflector, ThreeTunnelsReachEachOtherAndATcpTunnelComesBack)
{
    TempDir dir;
    TunnelRelay reflector({"--udp", "0", "--tcp", "0", "--key", KeySpec(1, kTestKey1)}, dir.file("reflector.log"),
                          "media_reflector.py");
    ASSERT_TRUE(reflector.ready());
    Client a("udp", reflector, kTagA);
    Client b("udp", reflector, kTagB);
    Client c("tcp", reflector, kTagC);
    ASSERT_TRUE(a.started && b.started && c.started && c.connected);
    ASSERT_TRUE(IntroduceAll({&a, &b, &c}));

    const auto fromA = Numbered("a->all ", 20);
    const auto fromC = Numbered("c->all ", 20);
    for (size_t i = 0; i < fromA.size(); ++i) {
        a.Send(fromA[i]);
        c.Send(fromC[i]);
    }
    std::vector<std::string> atB = Collect(b, fromA.size() + fromC.size());
    std::vector<std::string> bFromA, bFromC;
    for (auto& p : atB)
        (p.rfind("a->", 0) == 0 ? bFromA : bFromC).push_back(p);
    EXPECT_EQ(bFromA, fromA);
    EXPECT_EQ(bFromC, fromC);
    EXPECT_EQ(Collect(c, fromA.size()), fromA);
    EXPECT_EQ(Collect(a, fromC.size()), fromC) << "nothing of its own comes back to a";

    const std::string stats = reflector.Ask(R"({"cmd": "stats"})");
    EXPECT_NE(stats.find("\"" + std::to_string(kTagA) + "\": {\"transport\": \"udp\""), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"" + std::to_string(kTagC) + "\": {\"transport\": \"tcp\""), std::string::npos) << stats;
    EXPECT_EQ(JsonInt(stats, "send failed"), 0) << stats;

    const int connectsBefore = c.events.connects;
    EXPECT_NE(reflector.Ask(R"({"cmd": "close", "tag": )" + std::to_string(kTagC) + R"(, "seconds": 1})")
                  .find("\"connection\": true"),
              std::string::npos);
    // Sending finds the connection broken and dials again; the reflector
    // closes it while the second lasts, then keeps it.
    const bool back = WaitFor(
        [&] {
            c.Send("c again");
            for (auto& p : a.Receive(50))
                if (p == "c again")
                    return true;
            return false;
        },
        15000);
    EXPECT_TRUE(back);
    EXPECT_GT(c.events.connects.load(), connectsBefore);
    a.Send("a to c again");
    EXPECT_TRUE(WaitFor(
        [&] {
            for (auto& p : c.Receive(50))
                if (p == "a to c again")
                    return true;
            return false;
        },
        5000));
}
