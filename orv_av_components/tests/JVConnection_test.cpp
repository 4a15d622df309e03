// The media session's life cycle: the tunnel start in each connection mode,
// the connection-type probe against real answerers, the proxy query, the
// status text and the recorder without a tunnel.
#include "CTunnel.h"
#include "JVConnectionTestSupport.h"
#include "ProxyTestSupport.h"
#include "TunnelPeer.h"
#include "TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <string>

using namespace orv::test;

namespace {

// The host's tunnel record: counts connections and proxy queries; the query
// answers with the proxy that the test sets up.
std::atomic<int> g_connects{0};
std::atomic<int> g_queries{0};
std::atomic<unsigned short> g_proxyPort{0};
std::atomic<bool> g_answerQuery{true};

void onConnect(const char*, unsigned short) { ++g_connects; }

bool onProxyQuery(std::string* address, uint16_t* port, std::string* user, std::string* password)
{
    ++g_queries;
    if (!g_answerQuery)
        return false;
    *address = "127.0.0.1";
    *port = g_proxyPort;
    *user = "alice";
    *password = "secret";
    return true;
}

struct HostRecord : IORV_TunnelEvents2 {
    HostRecord()
    {
        g_connects = 0;
        g_queries = 0;
        g_answerQuery = true;
        OnConnect = onConnect;
        OnProxyQuery = onProxyQuery;
    }
};

// A loopback port that nothing listens on (a TCP connection is refused, a
// datagram is lost).
unsigned short DeadPort() { return FreeTcpPort(); }

std::string TunnelTo(unsigned short udpPort, unsigned short tcpPort)
{
    return "enable_tunnel=1?t_dest_addr=127.0.0.1?t_dest_port=" + std::to_string(udpPort) +
           "?t_tcp_server_addr=127.0.0.1?t_tcp_server_port=" + std::to_string(tcpPort) +
           "?t_local_address=127.0.0.1?t_connection_mode=udp";
}

} // namespace

TEST(JVConnection, ProbeFindsEachReachableMode)
{
    TunnelRelay udpRelay({"--udp"});
    TunnelRelay tcpRelay({"--udp", "--no-probe-answer", "--tcp"});
    ASSERT_TRUE(udpRelay.ready() && tcpRelay.ready());
    ORV_REQUIRE_TOOLS(Tinyproxy::kProgram);
    TempDir dir;
    Tinyproxy proxy(dir);
    ASSERT_TRUE(proxy.Ready());
    struct Case {
        const char* name;
        unsigned short udp;
        unsigned short tcp;
        unsigned short proxy; // 0: the host's query, which answers nothing
        const char* mode;
    };
    const Case cases[] = {
        {"relay answers the probe", udpRelay.udpPort(), DeadPort(), 0, "udp"},
        {"relay silent on UDP, TCP listening", tcpRelay.udpPort(), tcpRelay.tcpPort(), 0, "tcp"},
        {"only a proxy", DeadPort(), DeadPort(), proxy.port, "proxy"},
        {"nothing reachable", DeadPort(), DeadPort(), 0, "unknown"},
    };
    for (const auto& c : cases) {
        TestConnection session;
        HostRecord host;
        g_answerQuery = false;
        session.SetITunnelEvents(&host);
        session.Set(TunnelTo(c.udp, c.tcp));
        if (c.proxy)
            session.Set("t_tcp_proxy_addr=127.0.0.1?t_tcp_proxy_port=" + std::to_string(c.proxy));
        EXPECT_EQ(session.GetTunnelConnectionMode(), c.mode) << c.name;
        EXPECT_EQ(g_queries, c.proxy ? 0 : (std::string(c.mode) == "udp" || std::string(c.mode) == "tcp" ? 0 : 1))
            << c.name;
    }
}

