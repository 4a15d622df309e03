// The engine on its transport: log-in, connection events and failures, and
// the session-control exchanges, driven through a scripted transport.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "TMessageM2M_AUTH_REPLY_4.h"
#include "TMessageM2M_AUTH_REQ_4.h"
#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "TMessageM2M_CONFIG_REQ_4.h"
#include "TMessageM2M_CONFTIMEOUT.h"
#include "TMessageM2M_ECHO_REPLY_1.h"
#include "TMessageM2M_ECHO_REQ_1.h"
#include "TMessageM2M_INFO_REPLY_1.h"
#include "TMessageM2M_INFO_REQ_1.h"
#include "TMessageM2M_KEY_EXCHANGE.h"
#include "TMessageM2M_QUIT.h"
#include "TMessageM2M_REDIRECT.h"
#include "TMessageM2M_VER_REPLY_1.h"
#include "TMessageM2M_VER_REQ_1.h"
#include "jvmp_api.h"
#include "opaque.h"
#include "talk_stand_in.h"

namespace {

// Puts a ScriptedTalk in place of the engine's network transport. A test plays the server with
// talk->deliver(type, body) or by raising transport events directly, then inspects what the engine
// sent through talk and what it reported through host.
struct Connection : ::testing::Test {
    TCoreEngine engine;
    HostRecord host;
    // Not owned: the engine holds the transport, so this pointer is valid only until the engine
    // drops or replaces it. The creator below points it at each new one.
    ScriptedTalk* talk = nullptr;  // the engine's current transport
    std::vector<std::optional<TTLSConfig>> configs;  // what each transport was built with (none: plain)
    int created = 0;
    int destroyedBeforeNext = 0;

    void SetUp() override
    {
        // Opens the process's secrets before any log-in. The tests expect a client key password in
        // the TLS configuration and encipher keys under CM_Password_Key.
        OPAQUE_InitSecrets();
        engine.FEvents = &host;
        // Lines of level 1 and above reach the host, which the log checks rely on; level 0 is
        // dropped.
        engine.SetLogLevel(1);
        // The engine calls this for each transport it makes. The TLS configuration is copied
        // because the tests look at it after the call, and a null pointer is kept as an empty
        // entry so that a plain connection can be told from a TLS one.
        engine.FTalkCreator = [this](TalkImpl, TTLSConfig* config, const std::function<void(const std::string&)>&) {
            ++created;
            configs.push_back(config != nullptr ? std::optional<TTLSConfig>(*config) : std::nullopt);
            auto t = std::make_unique<ScriptedTalk>();
            // Taken before the move below, which empties t.
            talk = t.get();
            return std::unique_ptr<ITalk>(std::move(t));
        };
    }

    static TLoginCredentials Credentials()
    {
        // A numeric address keeps the log-in independent of name lookup. The role shows up again
        // as FAppType, and the web port goes to the transport, not into the connection target.
        TLoginCredentials c;
        c.userName = "ann";
        c.password = "s3cret-pass";
        c.conference = "Room";
        c.serverAddress = "127.0.0.1";
        c.serverPort = 5000;
        c.webPort = 8443;
        c.role = 2;
        c.ilm = 1;
        c.clm = 2;
        c.jid = 3;
        return c;
    }

    TMessageM2M_AUTH_REQ_4 sentLogIn(std::size_t n = 0) const
    {
        // Reads from the current transport, so after a redirection message 0 is the first one sent
        // to the new server. A wrong type is recorded as a failure, but the body is decoded all
        // the same.
        const auto [type, body] = talk->sentMessage(n);
        EXPECT_EQ(type, 42);
        return TMessageM2M_AUTH_REQ_4(body);
    }

