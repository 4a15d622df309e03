// The engine's log-in over the real transport against the conference test
// server (tools/conference_server.py with its log-in scenarios) on loopback,
// over TLS, with and without token mode: what the host receives (slot,
// arguments, thread) and what the server saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TunnelTestSupport.h"
#include "asio_talk.h"
#include "conference_server.h"
#include "opaque.h"
#include "proxy_fixtures.h"
#include "talk_stand_in.h"
#include "wsp_talk.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The fallback applies when the variable is unset; one that is set but empty gives an empty
// string.
std::string env(const char* name, const char* fallback = "")
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

// The client key's password of the test secrets (crypto_test_secrets.conf).
constexpr char kClientKeyPassword[] = "test-tls-key-password";

// TLS fixtures shared by the suite: a CA, a server certificate for
// 127.0.0.1 and the client's certificate folder.
std::filesystem::path& Fixtures()
{
    // Starts as an empty path, which `SetUpTestSuite` takes as "not made yet" and
    // `TearDownTestSuite` restores.
    static std::filesystem::path folder;
    return folder;
}

// The conference server with a log-in scenario, over TLS unless `tls` is
// false, in token mode when `token`.
struct LoginServer : ConferenceServer {
    LoginServer(const std::string& scenario, bool token, bool tls = true, int redirectPort = 0,
                const std::vector<std::string>& extra = {})
        : ConferenceServer(Options(scenario, token, tls, redirectPort, extra))
    {
    }
    // Static because its result is needed to construct the base, before this object exists.
    static std::vector<std::string> Options(const std::string& scenario, bool token, bool tls, int redirectPort,
                                            const std::vector<std::string>& extra)
    {
        std::vector<std::string> o{"--login", scenario, "--msgtool",
                                   env("ORV_BINARY_DIR") + "/bin/jvmp_msgtool"};
        if (tls)
            o.insert(o.end(), {"--cert", (Fixtures() / "server_ip.pem").string(), "--key",
                               (Fixtures() / "leaf.key").string()});
        else
            o.push_back("--no-tls");
        if (token)
            o.push_back("--token");
        // Port 0 stands for no redirect, so the option is left out.
        if (redirectPort != 0)
            o.insert(o.end(), {"--redirect-port", std::to_string(redirectPort)});
        // Appended last, after the options chosen by the flags.
        o.insert(o.end(), extra.begin(), extra.end());
        return o;
    }
    // The conference messages of `type` that the server received.
    std::vector<Json> received(int type)
    {
        // Picks from the recorded events; tests that depend on a message having arrived call
        // `waitReceived` first.
        return Events([type](const Json& e) { return e["event"] == "message" && e["type"] == type; });
    }
    bool waitReceived(int type, int ms = 10000)
    {
        // A null result means that the time ran out without a match, so this returns false on a
        // timeout.
        return !WaitFor([type](const Json& e) { return e["event"] == "message" && e["type"] == type; }, ms)
                    .is_null();
    }
};

struct LoginPeer : ::testing::TestWithParam<bool> {
    // Declared before the engine so that it is destroyed after it, since the engine keeps a
    // pointer to it in `FEvents`.
    HostRecord host;
    std::unique_ptr<TCoreEngine> engine = std::make_unique<TCoreEngine>();