TEST(JVConnection, AutoModeAnsweredByTheRelayStartsAConnectedUdpTunnel)
{
    TunnelRelay relay({"--udp"});
    ASSERT_TRUE(relay.ready());
    const int threadsBefore = ThreadCount();
    {
        TestConnection session;
        session.Set(TunnelTo(relay.udpPort(), DeadPort()) + "?t_connection_mode=auto");
        ASSERT_TRUE(session.Init());
        EXPECT_EQ(session.GetPropertyAsString("t_connection_mode"), "udp");
        ASSERT_TRUE(session.GetTunnel());
        EXPECT_TRUE(session.GetTunnel()->m_connect);
        const auto logs = session.Logs();
        EXPECT_TRUE(Contains(logs, "Tunnel mode : UDP"));
        EXPECT_TRUE(Contains(logs, "Tunnel configuration dst_addr:127.0.0.1, dst_port:" +
                                       std::to_string(relay.udpPort()) + ", snd_nic:"));
        EXPECT_TRUE(Contains(logs, "Starting Tunnel."));
        // The tunnel's own lines reach the host's log through the queue.
        EXPECT_TRUE(Contains(logs, "Tunnel : state idle -> starting")) << Joined(logs);

        // A second start finds the tunnel: no probe, no set-up line (the
        // tunnel's thread may still log its own start).
        EXPECT_TRUE(session.Init());
        const auto again = session.Logs();
        EXPECT_FALSE(Contains(again, "Tunnel mode") || Contains(again, "Starting Tunnel.")) << Joined(again);

        std::stringstream status;
        session.GetStatus(status);
        EXPECT_NE(status.str().find("__Jovira connection__\nAudio sender : NO\nVideo sender : NO\n"
                                    "Audio receivers : max 2, active 0\nVideo receivers : max 2, active 0\n"),
                  std::string::npos)
            << status.str();
        EXPECT_EQ(status.str().find("Tunnel : NO"), std::string::npos);

        session.DeInit();
        const auto stopLogs = session.Logs();
        EXPECT_TRUE(Contains(stopLogs, "Stopping Tunnel."));
        EXPECT_TRUE(Contains(stopLogs, "Tunnel : state ")) << Joined(stopLogs);
        EXPECT_FALSE(session.GetTunnel());
        session.DeInit();
        EXPECT_TRUE(session.Logs().empty());
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST(JVConnection, AutoModeWithNothingReachableFailsAndStaysUnknown)
{
    TestConnection session;
    session.Set(TunnelTo(DeadPort(), DeadPort()) + "?t_connection_mode=auto");
    EXPECT_FALSE(session.Init());
    const auto errors = session.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Exception : CORV_JVConnection\nDefining connection type.\n", 0), 0u) << errors[0];
    EXPECT_FALSE(session.GetTunnel());
    EXPECT_EQ(session.GetPropertyAsString("t_connection_mode"), "unknown");

    // "unknown" is no mode of its own: the next start takes the UDP branch
    // without probing.
    EXPECT_TRUE(session.Init());
    EXPECT_TRUE(Contains(session.Logs(), "Tunnel mode : UDP"));
    ASSERT_TRUE(session.GetTunnel());
    EXPECT_FALSE(session.GetTunnel()->m_connect);
}

TEST(JVConnection, RefusedStartsReportTheirReason)
{
    struct Case {
        const char* properties;
        bool withQuery;
        const char* error; // empty: Init succeeds
    };
    const Case cases[] = {
        {"t_connection_mode=tcp?t_local_address=", false, "Getting local IP address."},
        {"t_connection_mode=proxy", false, "Getting proxy configuration."},
        {"t_connection_mode=proxy?t_tcp_proxy_addr=127.0.0.1", true, ""}, // port 0: queried
        {"t_connection_mode=proxy?t_tcp_proxy_addr=127.0.0.1?t_tcp_proxy_port=9", true, ""},
        {"t_connection_mode=TCP", false, ""}, // not a TCP word: UDP
        {"t_crypto_type=5", false, "Tunnel security exception, unsupported algorithm."},
        // An encrypting tunnel needs its key: without one it would send nothing.
        {"t_crypto_type=8", false, "Tunnel security exception, no session key for crypto type 8."},
        {"t_crypto_type=8?t_crypto_context=1 "
         "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f a0a1a2a3a4a5a6a7a8a9aaabacad 0",
         false, ""},
        {"t_crypto_type=0", false, ""},
    };
    for (const auto& c : cases) {
        TestConnection session;
        HostRecord host;
        g_proxyPort = 9;
        if (c.withQuery)
            session.SetITunnelEvents(&host);
        session.Set(TunnelTo(DeadPort(), DeadPort()));
        session.Set(c.properties);
        const bool started = session.Init();
        const auto errors = session.Errors();
        if (*c.error) {
            EXPECT_FALSE(started) << c.properties;
            EXPECT_FALSE(session.GetTunnel()) << c.properties;
            EXPECT_TRUE(Contains(errors, c.error)) << c.properties << (errors.empty() ? "" : errors[0]);
        } else {
            EXPECT_TRUE(started) << c.properties;
            EXPECT_TRUE(session.GetTunnel()) << c.properties;
        }
        if (std::string(c.properties).find("t_tcp_proxy_port=9") != std::string::npos) {
            EXPECT_EQ(g_queries, 0) << "a set proxy address and port are not queried";
        }
        if (std::string(c.properties) == "t_connection_mode=TCP") {
            EXPECT_TRUE(Contains(session.Logs(), "Tunnel mode : UDP"));
        }
    }
}

// The password that the host's query answers is kept by the session: the
// start after a stop authenticates again without asking, and the password
// never shows in the settings.
TEST(JVConnection, QueriedProxyPasswordServesEveryLaterStart)
{
    ORV_REQUIRE_TOOLS(Tinyproxy::kProgram);
    TempDir dir;
    Tinyproxy proxy(dir);
    ASSERT_TRUE(proxy.Ready());
    TunnelRelay relay({"--tcp"});
    ASSERT_TRUE(relay.ready());
    TestConnection session;
    HostRecord host;
    g_proxyPort = proxy.port;
    session.SetITunnelEvents(&host);
    session.Set(TunnelTo(DeadPort(), relay.tcpPort()) + "?t_connection_mode=proxy");

    ASSERT_TRUE(session.Init());
    ASSERT_TRUE(WaitFor([] { return g_connects == 1; }, kSlowMs)) << ReadFile(proxy.log);
    EXPECT_EQ(g_queries, 1);
    EXPECT_EQ(session.GetPropertyAsString("t_tcp_proxy_usr"), "alice");
    EXPECT_EQ(session.GetPropertyAsString("t_tcp_proxy_pwd"), "");
    session.DeInit();

    g_answerQuery = false;
    ASSERT_TRUE(session.Init());
    ASSERT_TRUE(WaitFor([] { return g_connects == 2; }, kSlowMs)) << ReadFile(proxy.log);
    EXPECT_EQ(g_queries, 1);
    for (const auto& line : session.Logs())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(JVConnection, WithoutTunnelTheRecorderAndPacketsAnswerFailure)
{
    TestConnection session;
    EXPECT_TRUE(session.Init()); // "enable_tunnel" is 0
    EXPECT_FALSE(session.GetTunnel());
    EXPECT_EQ(session.SetSessionFileName("/tmp/x.ivc"), -2);
    EXPECT_FALSE(session.StartSessionRecorder());
    EXPECT_FALSE(session.StopSessionRecorder());
    const unsigned char packet[4] = {1, 2, 3, 4};
    EXPECT_EQ(session.SendExternalPacket(packet, 4, 5000), -2);
    EXPECT_EQ(session.SaveExternalPacket(packet, 4, 1), -2);
    // A session key set without a tunnel is only stored.
    EXPECT_EQ(session.SetProperties("t_crypto_context=1 00112233445566778899aabbccddeeff 0011223344556677889900112233 0"),
              0);
    std::stringstream status;
    session.GetStatus(status);
    EXPECT_NE(status.str().find("Tunnel : NO \n"), std::string::npos);
    EXPECT_TRUE(session.Errors().empty());
}

// The tunnel pointer has a short lock of its own: packet and recorder calls
// neither wait for a probing start nor race a start or stop on another thread.
TEST(JVConnection, TunnelCallsDoNotWaitForAProbingStart)
{
    TestConnection session;
    session.Set(TunnelTo(DeadPort(), DeadPort()) + "?t_connection_mode=auto");
    std::thread start([&] { session.Init(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the probe waits for an answer now
    const unsigned char packet[4] = {1, 2, 3, 4};
    const int64_t before = CORV_Time::GetTimestamp();
    EXPECT_EQ(session.SendExternalPacket(packet, 4, 7000), -2);
    EXPECT_FALSE(session.StopSessionRecorder());
    EXPECT_LT(CORV_Time::GetTimestamp() - before, 100);
    start.join();

    session.Set("t_connection_mode=udp");
    std::atomic<bool> done{false};
    std::thread user([&] {
        while (!done) {
            session.SendExternalPacket(packet, 4, 7000);
            session.SaveExternalPacket(packet, 4, 1);
            session.StopSessionRecorder();
            std::stringstream status;
            session.GetStatus(status);
        }
    });
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(session.Init());
        session.DeInit();
    }
    done = true;
    user.join();
}

// A tunnel that cannot send tells the host's error callback, once for each
// stretch of failures: here payloads too large for a tunnel packet, with one
// that leaves between the stretches.
TEST(JVConnection, TunnelSendFailuresReachTheErrorQueueOncePerStretch)
{
    TestConnection session;
    session.Set(TunnelTo(DeadPort(), DeadPort()));
    ASSERT_TRUE(session.Init()) << (session.Errors().empty() ? "" : session.Errors()[0]);
    const std::vector<unsigned char> large(1147, 1);
    const unsigned char small[4] = {1, 2, 3, 4};
    for (int stretch = 0; stretch < 2; ++stretch) {
        EXPECT_EQ(session.SendExternalPacket(large.data(), int(large.size()), 7000), 0);
        EXPECT_EQ(session.SendExternalPacket(large.data(), int(large.size()), 7000), 0);
        EXPECT_EQ(session.SendExternalPacket(small, sizeof small, 7000), 1);
    }
    EXPECT_EQ(session.Errors(), (std::vector<std::string>(2, "Tunnel : Sending packet error")));
}