    static std::string Accept(int userId = 12)
    {
        // Result 0 means accepted. UserId becomes the engine's own id, which later appears as the
        // source of its replies.
        TMessageM2M_AUTH_REPLY_4 reply;
        reply.Result = 0;
        reply.UserId = userId;
        reply.ConfName = std::string("Room");
        return reply.Encode();
    }
    static std::string Refuse(int result, const std::string& text)
    {
        TMessageM2M_AUTH_REPLY_4 reply;
        reply.Result = result;
        reply.msgUNI = text;
        return reply.Encode();
    }
    static std::string Redirect(const std::string& host, int port, int tunPort, const std::string& cookie)
    {
        // Both ports are given because the connection mode decides which one is used: port in mode
        // 0, tunPort in web mode.
        TMessageM2M_REDIRECT r;
        r.SrvHost = host;
        r.SrvPort = port;
        r.SrvTunPort = tunPort;
        r.Cookie = cookie;
        return r.Encode();
    }
    void loggedIn()
    {
        // Leaves two messages in talk->sent, the log-in and the configuration request that the
        // accepted answer triggers. Tests that count sends must start from there. A failed ASSERT
        // leaves only this helper, not the calling test.
        ASSERT_TRUE(engine.SendAuthReqMessage(Credentials()));
        talk->deliver(43, Accept());
        ASSERT_EQ(engine.FConnectionStatus.load(), Connected);
    }
};

// ---- Log-in ------------------------------------------------------------------------------

TEST_F(Connection, AFullLogInWithPasswordOrToken)
{
    for (const bool token : {false, true}) {
        SCOPED_TRACE(token ? "token" : "password");
        // Each round needs an engine without leftovers of the previous log-in. It borrows the
        // fixture's creator, so talk and configs follow this engine too.
        TCoreEngine fresh;
        // Detached so that the host records events of the fresh engine alone.
        engine.FEvents = nullptr;
        host.events.clear();
        host.logs.clear();
        fresh.FEvents = &host;
        fresh.SetLogLevel(1);
        fresh.FTalkCreator = engine.FTalkCreator;
        // A non-empty folder switches TLS on. It is given without a trailing slash, which the
        // engine must add, as checked below.
        fresh.set_CertificatesPath("certs");

        TLoginCredentials c = Credentials();
        if (token)
            c.token = "tok-123";
        ASSERT_TRUE(fresh.SendAuthReqMessage(c));
        EXPECT_EQ(fresh.FConnectionStatus.load(), Connecting);
        EXPECT_EQ(fresh.FAppType, 2);
        EXPECT_EQ(fresh.FTalkInfo.Address, "127.0.0.1");
        EXPECT_EQ(fresh.FTalkInfo.Port, 5000);

        // TLS: the folder, the server's name to check and the client key's password.
        ASSERT_TRUE(configs.back());
        // Refers into configs, which would move its elements if another transport were created;
        // none is before the last use.
        const TTLSConfig& tls = *configs.back();
        EXPECT_EQ(tls.certificatePath, "certs/");
        EXPECT_TRUE(tls.checkHost);
        EXPECT_EQ(tls.hostName, "127.0.0.1");
        EXPECT_FALSE(tls.keyPassword.empty());
        // The order counts: these settings must reach the transport in this sequence, and a later
        // SetMode would replace an earlier one.
        EXPECT_EQ(talk->calls, (std::vector<std::string>{"SetKeepAlive", "SetMode 0", "SetOneByte 0",
                                                         "SetWebPort 8443"}));

        const TMessageM2M_AUTH_REQ_4 request = sentLogIn();
        EXPECT_EQ(request.UserName(), "ann");
        // A token takes the place of the password: with one set, UseToken is 1 and the password
        // field goes out empty, although the credentials still hold both.
        EXPECT_EQ(request.UseToken(), token ? 1 : 0);
        EXPECT_EQ(request.Token(), token ? "tok-123" : "");
        EXPECT_EQ(request.UserPassword(), token ? "" : "s3cret-pass");
        EXPECT_EQ(request.SourcePort(), "5000");
        EXPECT_EQ(request.SourceIP(), fresh.FLocalAddress);
        EXPECT_EQ(request.pin().size(), 8U);
        // Eight characters ending in "==" are the base64 form of four bytes.
        EXPECT_EQ(request.pin().substr(6), "==");
        EXPECT_EQ(request.Capabilities(), "0");
        EXPECT_EQ(request.Cookie(), "");
        EXPECT_EQ(request.Conference(), "Room");
        EXPECT_EQ(request.Role(), 2);
        EXPECT_EQ(request.JID(), 3);
        EXPECT_EQ(request.ClientType(), 46);
        EXPECT_EQ(request.Kind(), "NX");

        talk->deliver(43, Accept(12));
        EXPECT_EQ(fresh.FConnectionStatus.load(), Connected);
        TMessageM2M_CONFIG_REPLY_4 reply;
        reply.AudioChannel = 1;
        talk->deliver(45, reply.Encode());

        // Slot 1 carries whole encoded messages and slot 52 a notice text. Entry 0 is the log-in
        // request and entry 2 the configuration request, so the notice of the accepted log-in
        // comes before the request that follows it.
        EXPECT_EQ(host.slots(), (std::vector<int>{1, 52, 1, 1, 4, 1}));
        EXPECT_EQ(host.events[1].args, "conference.authorized conference.your_id_is 12. conference.label \"Room\".");
        // The host's copy of the request keeps no secret; nor does the log.
        const TMessageM2M_AUTH_REQ_4 copy(TM2MBaseMessage(host.events[0].args).Payload());
        // The message on the wire does hold the secret, as checked above; only the copy for the
        // host is blanked, while harmless fields such as the user name stay.
        EXPECT_EQ(copy.UserPassword(), "");
        EXPECT_EQ(copy.Token(), "");
        EXPECT_EQ(copy.UserName(), "ann");
        EXPECT_EQ(TM2MBaseMessage(host.events[2].args).Type(), 44);
        EXPECT_FALSE(host.anyLogContains("s3cret-pass"));
        EXPECT_FALSE(host.anyLogContains("tok-123"));
        EXPECT_TRUE(host.logged("Sent => TMessageM2M_AUTH_REQ_4: ", 1));
        // The counterpart of the next test: with TLS the warning must not appear.
        EXPECT_FALSE(host.loggedPrefix("TCoreEngine::SendAuthReqMessage: credentials sent without TLS", 4));
    }
}

TEST_F(Connection, CredentialsWithoutTlsAreSentAndLogged)
{
    // An empty folder turns TLS off. The log-in is not refused for it: the request goes out, the
    // transport gets no TLS configuration, and a level 4 line records the fact without the
    // password.
    engine.set_CertificatesPath("");
    ASSERT_TRUE(engine.SendAuthReqMessage(Credentials()));
    EXPECT_FALSE(configs.back()) << "no TLS configuration";
    EXPECT_TRUE(host.logged("TCoreEngine::SendAuthReqMessage: credentials sent without TLS", 4));
    EXPECT_FALSE(host.anyLogContains("s3cret-pass"));
}

// Compares two routes to the same text: the engine that took part in the log-in, and the C
// interface fed with the raw message the host received. It fails if the host's copy lacks anything
// the media text needs.
TEST_F(Connection, TheLoggedInEngineGivesTheMediaTextAndSoDoesTheHostsCopy)
{
    loggedIn();
    talk->deliver(45, WorkedExample().Encode());
    const std::string expected = kWorkedText;
    EXPECT_EQ(engine.mediaConfigString(0, 0, 0), expected);

    // The configuration was delivered last, so the newest raw message is its copy.
    const std::string copy = host.raw.back();
    // The C interface takes no object, so its state is shared across calls. It is reset before use
    // to drop what an earlier test left, and again at the end for the next one.
    JvmpReset();
    JvmpDecodeConferenceConfiguration(copy.data(), static_cast<int>(copy.size()));
    char buffer[4096];
    // Goes in as the size of the buffer and comes back as the length of the text. A negative
    // result is turned into 0 below, since as a size it would become huge.
    int length = sizeof buffer;
    JvmpGetConferenceConfiguration(buffer, &length);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(length, 0))), expected);
    JvmpReset();
}