    // Tests also call this by hand after replacing the engine. The host record is not reset then,
    // so events of earlier sessions stay at its front.
    void SetUp() override
    {
        OPAQUE_InitSecrets();
        engine->FEvents = &host;
        engine->SetLogLevel(1);
        engine->set_CertificatesPath((Fixtures() / "certs").string());
    }
    static void SetUpTestSuite()
    {
        // Does nothing if the folder is already there. The derived fixtures inherit this function,
        // and as suites of their own they make the folder again after the previous suite has
        // cleared it.
        if (!Fixtures().empty())
            return;
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        Fixtures() = std::filesystem::temp_directory_path() / ("login_tls." + std::to_string(::getpid()));
        std::filesystem::create_directories(Fixtures());
        const std::string script = env("ORV_SOURCE_DIR") + "/messaging/tests/tls_fixtures.sh";
        ASSERT_EQ(std::system(("sh " + script + " " + Fixtures().string() + " " + kClientKeyPassword).c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        // With an error code, a failed removal does not throw and the path is still cleared below.
        std::error_code ignored;
        std::filesystem::remove_all(Fixtures(), ignored);
        Fixtures().clear();
    }
    void TearDown() override { engine.reset(); }  // the transport stops before the host goes

    // Valid in `TEST_P` tests alone: `GetParam` has no value in the `TEST_F` tests of the derived
    // fixtures, which pass the mode as a literal.
    bool token() const { return GetParam(); }

    void logIn(const LoginServer& peer, TCoreEngine& who, const std::string& userName = "ann")
    {
        TLoginCredentials c;
        c.userName = userName;
        c.password = "s3cret-pass";
        c.conference = "Room";
        c.serverAddress = "127.0.0.1";
        c.serverPort = peer.direct;
        c.role = 2;
        // True does not mean logged in: the test with the missing client certificate passes here
        // too and ends up not connected. Callers have to wait for the host events or check the
        // status.
        ASSERT_TRUE(who.SendAuthReqMessage(c));
    }
    void logIn(const LoginServer& peer) { logIn(peer, *engine); }
    bool waitSlots(std::size_t count, std::chrono::milliseconds limit = 10s)
    {
        // The count covers all events since the test began, so after an earlier session the caller
        // adds the number that was already there. More events than `count` may have arrived by the
        // time this returns.
        const bool done =
            host.waitFor([count](const std::vector<HostEvent>& e) { return e.size() >= count; }, limit);
        if (!done)
            dump();
        return done;
    }
    // What the host received, for a failure's report.
    void dump() const
    {
        // Slot 1 is left out because its arguments are whole messages, which would swamp the
        // report.
        for (const auto& e : host.snapshot())
            if (e.slot != 1)
                std::fprintf(stderr, "host: slot %d: %s\n", e.slot, e.args.c_str());
        for (const auto& l : host.logs)
            if (l.level >= 4)
                std::fprintf(stderr, "host log %d: %s\n", l.level, l.text.c_str());
    }
    // Waits for a connection error among the events after the first
    // `since`; every one of them carries `args`.
    void expectConnectionError(std::size_t since, const std::string& args)
    {
        ASSERT_TRUE(host.waitFor([since](const auto& e) {
            // The size is checked first, so that `begin() + since` stays inside the vector while
            // the new events are still to come.
            return e.size() > since && std::any_of(e.begin() + static_cast<long>(since), e.end(),
                                                   [](const HostEvent& h) { return h.slot == 0; });
        })) << ::testing::PrintToString(host.slots());
        const auto events = host.snapshot();
        // Starts at `since` because an earlier session may have ended with a different error. For
        // example, with `since` 5 the check begins at the sixth event.
        for (std::size_t i = since; i < events.size(); ++i) {
            if (events[i].slot == 0) {
                EXPECT_EQ(events[i].args, args);
            }
        }
    }
    // Parses the arguments as a message, so it suits slot 1 events.
    static int typeOf(const HostEvent& e) { return TM2MBaseMessage(e.args).Type(); }
    // The server received one log-in request, with the fields of logIn's
    // credentials and no cookie.
    static void expectLogInRequest(LoginServer& peer)
    {
        const auto requests = peer.received(42);
        ASSERT_EQ(requests.size(), 1U);
        const Json& fields = requests[0]["fields"];
        EXPECT_EQ(fields["UserName"], "ann");
        EXPECT_EQ(fields["UserPassword"], "s3cret-pass");
        // This is the direct port even when the connection goes through a proxy to the web port.
        EXPECT_EQ(fields["SourcePort"], std::to_string(peer.direct));
        // The length alone is checked, not the value.
        EXPECT_EQ(fields["pin"].get<std::string>().size(), 8U);
        EXPECT_EQ(fields["Capabilities"], "0");
        EXPECT_EQ(fields["Cookie"], "");
    }
};

TEST_P(LoginPeer, AFullLogIn)
{
    LoginServer peer("accept", token());
    logIn(peer);
    ASSERT_TRUE(waitSlots(6)) << ::testing::PrintToString(host.slots());
    const auto events = host.snapshot();
    // The four slot 1 entries, at indexes 0, 2, 3 and 5, are the messages whose types are checked
    // below. Slot 1 reports outgoing messages as well: the 42 at index 0 is the request that the
    // server receives.
    EXPECT_EQ(host.slots(), (std::vector<int>{1, 52, 1, 1, 4, 1}));
    EXPECT_EQ(typeOf(events[0]), 42);
    EXPECT_EQ(events[1].args, "conference.authorized conference.your_id_is 12. conference.label \"Room\".");
    EXPECT_EQ(typeOf(events[2]), 44);
    EXPECT_EQ(typeOf(events[3]), 43);
    EXPECT_EQ(typeOf(events[5]), 45);
    EXPECT_EQ(engine->FConnectionStatus.load(), Connected);
    // The log-in request went out on this thread; the rest came on the transport's.
    EXPECT_EQ(events[0].thread, std::this_thread::get_id());
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_NE(events[i].thread, std::this_thread::get_id()) << "event " << i;
    EXPECT_EQ(engine->mediaConfigString(0, 0, 0), kWorkedText);

    expectLogInRequest(peer);
    // Every client frame is compressed with a right check word; in token
    // mode the session took the token.
    const auto frames = peer.Events(ConferenceServer::DataIn);
    ASSERT_GE(frames.size(), 2U);
    for (const auto& f : frames) {
        // Tests the top bit of the flags: 0x80000001 would pass and 0x00000001 would fail. The
        // value is read as unsigned so that this bit is not taken as a sign.
        EXPECT_NE(f["flags"].get<std::uint32_t>() & 0x80000000U, 0U);
        EXPECT_TRUE(f["check_ok"].get<bool>());
    }
    EXPECT_EQ(peer.Events([](const Json& e) { return e["event"] == "token"; }).size(), token() ? 1U : 0U);
}

TEST_P(LoginPeer, RefusedLogInsThenTheDisconnection)
{
    struct Case {
        const char* scenario;
        std::string answer;
    };
    // Codes 7 and 49 reach the host unchanged in front of the server's text. Code 200 arrives as
    // 64, with the original number moved into the text.
    for (const Case& c : {Case{"refuse7", "7|wrong password"}, Case{"refuse49", "49|see the portal"},
                          Case{"refuse200", "64|conference.server_error_code: 200"}}) {
        SCOPED_TRACE(c.scenario);
        // Destroys the old engine before the new one is made, so nothing of the last round can
        // still reach the host when the events are counted below.
        TearDown();
        engine = std::make_unique<TCoreEngine>();
        SetUp();
        const std::size_t before = host.snapshot().size();
        LoginServer peer(c.scenario, token());
        logIn(peer);
        // The record grows over the rounds: with five events each, the first round waits for 5
        // events in all, the second for 10 and the third for 15.
        ASSERT_TRUE(waitSlots(before + 5)) << ::testing::PrintToString(host.slots());
        const auto all = host.snapshot();
        const std::vector<HostEvent> events(all.begin() + static_cast<long>(before), all.end());
        std::vector<int> slots;
        for (const auto& e : events)
            slots.push_back(e.slot);
        // Slot 3 carries the refusal itself; slot 0, the connection error, has to come after it
        // and not in its place.
        EXPECT_EQ(slots, (std::vector<int>{1, 53, 3, 1, 0}));
        EXPECT_EQ(events[2].args, c.answer);
        EXPECT_EQ(events[4].args, "3|errGen.server_not_reachable");
        EXPECT_EQ(engine->FConnectionStatus.load(), NotConnected);
    }
}

TEST_P(LoginPeer, ARefusedConfiguration)
{
    LoginServer peer("audio2", token());
    logIn(peer);
    ASSERT_TRUE(waitSlots(7)) << ::testing::PrintToString(host.slots());
    const auto events = host.snapshot();
    const std::vector<int> slots = host.slots();
    ASSERT_GE(slots.size(), 7U);
    // The first four slots match a successful log-in, so the user is authorized before the
    // configuration is refused; then 53 and 0 come where slot 4 would be. Events past the seventh
    // are not compared.
    EXPECT_EQ(std::vector<int>(slots.begin(), slots.begin() + 7), (std::vector<int>{1, 52, 1, 1, 53, 0, 1}));
    EXPECT_EQ(events[5].args, "0|conference.audio_channels_not_supported");
}

TEST_P(LoginPeer, ARedirectWithACookieLogsInToTheSecondServer)
{
    // Created first because its port goes into the options of the redirecting server.
    LoginServer second("accept", token());
    LoginServer peer("redirect", token(), true, second.direct);
    logIn(peer);
    ASSERT_TRUE(second.waitReceived(44)) << ::testing::PrintToString(host.slots());
    const auto request = second.received(42);
    ASSERT_EQ(request.size(), 1U);
    EXPECT_EQ(request[0]["fields"]["Cookie"], "c00kie");
    // The port in the request follows the redirect, so it names the second server and not the one
    // that the host asked for.
    EXPECT_EQ(request[0]["fields"]["SourcePort"], std::to_string(second.direct));
    EXPECT_EQ(peer.received(42)[0]["fields"]["Cookie"], "");
    // One full log-in raises slot 4 once, so the second occurrence shows that the log-in to the
    // second server got that far too.
    ASSERT_TRUE(host.waitFor([](const auto& e) {
        return std::count_if(e.begin(), e.end(), [](const HostEvent& h) { return h.slot == 4; }) >= 2;
    }));
    for (const auto& e : host.snapshot())
        EXPECT_NE(e.slot, 0) << "a redirect reports no connection error";
    EXPECT_EQ(engine->FConnectionStatus.load(), Connected);
}

TEST_P(LoginPeer, SessionControl)
{
    {
        LoginServer peer("requests", token());
        logIn(peer);
        // This one wait covers the three replies: 104 and 106 are read below without waiting,
        // which relies on 108 being the last to arrive.
        ASSERT_TRUE(peer.waitReceived(108));
        const auto echo = peer.received(104);
        ASSERT_EQ(echo.size(), 1U);
        // 12 is the id that the server gave this user at log-in. It is compared as a number,
        // whereas the log-in request carries its port as text.
        EXPECT_EQ(echo[0]["fields"]["SrcId"], 12);
        EXPECT_EQ(echo[0]["fields"]["DstId"], 5);
        EXPECT_EQ(echo[0]["fields"]["Time"], "T-1");
        EXPECT_EQ(echo[0]["fields"]["tid"], 9);
        const auto info = peer.received(106);
        ASSERT_EQ(info.size(), 1U);
        EXPECT_EQ(info[0]["fields"]["DstId"], 6);
        const auto ver = peer.received(108);
        // Compared as a whole, so the column padding, the empty type and the \r\n line ends are
        // part of the expected format.
        EXPECT_EQ(ver[0]["fields"]["Info"], "Type:        \r\nVersion Int: 20230214\r\nVersion Pck: 20100108\r\n"
                                            "Build:       1.0\r\nDate:        20100108\r\n");
    }
    // Assigning the new engine destroys the old one. The host keeps the events of the first
    // session, so the waits below look for a particular event instead of a total.
    engine = std::make_unique<TCoreEngine>();
    SetUp();
    {
        LoginServer peer("conftimeout", token());
        logIn(peer);
        ASSERT_TRUE(host.waitFor([](const auto& e) {
            return std::any_of(e.begin(), e.end(), [](const HostEvent& h) {
                return h.slot == 52 && h.args == "conference.will_terminate_in 5 conference.minutes_unit";
            });
        }));
    }
    engine = std::make_unique<TCoreEngine>();
    SetUp();
    {
        LoginServer peer("keyexchange", token());
        logIn(peer);
        ASSERT_TRUE(host.waitFor([](const auto& e) {
            return std::any_of(e.begin(), e.end(), [](const HostEvent& h) { return h.slot == 49; });
        }));
        for (const auto& e : host.snapshot()) {
            if (e.slot == 49) {
                EXPECT_EQ(e.args, "1|||24");
            }
        }
        // The absence of an answer cannot be waited for, so the server gets a short time in which
        // one would show up.
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(peer.received(0).empty());
        // The single 44 is the one that belongs to the log-in.
        EXPECT_EQ(peer.received(44).size(), 1U) << "nothing answers a key exchange";
    }
}

TEST_P(LoginPeer, EndsOfASession)
{
    {
        // A server QUIT is only logged.
        LoginServer peer("quit", token());
        logIn(peer);
        // A full log-in gives six events, so the seventh is the first one after it.
        ASSERT_TRUE(host.waitFor([](const auto& e) { return e.size() >= 7; }));
        // Leaves time for a disconnection to appear, so that the status check below means
        // something.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(host.anyLogContains("TMessageM2M_QUIT message is not managed !!!"));
        EXPECT_EQ(engine->FConnectionStatus.load(), Connected);
        // The user's own quit: reason 0, no text.
        engine->SendQuitMessage();
        // Counting from 0 checks every connection error so far, so an earlier one with other
        // arguments would fail here as well.
        expectConnectionError(0, "0|");
    }
    engine = std::make_unique<TCoreEngine>();
    SetUp();
    {
        // The server's disconnect frame: disconnected by the server.
        const std::size_t before = host.snapshot().size();
        LoginServer peer("disconnect", token());
        logIn(peer);
        // Skips the events of the first session, whose "0|" error would not match these arguments.
        expectConnectionError(before, "1|errGen.disconnected_by_server");
        EXPECT_EQ(engine->FConnectionStatus.load(), NotConnected);
    }
}

// Two engines in the meeting of the test server: the key both take from the
// configuration is the server's session key, each sees the other enter, a
// screen sharer is known to the other, and a quit removes its sender.
TEST_P(LoginPeer, AMeetingOfTwo)
{
    LoginServer peer("meeting", token(), true, 0,
                     {"--cm-password-file", env("ORV_SOURCE_DIR") + "/messaging/tests/crypto_test_secrets.conf"});
    // Sent before anyone logs in, so that it is in force when bob leaves; his removal has to show
    // within the 5 s poll at the end.
    peer.Command({{"cmd", "set"}, {"leave_grace", 1}});
    // Declared before the second engine, so that it outlives that engine even when an assertion
    // ends the test early.
    HostRecord secondHost;
    auto second = std::make_unique<TCoreEngine>();
    second->FEvents = &secondHost;
    second->set_CertificatesPath((Fixtures() / "certs").string());
    logIn(peer);
    // Ann's log-in has to be complete before bob's starts, and her id is read from the engine
    // after this point.
    ASSERT_TRUE(host.waitFor([](const auto& e) {
        return std::any_of(e.begin(), e.end(), [](const HostEvent& h) { return h.slot == 4; });
    })) << ::testing::PrintToString(host.slots());
    logIn(peer, *second, "bob");
    const int ann = engine->FUserId;
    // Polls for up to 5 s (200 rounds of 25 ms). The lookup after the loop also counts a
    // participant who appears during the last sleep.
    auto placed = [](TCoreEngine& e, int id) {
        for (int i = 0; i < 200 && !e.ParticipantOf(id); ++i)
            std::this_thread::sleep_for(25ms);
        return e.ParticipantOf(id).has_value();
    };
    ASSERT_TRUE(placed(*second, ann));
    // Read after the second engine has listed ann, by which time its own log-in has given it an
    // id.
    const int bob = second->FUserId;
    EXPECT_NE(ann, bob);
    EXPECT_TRUE(placed(*engine, bob));
    EXPECT_TRUE(placed(*engine, ann)) << "the list holds the user itself";

    const std::string key = peer.Command({{"cmd", "media_key"}})["key"];  // 0:<mk>:<ms>
    // Offset 0 is the leading digit and 1 a colon, 2 to 65 hold the 64 characters of the first
    // part, 66 is the second colon and the rest starts at 67. So "0:<mk>:<ms>" becomes "0 <mk>
    // <ms> 0".
    const std::string context = key.substr(0, 1) + " " + key.substr(2, 64) + " " + key.substr(67) + " 0";
    for (TCoreEngine* e : {engine.get(), second.get()}) {
        const std::string text = e->mediaConfigString(e->FUserId, 0, 0);
        // The "?" on both sides makes the match exact: "?t_crypto_type=8?" is not found in
        // "?t_crypto_type=80?". The context must be the same for both engines, while the source
        // tag is each one's own id.
        EXPECT_NE(text.find("?t_crypto_context=" + context + "?"), std::string::npos) << text;
        EXPECT_NE(text.find("?conference_base_port=60000?"), std::string::npos) << text;
        EXPECT_NE(text.find("?t_crypto_type=8?"), std::string::npos) << text;
        EXPECT_NE(text.find("?t_source_tag=" + std::to_string(e->FUserId) + "?"), std::string::npos) << text;
    }

    second->SendScreenStatus(TCoreEngine::SCREEN_ACTIVATED);
    for (int i = 0; i < 200 && engine->FScreenSharerId.load() != bob; ++i)
        std::this_thread::sleep_for(25ms);
    EXPECT_EQ(engine->FScreenSharerId.load(), bob);
    // The server has to agree with what ann's engine was told.
    EXPECT_EQ(peer.Command({{"cmd", "participants"}})["screen_owner"], bob);

    second->SendQuitMessage();
    for (int i = 0; i < 200 && engine->ParticipantOf(bob); ++i)
        std::this_thread::sleep_for(25ms);
    EXPECT_FALSE(engine->ParticipantOf(bob).has_value()) << "bob left";
    const Json state = peer.Command({{"cmd", "participants"}});
    ASSERT_EQ(state["participants"].size(), 1U);
    EXPECT_EQ(state["participants"][0]["id"], ann);
    // Bob did not stop sharing before he quit, so leaving must itself free the screen; -1 means
    // that nobody holds it.
    EXPECT_EQ(state["screen_owner"], -1);
    second.reset();
}

// The names come out as TokenMode/LoginPeer.AFullLogIn/Plain and the same with /Token, which is
// what a test filter has to match.
INSTANTIATE_TEST_SUITE_P(TokenMode, LoginPeer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Token" : "Plain"; });

}  // namespace

namespace {

// A separate suite for `TEST_F` tests, which run once instead of once per mode. They must not call
// `token()`, because no parameter is set for them.
struct LoginPeerOnce : LoginPeer {};

TEST_F(LoginPeerOnce, WithoutTlsTheCredentialsGoOutWithAWarning)
{
    // Without a certificate folder the engine connects in plain, so the server has to be started
    // with `tls` false as well.
    engine->set_CertificatesPath("");
    LoginServer peer("accept", false, false);
    logIn(peer);
    ASSERT_TRUE(waitSlots(6)) << ::testing::PrintToString(host.slots());
    EXPECT_TRUE(host.anyLogContains("TCoreEngine::SendAuthReqMessage: credentials sent without TLS"));
    // The password may travel in the request, as checked below, but must stay out of the host's
    // log.
    EXPECT_FALSE(host.anyLogContains("s3cret-pass"));
    ASSERT_TRUE(peer.waitReceived(42));
    EXPECT_EQ(peer.received(42)[0]["fields"]["UserPassword"], "s3cret-pass");
}

TEST_F(LoginPeerOnce, AMissingClientCertificateIsReportedOnTheSendingThread)
{
    const std::filesystem::path folder = Fixtures() / "no_client_certificate";
    std::filesystem::create_directories(folder);
    // The folder gets the CA certificate and nothing else, so the client's own certificate is what
    // is missing.
    std::filesystem::copy_file(Fixtures() / "certs" / "ca_cert.pem", folder / "ca_cert.pem",
                               std::filesystem::copy_options::overwrite_existing);
    engine->set_CertificatesPath(folder.string());
    LoginServer peer("accept", false);
    logIn(peer);
    const auto events = host.snapshot();  // all raised before the log-in returned
    std::vector<HostEvent> errors;
    // Keeps slots 0 and 55 and ignores the rest; the connection error must come before the titled
    // message.
    for (const auto& e : events) {
        if (e.slot == 0 || e.slot == 55)
            errors.push_back(e);
    }
    ASSERT_EQ(errors.size(), 2U) << ::testing::PrintToString(host.slots());
    EXPECT_EQ(errors[0].args, "12|errSSL.tls_connection_problem");
    EXPECT_EQ(errors[1].args, "errGen.error_title|errSSL.app_certificate_missing");
    // In a full log-in the events after the first come on the transport's thread. Here the failure
    // is found before that thread takes over, so a host must be ready for errors inside its own
    // call.
    EXPECT_EQ(errors[0].thread, std::this_thread::get_id());
    EXPECT_EQ(errors[1].thread, std::this_thread::get_id());
    EXPECT_EQ(engine->FConnectionStatus.load(), NotConnected);
}

TEST_F(LoginPeerOnce, ATcpDropAfterTheTokenResumesUnseenByTheHost)
{
    LoginServer peer("accept", true);
    logIn(peer);
    ASSERT_TRUE(waitSlots(6)) << ::testing::PrintToString(host.slots());
    // The link must not be cut before the server has seen the token, as the test is about resuming
    // with it.
    ASSERT_FALSE(peer.WaitFor([](const Json& e) { return e["event"] == "token"; }, 5000).is_null());
    // A dropped link, then a frame with a negative length (a stream the
    // channel cannot read on): both are resumed alike.
    const auto isResumed = [](const Json& e) { return e["event"] == "resumed"; };
    const auto isPing = [](const Json& e) { return e["event"] == "message" && e["type"] == 103; };
    std::size_t resumptions = 0;
    std::vector<int> slots{1, 52, 1, 1, 4, 1};
    for (const char* cmd : {"drop", "negative"}) {
        SCOPED_TRACE(cmd);
        ASSERT_EQ(peer.Command({{"cmd", cmd}})["ok"], true);
        // The counts are totals for the whole test: the first round waits for one resumption and
        // one ping, the second for two of each. The expected slots grow from six to seven and then
        // eight.
        ASSERT_TRUE(peer.WaitForCount(isResumed, ++resumptions, 10000));
        engine->SendPingMessage(33);
        ASSERT_TRUE(peer.WaitForCount(isPing, resumptions, 10000));
        EXPECT_EQ(peer.received(103).back()["fields"]["DstId"], 33);
        slots.push_back(1);  // the ping's delivery
        ASSERT_TRUE(waitSlots(slots.size()));
        EXPECT_EQ(host.slots(), slots) << "no connection event";
        EXPECT_EQ(engine->FConnectionStatus.load(), Connected);
    }
}

TEST_F(LoginPeerOnce, AServerThatStaysAwayGivesTheWaitThenOneConnectionError)
{
    // The channel's reconnection wait, shortened from 40 s.
    constexpr std::int64_t kWaitMs = 1500;
    // Must be set before the log-in, which creates the transport. The real factory still does the
    // work; the hook just shortens the wait when the result is an `AsioTalk`.
    engine->FTalkCreator = [](TalkImpl impl, TTLSConfig* tls, const std::function<void(const std::string&)>& log) {
        std::unique_ptr<ITalk> talk = TalkFactory::Create(impl, tls, log);
        if (auto* asio = dynamic_cast<AsioTalk*>(talk.get()))
            asio->Manager().Channel().SetReconnectLimit(kWaitMs);
        return talk;
    };
    LoginServer peer("accept", true);
    logIn(peer);
    ASSERT_TRUE(waitSlots(6)) << ::testing::PrintToString(host.slots());
    ASSERT_FALSE(peer.WaitFor([](const Json& e) { return e["event"] == "token"; }, 5000).is_null());

    // The server goes away for good: its ports refuse every reconnection.
    const auto lost = std::chrono::steady_clock::now();
    // The clock is read before the stop, so the measured time includes the whole wait.
    peer.Stop();
    // The first six events belong to the log-in, so the error has to be the seventh.
    expectConnectionError(6, "1|errGen.disconnected_by_server");
    EXPECT_GE(std::chrono::steady_clock::now() - lost, std::chrono::milliseconds(kWaitMs))
        << "reported once the wait gave up";
    // Gives a second error time to arrive before the exact list is compared.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(host.slots(), (std::vector<int>{1, 52, 1, 1, 4, 1, 0}))
        << "nothing during the wait, then one connection error and no handshake result";
    EXPECT_GE(host.logCount("Error occurred [Connection refused"), 1U) << "reconnections were tried";
    EXPECT_EQ(host.logCount("Disconnection received from"), 1U) << "one disconnect";
    EXPECT_EQ(engine->FConnectionStatus.load(), NotConnected);
}

}  // namespace

namespace {

// A log-in through an HTTP proxy on 127.0.0.1, in token mode.
struct LoginThroughProxy : LoginPeerOnce {
    // Logs in through the proxy at `port` with a fresh engine; the number of
    // host events before the log-in.
    std::size_t logIn(const LoginServer& peer, unsigned short port, const std::string& user,
                      const std::string& password)
    {
        // This `logIn` hides the ones of the base fixture, so tests here go through the proxy
        // unless they name the base. Replacing the engine also ends the previous session.
        engine = std::make_unique<TCoreEngine>();
        SetUp();
        engine->FUseProxy = true;
        engine->FProxyAddr = "127.0.0.1";
        engine->FProxyPort = port;
        engine->FProxyUser = user;
        engine->FProxyPwd = password;
        TLoginCredentials c;
        c.userName = "ann";
        c.password = "s3cret-pass";
        c.serverAddress = "127.0.0.1";
        c.serverPort = peer.direct;
        // Both ports are given: the connection is expected on the web port, while the request
        // still names the direct one.
        c.webPort = peer.web;
        // Counted just before the call, because the request's own slot 1 event is raised inside
        // it.
        const std::size_t before = host.snapshot().size();
        // Not an ASSERT, which cannot be used in a function that returns a value.
        EXPECT_TRUE(engine->SendAuthReqMessage(c));
        return before;
    }
    static bool isConnect(const Json& e) { return e["event"] == "connect"; }

    // The full log-in's host events after the first `since`; the server saw
    // one connection, on the web port with the host's selector byte, and the
    // log-in request's fields; the proxy password is not in the host's log.
    void expectLoggedIn(LoginServer& peer, std::size_t since)
    {
        ASSERT_TRUE(waitSlots(since + 6)) << ::testing::PrintToString(host.slots());
        const std::vector<int> all = host.slots();
        // Compares everything after `since`, so an additional event fails the check too.
        EXPECT_EQ(std::vector<int>(all.begin() + static_cast<long>(since), all.end()),
                  (std::vector<int>{1, 52, 1, 1, 4, 1}));
        EXPECT_EQ(engine->FConnectionStatus.load(), Connected);
        const auto connects = peer.Events(isConnect);
        ASSERT_EQ(connects.size(), 1U);
        EXPECT_EQ(connects[0]["port"], "web");
        EXPECT_EQ(connects[0]["selector"], 0) << "the host's selector byte, not 5";
        expectLogInRequest(peer);
        EXPECT_FALSE(host.anyLogContains("secret\""));
    }
};

TEST_F(LoginThroughProxy, ThroughTinyproxyTheLogInSucceedsAndAWrongPasswordIsAProxyError)
{
    ORV_REQUIRE_TOOLS(orv::test::Tinyproxy::kProgram);
    orv::test::Tinyproxy proxy;
    ASSERT_TRUE(proxy.Ready());
    LoginServer peer("accept", true);

    // The inner call logs in and returns the event count from before it, which becomes the
    // starting point of the check.
    expectLoggedIn(peer, logIn(peer, proxy.port, "alice", "secret"));

    const std::size_t before = logIn(peer, proxy.port, "alice", "wrong");
    expectConnectionError(before, "7|errGen.proxy_connection_failed");
    // The one connection is that of the first log-in, so the attempt with the wrong password did
    // not get past the proxy.
    EXPECT_EQ(peer.Events(isConnect).size(), 1U);
}

TEST_F(LoginThroughProxy, ThroughSquidWithBasicOrNtlm)
{
    using orv::test::Squid;
    ORV_REQUIRE_TOOLS(Squid::kProgram, Squid::kBasicHelper, Squid::kNtlmHelper, "openssl");
    struct Case {
        const char* name;
        bool basic, ntlm;
        const char* user;
    };
    // Each case turns on one scheme, so the engine cannot fall back on the other. The NTLM user is
    // written with its domain, as CORP\alice.
    for (const Case& c : {Case{"basic", true, false, "alice"}, Case{"ntlm", false, true, "CORP\\alice"}}) {
        SCOPED_TRACE(c.name);
        orv::test::Squid proxy(c.basic, c.ntlm, false);
        ASSERT_TRUE(proxy.Ready());
        // A new server for each case, so that the single connection expected by `expectLoggedIn`
        // is not counted together with the previous case's.
        LoginServer peer("accept", true);
        expectLoggedIn(peer, logIn(peer, proxy.port, c.user, "secret"));
        if (c.basic) {
            // squid refuses a wrong Basic password: a proxy error.
            const std::size_t before = logIn(peer, proxy.port, c.user, "wrong");
            expectConnectionError(before, "7|errGen.proxy_connection_failed");
            // Still the connection of the successful log-in above; the refused one adds none.
            EXPECT_EQ(peer.Events(isConnect).size(), 1U);
        }
    }
}

}  // namespace