// No proxy port is set here, so the expected 3128 is the engine's own default. The direct settings
// are made first and the proxy ones after them, which makes SetMode 2 replace SetMode 0.
TEST_F(Connection, ThroughAProxyTheTransportGetsItAll)
{
    engine.FUseProxy = true;
    engine.FProxyAddr = "proxy.local";
    engine.FProxyUser = "CORP\\alice";
    engine.FProxyPwd = "proxy-secret";
    engine.FSelectorByte = 0;
    ASSERT_TRUE(engine.SendAuthReqMessage(Credentials()));
    EXPECT_EQ(talk->calls,
              (std::vector<std::string>{"SetKeepAlive", "SetMode 0", "SetOneByte 0", "SetWebPort 8443", "SetMode 2",
                                        "SetProxyAddr proxy.local", "SetProxyPort 3128",
                                        "SetProxyUser CORP\\alice", "SetProxyPwd proxy-secret"}));
    EXPECT_FALSE(host.anyLogContains("proxy-secret"));

    // The proxy refuses: the end of the connection names it, then the
    // password is gone.
    talk->disconnect();
    ASSERT_EQ(host.connectionErrors.size(), 1U);
    // The refusal is recognised by the state alone: the connection ends while still Connecting and
    // a proxy is in use, which gives reason 7.
    EXPECT_EQ(host.connectionErrors[0], std::make_pair(7, std::string("errGen.proxy_connection_failed")));
    EXPECT_TRUE(engine.FProxyPwd.empty());
}

// Each failed attempt must return false and leave nothing sent. They share one engine, so the
// counts below also show which failures reach the host: the first stop is only logged, the unknown
// name gives one connection error, and the missing transport gives one critical error.
TEST_F(Connection, LogInsThatStopBeforeTheRequest)
{
    // Web mode through a proxy is not offered.
    engine.FTalkMode = 1;
    engine.FUseProxy = true;
    EXPECT_FALSE(engine.SendAuthReqMessage(Credentials()));
    EXPECT_TRUE(host.logged("TCoreEngine::SendAuthReqMessage: Proxy mode http not implemented", 1));
    // The stop is an exception that SendAuthReqMessage catches itself: one line for the cause, one
    // at level 6 for the catch, and false for the caller.
    EXPECT_TRUE(host.logged("TCoreEngine::SendAuthReqMessage => raised: Proxy mode http not implemented", 6));
    EXPECT_TRUE(talk->sent.empty());
    // The selector byte is already changed when the attempt stops, so a failed log-in does not
    // leave the engine's settings untouched.
    EXPECT_EQ(engine.FSelectorByte, 5);

    // A name nobody knows.
    engine.FUseProxy = false;
    engine.FTalkMode = 0;
    TLoginCredentials c = Credentials();
    // The .invalid domain is reserved and never resolves, so the lookup fails on a working network
    // too.
    c.serverAddress = "no-such-host.invalid";
    EXPECT_FALSE(engine.SendAuthReqMessage(c));
    EXPECT_TRUE(talk->sent.empty());
    ASSERT_EQ(host.connectionErrors.size(), 1U);
    EXPECT_EQ(host.connectionErrors[0].second, "errGen.server_not_reachable");
    EXPECT_EQ(engine.FConnectionStatus.load(), NotConnected);

    // A negative port.
    c = Credentials();
    c.serverPort = -1;
    EXPECT_FALSE(engine.SendAuthReqMessage(c));

    // A transport that cannot be made.
    engine.FTalkCreator = [](TalkImpl, TTLSConfig*, const std::function<void(const std::string&)>&)
        -> std::unique_ptr<ITalk> { throw std::runtime_error("no thread"); };
    EXPECT_FALSE(engine.SendAuthReqMessage(Credentials()));
    // The previous transport is gone although no new one was made, so talk must not be used from
    // here on.
    EXPECT_EQ(engine.FTalk, nullptr);
    ASSERT_EQ(host.criticalErrors.size(), 1U);
    EXPECT_EQ(host.criticalErrors[0], "ERROR => TCoreEngine::TalkInitialize => raised: no thread");
}

// Passing no TLS configuration creates a plain transport and binds its events without a log-in,
// which later tests use to raise events directly.
TEST_F(Connection, TalkInitializeTwiceLeavesOneBoundTransport)
{
    engine.TalkInitialize(nullptr);
    engine.TalkInitialize(nullptr);
    EXPECT_EQ(created, 2);
    // The second call replaces the first transport, so the engine must hold the newest one; an
    // event bound to the old one would never arrive.
    ASSERT_EQ(engine.FTalk.get(), talk);
    const ITalk::Events& e = talk->events;
    EXPECT_TRUE(e.OnHND && e.OnMSG && e.OnConnect && e.OnDisconnect && e.OnError && e.OnSSLError &&
                e.OnPingFailed && e.OnLog);
    EXPECT_TRUE(host.logged("TalkInitialize: talk implementation scripted", 2));
    // Transport lines keep their level and carry the transport's tag.
    talk->events.OnLog(talk, "quiet", 0);
    // With the log level at 1 the line of level 0 is dropped and this one of level 5 passes.
    talk->events.OnLog(talk, "loud", 5);
    EXPECT_FALSE(host.anyLogContains("quiet"));
    EXPECT_EQ(host.logs.back().origin, TCoreEngine::kOriginTransport);
}

// TLS depends only on whether a folder is named, not on whether it exists: "/nowhere" switches it
// on.
TEST_F(Connection, SettersOfTheTarget)
{
    engine.set_CertificatesPath("");
    EXPECT_FALSE(engine.FUseTLS);
    engine.set_CertificatesPath("/nowhere");
    EXPECT_TRUE(engine.FUseTLS);
    engine.FTalkInfo = {"10.9.9.9", 7};
    // An empty address rejects the whole update: the port checked further down is still 7, not
    // 443.
    EXPECT_FALSE(engine.UpdateTalkInfo("", 443));
    EXPECT_EQ(engine.FTalkInfo.Address, "10.9.9.9");
    // Address and port are taken separately. A bad port returns false, yet the new address is
    // already stored, so false does not mean that nothing changed.
    EXPECT_FALSE(engine.UpdateTalkInfo("10.0.0.1", -1));
    EXPECT_EQ(engine.FTalkInfo.Address, "10.0.0.1");
    EXPECT_EQ(engine.FTalkInfo.Port, 7);
    // Port 0 is accepted; only negative ports are rejected.
    EXPECT_TRUE(engine.UpdateTalkInfo("10.0.0.1", 0));
    EXPECT_EQ(engine.FTalkInfo.Port, 0);
}

// ---- Answers to the log-in ------------------------------------------------------------------

TEST_F(Connection, RefusedLogInsThenTheDisconnection)
{
    struct Case {
        int result;
        int hostCode;
        std::string text;
    };
    // Results 7 and 49 reach the host unchanged with the server's text. Result 200 is passed on as
    // 64, and as the server sent no text, the engine builds one that names the original number.
    for (const Case& c : {Case{7, 7, "bad password"}, Case{49, 49, "see this"},
                          Case{200, 64, "conference.server_error_code: 200"}}) {
        SCOPED_TRACE(c.result);
        host.events.clear();
        ASSERT_TRUE(engine.SendAuthReqMessage(Credentials()));
        talk->deliver(43, Refuse(c.result, c.result == 200 ? "" : c.text));
        // The engine only asks the transport to close. Its state stays Connecting until the
        // transport reports the end, which the test plays next.
        EXPECT_EQ(talk->disconnects, 1);
        EXPECT_EQ(engine.FConnectionStatus.load(), Connecting);
        talk->disconnect();
        // Log-in request, dialog, answer, received copy, connection error.
        EXPECT_EQ(host.slots(), (std::vector<int>{1, 53, 3, 1, 0}));
        EXPECT_EQ(host.events[2].args, std::to_string(c.hostCode) + "|" + c.text);
        // Reason 3 follows from the connection ending while Connecting without a proxy. The
        // refusal itself went out earlier through slot 3, so the host gets both.
        EXPECT_EQ(host.events[4].args, "3|errGen.server_not_reachable");
        EXPECT_EQ(engine.FConnectionStatus.load(), NotConnected);
    }
}

// The engine handles one audio channel, as in the full log-in above, and refuses two. It falls
// back from Connected to Connecting and asks for the disconnection, but reports the error at once,
// without waiting for the transport to close.
TEST_F(Connection, ARefusedConfiguration)
{
    loggedIn();
    host.events.clear();
    TMessageM2M_CONFIG_REPLY_4 reply;
    reply.AudioChannel = 2;
    talk->deliver(45, reply.Encode());
    EXPECT_EQ(talk->disconnects, 1);
    EXPECT_EQ(engine.FConnectionStatus.load(), Connecting);
    EXPECT_EQ(host.slots(), (std::vector<int>{53, 0, 1}));
    EXPECT_EQ(host.events[1].args, "0|conference.audio_channels_not_supported");
}

// ---- Delivery outcomes and failures ---------------------------------------------------------

TEST_F(Connection, DeliveryOutcomesMoveTheState)
{
    struct Case {
        TwspCommHand outcome;
        ConnectionStatus before;
        bool redirecting;
        ConnectionStatus after;
        int reason;  // -1: unchanged
        int handshakes;
        bool redirectingAfter;
    };
    // A failed delivery moves the state one step towards NotConnected, with a reason that depends
    // on where it started. During a redirection a NAK only clears the flag, because losing the old
    // server is expected then. A timeout while connecting does not get that exemption, and the
    // last row is a value outside the enumeration.
    const Case cases[] = {
        {wspCommHandACK, Connected, true, Connected, -1, 0, true},
        {wspCommHandNIL, Connected, true, Connected, -1, 0, false},
        {wspCommHandNAK, Connected, false, Disconnecting, 0, 1, false},
        {wspCommHandNAK, Connecting, false, Disconnecting, 2, 1, false},
        {wspCommHandNAK, Disconnecting, false, NotConnected, 12, 1, false},
        {wspCommHandNAK, NotConnected, false, NotConnected, -1, 1, false},
        {wspCommHandNAK, Connected, true, Connected, -1, 0, false},
        {wspCommHandTIM, NotConnected, false, Disconnecting, 9, 1, false},
        {wspConnectTIM, Connecting, true, Disconnecting, 2, 1, false},
        {wspConnectERR, Connecting, true, Connecting, -1, 0, true},
        {static_cast<TwspCommHand>(-1), Connected, false, Connected, -1, 0, false},
    };
    engine.TalkInitialize(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "outcome " << c.outcome << " in " << c.before);
        engine.FConnectionStatus = c.before;
        // 5 serves as a marker: no row expects it as a new reason, so finding it afterwards proves
        // the reason was left alone.
        engine.FConnectionError = 5;
        engine.FRedirecting = c.redirecting;
        // Counted per case, since the host adds up its handshake notices.
        host.handshakes = 0;
        talk->events.OnHND(talk, nullptr, 10, c.outcome);
        EXPECT_EQ(engine.FConnectionStatus.load(), c.after);
        EXPECT_EQ(engine.FConnectionError.load(), c.reason < 0 ? 5 : c.reason);
        EXPECT_EQ(host.handshakes, c.handshakes);
        EXPECT_EQ(engine.FRedirecting.load(), c.redirectingAfter);
    }
    // Comes from the last row, the outcome outside the enumeration, which changes nothing but is
    // logged.
    EXPECT_TRUE(host.logged("TCoreEngine::OnTalkHandle => unknown error", 5));
}

// The first half calls the mapping as a plain function of state, error code and proxy use; the
// second half checks that the OnError event applies it.
TEST_F(Connection, NetworkErrorConditionsGiveTheirReasons)
{
    struct Case {
        ConnectionStatus status;
        int code;
        bool proxy;
        ConnectionError reason;
        const char* key;
    };
    // The state is considered first. While Connecting, a proxy takes the blame whatever the code,
    // even 0. Once Connected, the proxy no longer matters: ENOTCONN means the server ended the
    // connection with or without it. Codes without a rule give DISCONNECTING_BY_UNKNOWN and no
    // text.
    const Case cases[] = {
        {Connecting, ENOTCONN, false, DISCONNECTING_BY_WRONG_PORT, "errGen.server_not_reachable"},
        {Connecting, ECONNREFUSED, false, DISCONNECTING_BY_UNKNOWN, nullptr},
        {Connecting, 0, true, DISCONNECTING_BY_PROXY_ERROR, "errGen.proxy_connection_failed"},
        {Connecting, ECONNREFUSED, true, DISCONNECTING_BY_PROXY_ERROR, "errGen.proxy_connection_failed"},
        {Connected, EADDRNOTAVAIL, false, DISCONNECTING_BY_SUSPENSION, "errGen.disconnected_after_suspension"},
        {Connected, ENOTCONN, true, DISCONNECTING_BY_SERVER, "errGen.disconnected_by_server"},
        {Connected, ECONNRESET, false, DISCONNECTING_BY_NETWORK_FAILURE, "errGen.disconnected_by_network_failure"},
        {Connected, 0, false, DISCONNECTING_BY_UNKNOWN, nullptr},
        // The numbers of another system mean nothing here.
        {Connected, 57, false, DISCONNECTING_BY_UNKNOWN, nullptr},
        {Connected, 549, false, DISCONNECTING_BY_UNKNOWN, nullptr},
        {Disconnecting, ECONNRESET, false, DISCONNECTING_BY_UNKNOWN, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " in " << c.status);
        const auto found = TCoreEngine::ReasonOfNetworkError(c.status, c.code, c.proxy);
        EXPECT_EQ(found.reason, c.reason);
        // std::string must not be built from a null pointer, so a missing key is compared as an
        // empty text.
        EXPECT_EQ(std::string(found.textKey != nullptr ? found.textKey : ""), c.key != nullptr ? c.key : "");
    }

    // Through the event: the state, the reason and the host's notice.
    engine.TalkInitialize(nullptr);
    engine.FConnectionStatus = Connected;
    // Set so that the check below can show that a network error also ends a pending redirection.
    engine.FRedirecting = true;
    talk->events.OnError(talk, ECONNRESET, "127.0.0.1", 5000);
    EXPECT_EQ(engine.FConnectionStatus.load(), NotConnected);
    EXPECT_FALSE(engine.FRedirecting);
    ASSERT_EQ(host.connectionErrors.size(), 1U);
    EXPECT_EQ(host.connectionErrors[0], std::make_pair(4, std::string("errGen.disconnected_by_network_failure")));
    EXPECT_TRUE(host.logged("TCoreEngine::OnTalkError from: 127.0.0.1:5000, ErrorMsg:" + std::to_string(ECONNRESET), 5));
    // Nothing more once not connected.
    talk->events.OnError(talk, ECONNRESET, "127.0.0.1", 5000);
    EXPECT_EQ(host.connectionErrors.size(), 1U);
}

// One engine goes through several endings in turn. Each end leaves it NotConnected, so the state
// is set by hand before the next, and connectionErrors keeps growing.
TEST_F(Connection, EndsOfTheConnection)
{
    engine.TalkInitialize(nullptr);
    // The server ends a logged-in connection; the model is reset.
    engine.FConnectionStatus = Connected;
    // Stands for a running conference; the end of the connection must clear it.
    engine.FInConference = true;
    talk->disconnect();
    ASSERT_EQ(host.connectionErrors.size(), 1U);
    EXPECT_EQ(host.connectionErrors.back(), std::make_pair(1, std::string("errGen.disconnected_by_server")));
    EXPECT_FALSE(engine.FInConference);

    // A ping failure, then the disconnection: reason 9 and no text; a
    // second failure after a reason was set gives 12.
    engine.FConnectionStatus = Connected;
    // Clears the reason of the previous end. The ping failure gives 9 only when no reason is set,
    // otherwise 12.
    engine.FConnectionError = 0;
    talk->events.OnPingFailed(talk, "127.0.0.1", 5000, -1);
    EXPECT_EQ(engine.FConnectionStatus.load(), Disconnecting);
    EXPECT_EQ(host.connectionErrors.size(), 1U) << "a ping failure alone tells the host nothing";
    // The host hears of the failure only here, with the stored 9 instead of the 1 that a server's
    // disconnection of a Connected engine gives.
    talk->disconnect();
    EXPECT_EQ(host.connectionErrors.back(), std::make_pair(9, std::string()));
    talk->events.OnPingFailed(talk, "127.0.0.1", 5000, -1);
    EXPECT_EQ(engine.FConnectionError.load(), 12);

    // While connecting without a proxy the port was wrong, whatever the mode.
    engine.FConnectionStatus = Connecting;
    engine.FTalkMode = 1;
    talk->disconnect();
    // The 12 stored by the second ping failure does not show: ending while Connecting sets its own
    // reason, 3.
    EXPECT_EQ(host.connectionErrors.back(), std::make_pair(3, std::string("errGen.server_not_reachable")));

    // Not connected: logs only.
    const std::size_t before = host.connectionErrors.size();
    talk->disconnect();
    EXPECT_EQ(host.connectionErrors.size(), before);
}

// Reason 0 with no text lets the host tell the user's own exit from an end by the server, which is
// reason 1 with a text.
TEST_F(Connection, TheUsersOwnQuitIsReportedAsTheUsers)
{
    loggedIn();
    // Despite its name this sends no message; it asks the transport to disconnect, and the host is
    // told once the transport confirms.
    engine.SendQuitMessage();
    EXPECT_EQ(talk->disconnects, 1);
    EXPECT_TRUE(talk->sent.size() == 2U) << "no message goes out: only the log-in and configuration requests";
    talk->disconnect();
    ASSERT_EQ(host.connectionErrors.size(), 1U);
    EXPECT_EQ(host.connectionErrors[0], std::make_pair(0, std::string()));

    // Without a transport it does nothing.
    TCoreEngine bare;
    // Passes if it returns: an engine without a transport has nothing to close.
    bare.SendQuitMessage();
}

// Raises the TLS error from within the transport's send, so the engine is called back while its
// own SendAuthReqMessage is still running. Handling the error must not depend on that call having
// finished.
TEST_F(Connection, ATlsFailureInsideTheSendIsReportedOnTheSendingThread)
{
    engine.set_CertificatesPath("certs");
    // A copy of the fixture's creator, as the assignment below overwrites the original that the
    // new one still calls.
    auto creator = engine.FTalkCreator;
    engine.FTalkCreator = [&](TalkImpl impl, TTLSConfig* tls, const std::function<void(const std::string&)>& log) {
        auto made = creator(impl, tls, log);
        // The fixture's creator has just pointed talk at the new transport, so the hook lands on
        // the one about to be used.
        talk->duringSend = [](ScriptedTalk& t) {
            t.events.OnSSLError(&t, -5, "no client certificate", "127.0.0.1", 5000);
        };
        return made;
    };
    // The result is true although the connection has already failed. The caller learns of the
    // failure through the state and the host's events, not from the return value.
    ASSERT_TRUE(engine.SendAuthReqMessage(Credentials()));
    EXPECT_EQ(engine.FConnectionStatus.load(), NotConnected);
    std::vector<HostEvent> errors;
    for (const auto& e : host.events)
        if (e.slot == 0 || e.slot == 55)
            errors.push_back(e);
    ASSERT_EQ(errors.size(), 2U);
    EXPECT_EQ(errors[0].args, "12|errSSL.tls_connection_problem");
    EXPECT_EQ(errors[1].args, "errGen.error_title|errSSL.app_certificate_missing");
    // The report must happen inside the send and not be handed to another thread.
    EXPECT_EQ(errors[0].thread, std::this_thread::get_id());
    EXPECT_EQ(errors[1].thread, std::this_thread::get_id());

    // Not connected: only the shown error, naming the server of the log-in.
    talk->events.OnSSLError(talk, 62, "name", "127.0.0.1", 5000);
    // Still one: a TLS error on an engine that is not connected adds no second connection error.
    EXPECT_EQ(host.connectionErrors.size(), 1U);
    EXPECT_EQ(host.shownErrors.back().second, "errSSL.server_identity_not_verified");
}

// ---- Redirection ----------------------------------------------------------------------------

TEST_F(Connection, ARedirectLogsInToTheNextServerWithItsCookieOnce)
{
    // Follows a redirection through its two steps. The message makes the engine store the new
    // server, set FRedirecting and ask for the disconnection; the new log-in starts only when the
    // old transport reports its end.
    engine.set_CertificatesPath("certs");
    loggedIn();
    host.events.clear();
    talk->deliver(115, Redirect("::1", 6000, 6443, "c00kie"));
    EXPECT_EQ(engine.FConnectionStatus.load(), NotConnected);
    EXPECT_TRUE(engine.FRedirecting);
    // At this point talk is still the old transport, which has been asked to close.
    EXPECT_EQ(talk->disconnects, 1);
    EXPECT_EQ(engine.FServerAddress, "::1");
    EXPECT_EQ(engine.FServerPort, 6000);

    // From here on talk is a different object, since the creator runs inside this call. The engine
    // must not touch the old transport after replacing it.
    talk->disconnect();  // the old transport goes away inside its own event
    EXPECT_EQ(created, 2);
    // The planned disconnection is not an error, so the host gets none.
    EXPECT_TRUE(host.connectionErrors.empty());
    const TMessageM2M_AUTH_REQ_4 request = sentLogIn();
    EXPECT_EQ(request.Cookie(), "c00kie");
    EXPECT_EQ(request.SourcePort(), "6000");
    EXPECT_EQ(request.UserPassword(), "s3cret-pass") << "the stored credentials serve again";
    EXPECT_EQ(engine.FTalkInfo.Address, "::1");
    EXPECT_EQ(engine.FTalkInfo.Port, 6000);
    ASSERT_TRUE(configs.back());
    EXPECT_EQ(configs.back()->hostName, "::1") << "the certificate is checked against the new server";
    // The tunnel port of the redirection takes the place of the web port from the credentials,
    // which was 8443.
    EXPECT_EQ(talk->calls[3], "SetWebPort 6443");
    EXPECT_FALSE(engine.FRedirecting);
    // The cookie is good for one log-in and is cleared once used, so that it cannot go to a later
    // server.
    EXPECT_EQ(engine.FCredentials.cookie, "");
    EXPECT_EQ(engine.FConnectionStatus.load(), Connecting);

    // Without a cookie piece the next log-in carries none.
    talk->deliver(43, Accept());
    // The second log-in was accepted just above, so this redirection meets a connected engine
    // again. It sets neither cookie nor tunnel port, and must not revive the earlier cookie.
    TMessageM2M_REDIRECT plain;
    plain.SrvHost = std::string("127.0.0.1");
    plain.SrvPort = 7000;
    talk->deliver(115, plain.Encode());
    talk->disconnect();
    EXPECT_EQ(sentLogIn().Cookie(), "");
    EXPECT_EQ(sentLogIn().SourcePort(), "7000");
}

// In web mode the connection goes to 6443, where mode 0 would use 6000. The credentials keep both
// numbers, so the choice is made again from the mode.
TEST_F(Connection, ARedirectInWebModeConnectsToTheTunnelPort)
{
    engine.FTalkMode = 1;
    loggedIn();
    talk->deliver(115, Redirect("127.0.0.1", 6000, 6443, ""));
    EXPECT_EQ(engine.FServerPort, 6443);
    EXPECT_EQ(engine.FCredentials.serverPort, 6000);
    EXPECT_EQ(engine.FCredentials.webPort, 6443);
}

// Without a server to go to, a redirection must leave the working connection alone: state,
// credentials and transport stay as they were.
TEST_F(Connection, RedirectsThatNameNoServerChangeNothing)
{
    loggedIn();
    // The first body has an empty SrvHost, the second lacks the piece altogether; both count as
    // naming no server. The log still closes the message as processed properly, so that line does
    // not mean the redirection was followed.
    for (const std::string& body : {Redirect("", 6000, 6443, "c"), std::string("Cookie=c?SrvPort=6000?SrvTunPort=6443")}) {
        SCOPED_TRACE(body);
        host.logs.clear();
        talk->deliver(115, body);
        EXPECT_TRUE(host.logged("TCoreEngine::ReceivedRedirect => no SrvHost, ignored", 5));
        EXPECT_TRUE(host.logged("Received message TMessageM2M_REDIRECT processed properly", 1));
        EXPECT_EQ(engine.FConnectionStatus.load(), Connected);
        EXPECT_FALSE(engine.FRedirecting);
        EXPECT_EQ(engine.FCredentials.serverAddress, "127.0.0.1");
        EXPECT_EQ(talk->disconnects, 0);
    }

    // A recorded redirect: no transport.
    TCoreEngine recorded;
    // Shares the host of the fixture, so its log lines arrive in the same list.
    recorded.FEvents = &host;
    recorded.SetLogLevel(1);
    // Feeds a framed message in directly, as no transport is there to deliver it. The engine must
    // stop before storing the address, since there is no connection to move.
    recorded.ManageSessPlayerMessage(Frame(115, Redirect("10.1.1.1", 1, 2, "c")));
    EXPECT_TRUE(host.logged("TCoreEngine::ReceivedRedirect => FTalk=nullptr !!!", 5));
    EXPECT_FALSE(recorded.FRedirecting);
    EXPECT_EQ(recorded.FCredentials.serverAddress, "");
}

// After the redirection the engine is already NotConnected, and only FRedirecting makes the coming
// disconnection start a log-in. The NAK clears that flag, so the disconnection ends things and no
// second transport is created.
TEST_F(Connection, ADeliveryFailureBetweenRedirectAndDisconnectionCancelsTheRelogin)
{
    loggedIn();
    talk->deliver(115, Redirect("127.0.0.1", 6000, 6443, "c"));
    talk->events.OnHND(talk, nullptr, 0, wspCommHandNAK);
    EXPECT_FALSE(engine.FRedirecting);
    talk->disconnect();
    EXPECT_EQ(created, 1);
}

// ---- Session control -----------------------------------------------------------------------

TEST_F(Connection, RequestsAreAnswered)
{
    loggedIn();  // own id 12
    // Each request gets its own source and numbers, so a reply built from the wrong request would
    // show.
    TMessageM2M_ECHO_REQ_1 echo;
    echo.SrcId = 5;
    echo.Time = std::string("T-1");
    echo.vid = 3;
    echo.tid = 9;
    TMessageM2M_INFO_REQ_1 info;
    info.SrcId = 6;
    info.vid = 4;
    info.tid = 8;
    TMessageM2M_VER_REQ_1 ver;
    ver.SrcId = 7;
    ver.vid = 1;
    ver.tid = 2;

    // Skips the two messages of the log-in, so the indices below count the replies only.
    const std::size_t before = talk->sent.size();
    talk->deliver(103, echo.Encode());
    talk->deliver(105, info.Encode());
    talk->deliver(107, ver.Encode());
    ASSERT_EQ(talk->sent.size(), before + 3);

    const auto [echoType, echoBody] = talk->sentMessage(before);
    EXPECT_EQ(echoType, 104);
    const TMessageM2M_ECHO_REPLY_1 echoReply(echoBody);
    // The reply swaps the direction: the engine's own id 12 becomes the source and the requester's
    // 5 the destination. Time, vid and tid come back unchanged, which lets the requester match the
    // reply to its request.
    EXPECT_EQ(echoReply.SrcId(), 12);
    EXPECT_EQ(echoReply.DstId(), 5);
    EXPECT_EQ(echoReply.Time(), "T-1");
    EXPECT_EQ(echoReply.vid(), 3);
    EXPECT_EQ(echoReply.tid(), 9);

    const auto [infoType, infoBody] = talk->sentMessage(before + 1);
    EXPECT_EQ(infoType, 106);
    const TMessageM2M_INFO_REPLY_1 infoReply(infoBody);
    EXPECT_EQ(infoReply.DstId(), 6);
    EXPECT_EQ(infoReply.Info(), engine.GetInfo());
    EXPECT_EQ(infoReply.tid(), 8);

    const auto [verType, verBody] = talk->sentMessage(before + 2);
    EXPECT_EQ(verType, 108);
    const TMessageM2M_VER_REPLY_1 verReply(verBody);
    EXPECT_EQ(verReply.DstId(), 7);
    EXPECT_EQ(verReply.Info(), "Type:        \r\nVersion Int: 20230214\r\nVersion Pck: 20100108\r\n"
                               "Build:       1.0\r\nDate:        20100108\r\n");
    EXPECT_TRUE(host.logged("Sent => TMessageM2M_VER_REPLY_1: ", 1));
    EXPECT_TRUE(host.logged("Received message TMessageM2M_INFO_REQ_1 processed properly", 1));
    // Unlike the INFO request, a VER request leaves no such line at level 1.
    EXPECT_FALSE(host.loggedPrefix("Received message TMessageM2M_VER_REQ_1", 1));

    // A player answers nothing but still closes its lines.
    engine.FAppType = tvAppPlayer;
    talk->deliver(103, echo.Encode());
    EXPECT_EQ(talk->sent.size(), before + 3);
    EXPECT_TRUE(host.logged("Received message TMessageM2M_ECHO_REQ_1 processed properly", 1));
}

// A ping to another client is an echo request, type 103, with that client's id as destination and
// the engine's own id 12 as source.
TEST_F(Connection, SendsOfTheHost)
{
    loggedIn();
    const std::size_t before = talk->sent.size();
    engine.SendPingMessage(33);
    engine.SendChangeLangMessage(3);
    ASSERT_EQ(talk->sent.size(), before + 2);
    const auto [pingType, pingBody] = talk->sentMessage(before);
    EXPECT_EQ(pingType, 103);
    const TMessageM2M_ECHO_REQ_1 ping(pingBody);
    EXPECT_EQ(ping.SrcId(), 12);
    EXPECT_EQ(ping.DstId(), 33);
    // The language change goes out as type 136.
    EXPECT_EQ(talk->sentMessage(before + 1).first, 136);
    EXPECT_EQ(engine.FLanguage, 0) << "the engine's own language stays";
    EXPECT_TRUE(host.logged("Try to Ping client with ID: 33", 1));
}

// A quit from the server does not close the connection: the engine logs it as not managed and
// stays Connected. The timeout only becomes a notice with the remaining 5 minutes. Neither is
// answered.
TEST_F(Connection, ServerNoticesThatOnlyInform)
{
    loggedIn();
    host.events.clear();
    const std::size_t before = talk->sent.size();
    TMessageM2M_QUIT quit;
    talk->deliver(12, quit.Encode());
    TMessageM2M_CONFTIMEOUT timeout;
    timeout.Timeout = 5;
    talk->deliver(56, timeout.Encode());

    EXPECT_EQ(talk->sent.size(), before);
    EXPECT_EQ(talk->disconnects, 0);
    EXPECT_EQ(engine.FConnectionStatus.load(), Connected);
    EXPECT_TRUE(host.logged("Received message from server => TMessageM2M_QUIT: ", 1));
    EXPECT_TRUE(host.logged("TMessageM2M_QUIT message is not managed !!!", 2));
    EXPECT_TRUE(host.logged("Received message TMessageM2M_QUIT processed properly", 1));
    // The quit gives just its message copy; the timeout gives the notice and then its copy.
    EXPECT_EQ(host.slots(), (std::vector<int>{1, 52, 1}));
    EXPECT_EQ(host.events[1].args, "conference.will_terminate_in 5 conference.minutes_unit");
}

// The engine keeps the previous key pair beside the current one. The test follows the pair through
// two exchanges, then through a new configuration that starts the sequence again.
TEST_F(Connection, KeyExchangesReachTheHostAndKeepThePreviousKeys)
{
    loggedIn();
    const auto enciphered = [](const std::string& plain) {
        std::string hex;
        // Keys travel as hex text enciphered under CM_Password_Key; the engine deciphers them, and
        // the host receives the plain form.
        OPAQUE_encode_AES256_HEX(CM_Password_Key, plain, hex);
        return hex;
    };
    TMessageM2M_CONFIG_REPLY_4 config;
    // k0 and s0 are the starting pair, which the first exchange after a configuration moves to the
    // old place.
    config.mk = enciphered("k0");
    config.ms = enciphered("s0");
    talk->deliver(45, config.Encode());

    const std::size_t before = talk->sent.size();
    host.events.clear();
    for (const auto& [mk, ms, mki] : {std::tuple{"k1", "s1", 1}, std::tuple{"k2", "s2", 2}}) {
        TMessageM2M_KEY_EXCHANGE exchange;
        exchange.mk = enciphered(mk);
        exchange.ms = enciphered(ms);
        exchange.mki = mki;
        exchange.kd = 24;
        talk->deliver(135, exchange.Encode());
    }
    EXPECT_EQ(talk->sent.size(), before) << "a key exchange is not answered";
    EXPECT_EQ(host.slots(), (std::vector<int>{49, 1, 49, 1}));
    // The order is mki, mk, ms, kd.
    EXPECT_EQ(host.events[0].args, "1|k1|s1|24");
    EXPECT_EQ(host.events[2].args, "2|k2|s2|24");
    ASSERT_TRUE(engine.FExchangedKey);
    // After the second exchange the current pair is k2 and s2, so the old one is k1 and s1, not
    // the k0 and s0 of the configuration.
    EXPECT_EQ(engine.FExchangedKey->mk_old, "k1");
    EXPECT_EQ(engine.FExchangedKey->ms_old, "s1");

    // The first exchange after a configuration takes its keys as the old ones.
    talk->deliver(45, config.Encode());
    // The second delivery of the configuration puts k0 and s0 back as the current pair, so k2 and
    // s2 must not turn up as old keys below.
    TMessageM2M_KEY_EXCHANGE exchange;
    exchange.mk = std::string("00ff");  // does not decipher
    talk->deliver(135, exchange.Encode());
    // A key that cannot be deciphered becomes empty instead of keeping the former value, but the
    // exchange still counts: the old pair is moved along as usual.
    EXPECT_EQ(engine.FExchangedKey->mk, "");
    EXPECT_EQ(engine.FExchangedKey->mk_old, "k0");
    EXPECT_EQ(engine.FExchangedKey->ms_old, "s0");
}

}  // namespace
