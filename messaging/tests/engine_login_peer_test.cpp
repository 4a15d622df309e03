// The engine's log-in over the real transport against a meeting server in
// Python (login_peer.py) on loopback, with and without token mode: what the
// host receives (slot, arguments, thread) and what the server saw.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "opaque.h"
#include "talk_stand_in.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

std::string env(const char* name, const char* fallback = "")
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

// The Python server, in a folder of its own; stopped by its pid.
class Peer {
public:
    Peer(const std::string& scenario, bool token)
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("login_peer_" + std::to_string(::getpid()) + "_" + scenario + (token ? "_token" : ""));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        log_ = folder_ / "frames.jsonl";
        const std::string python = env("ORV_PYTHON", "python3");
        const std::string script = env("ORV_SOURCE_DIR") + "/messaging/tests/login_peer.py";
        const std::string msgtool = env("ORV_BINARY_DIR") + "/bin/jvmp_msgtool";
        std::vector<std::string> args{python, script, "--msgtool", msgtool, "--scenario", scenario, "--log",
                                      log_.string()};
        if (token)
            args.push_back("--token");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int rc = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start the server");
        }
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        const json ports = json::parse(line);
        port = ports.at("port").get<int>();
        port2 = ports.at("port2").get<int>();
    }
    ~Peer()
    {
        if (::testing::Test::HasFailure() || !env("ORV_SHOW_PEER").empty()) {
            for (const auto& f : frames())
                std::fprintf(stderr, "server: %s\n", f.dump().c_str());
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::filesystem::remove_all(folder_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The frames the server logged so far.
    std::vector<json> frames() const
    {
        std::vector<json> all;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line))
            all.push_back(json::parse(line));
        return all;
    }
    // The conference messages of type `type` that `server` received.
    std::vector<json> received(int type, const std::string& server = "first") const
    {
        std::vector<json> found;
        for (const auto& f : frames())
            if (f.value("dir", "") == "in" && f.value("server", "") == server && f.contains("msg") &&
                f["msg"] == type)
                found.push_back(f);
        return found;
    }
    bool waitReceived(int type, const std::string& server = "first", std::chrono::milliseconds limit = 10s) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (!received(type, server).empty())
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    int port = 0;
    int port2 = 0;

private:
    std::filesystem::path folder_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

struct LoginPeer : ::testing::TestWithParam<bool> {
    HostRecord host;
    std::unique_ptr<TCoreEngine> engine = std::make_unique<TCoreEngine>();

    void SetUp() override
    {
        OPAQUE_InitSecrets();
        engine->FEvents = &host;
        engine->SetLogLevel(1);
        engine->set_CertificatesPath("");  // plain TCP
    }
    void TearDown() override { engine.reset(); }  // the transport stops before the host goes

    bool token() const { return GetParam(); }

    void logIn(const Peer& peer)
    {
        TLoginCredentials c;
        c.userName = "ann";
        c.password = "s3cret-pass";
        c.conference = "Room";
        c.serverAddress = "127.0.0.1";
        c.serverPort = peer.port;
        c.role = 2;
        ASSERT_TRUE(engine->SendAuthReqMessage(c));
    }
    bool waitSlots(std::size_t count, std::chrono::milliseconds limit = 10s)
    {
        return host.waitFor([count](const std::vector<HostEvent>& e) { return e.size() >= count; }, limit);
    }
    static int typeOf(const HostEvent& e) { return TM2MBaseMessage(e.args).Type(); }
};

TEST_P(LoginPeer, AFullLogIn)
{
    Peer peer("accept", token());
    logIn(peer);
    ASSERT_TRUE(waitSlots(6)) << ::testing::PrintToString(host.slots());
    const auto events = host.snapshot();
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

    const auto requests = peer.received(42);
    ASSERT_EQ(requests.size(), 1U);
    const json& fields = requests[0]["fields"];
    EXPECT_EQ(fields["UserName"], "ann");
    EXPECT_EQ(fields["UserPassword"], "s3cret-pass");
    EXPECT_EQ(fields["SourcePort"], std::to_string(peer.port));
    EXPECT_EQ(fields["pin"].get<std::string>().size(), 8U);
    EXPECT_EQ(fields["Capabilities"], "0");
    EXPECT_EQ(fields["Cookie"], "");
    // Compressed frames; in token mode (entered once the server's token
    // ping is acknowledged) data frames are numbered from 0.
    EXPECT_NE(requests[0]["flags"].get<std::uint32_t>() & 0x80000000U, 0U);
    const auto config = peer.received(44);
    ASSERT_EQ(config.size(), 1U);
    EXPECT_EQ(config[0]["seq"].get<int>(), 0);
}

TEST_P(LoginPeer, RefusedLogInsThenTheDisconnection)
{
    struct Case {
        const char* scenario;
        std::string answer;
    };
    for (const Case& c : {Case{"refuse7", "7|wrong password"}, Case{"refuse49", "49|see the portal"},
                          Case{"refuse200", "64|conference.server_error_code: 200"}}) {
        SCOPED_TRACE(c.scenario);
        TearDown();
        engine = std::make_unique<TCoreEngine>();
        SetUp();
        const std::size_t before = host.snapshot().size();
        Peer peer(c.scenario, token());
        logIn(peer);
        ASSERT_TRUE(waitSlots(before + 5)) << ::testing::PrintToString(host.slots());
        const auto all = host.snapshot();
        const std::vector<HostEvent> events(all.begin() + static_cast<long>(before), all.end());
        std::vector<int> slots;
        for (const auto& e : events)
            slots.push_back(e.slot);
        EXPECT_EQ(slots, (std::vector<int>{1, 53, 3, 1, 0}));
        EXPECT_EQ(events[2].args, c.answer);
        EXPECT_EQ(events[4].args, "3|errGen.server_not_reachable");
        EXPECT_EQ(engine->FConnectionStatus.load(), NotConnected);
    }
}

TEST_P(LoginPeer, ARefusedConfiguration)
{
    Peer peer("audio2", token());
    logIn(peer);
    ASSERT_TRUE(waitSlots(7)) << ::testing::PrintToString(host.slots());
    const auto events = host.snapshot();
    const std::vector<int> slots = host.slots();
    ASSERT_GE(slots.size(), 7U);
    EXPECT_EQ(std::vector<int>(slots.begin(), slots.begin() + 7), (std::vector<int>{1, 52, 1, 1, 53, 0, 1}));
    EXPECT_EQ(events[5].args, "0|conference.audio_channels_not_supported");
}

TEST_P(LoginPeer, ARedirectWithACookieLogsInToTheSecondServer)
{
    Peer peer("redirect", token());
    logIn(peer);
    ASSERT_TRUE(peer.waitReceived(44, "second")) << ::testing::PrintToString(host.slots());
    const auto second = peer.received(42, "second");
    ASSERT_EQ(second.size(), 1U);
    EXPECT_EQ(second[0]["fields"]["Cookie"], "c00kie");
    EXPECT_EQ(second[0]["fields"]["SourcePort"], std::to_string(peer.port2));
    EXPECT_EQ(peer.received(42, "first")[0]["fields"]["Cookie"], "");
    ASSERT_TRUE(host.waitFor([](const auto& e) {
        return std::count_if(e.begin(), e.end(), [](const HostEvent& h) { return h.slot == 4; }) >= 2;
    }));
    for (const auto& e : host.snapshot())
        EXPECT_NE(e.slot, 0) << "a redirect reports no connection error";
    EXPECT_EQ(engine->FConnectionStatus.load(), Connected);
    EXPECT_EQ(engine->FCredentials.cookie, "");
    EXPECT_EQ(engine->FTalkInfo.Port, peer.port2);
}

TEST_P(LoginPeer, SessionControl)
{
    {
        Peer peer("requests", token());
        logIn(peer);
        ASSERT_TRUE(peer.waitReceived(108));
        const auto echo = peer.received(104);
        ASSERT_EQ(echo.size(), 1U);
        EXPECT_EQ(echo[0]["fields"]["SrcId"], 12);
        EXPECT_EQ(echo[0]["fields"]["DstId"], 5);
        EXPECT_EQ(echo[0]["fields"]["Time"], "T-1");
        EXPECT_EQ(echo[0]["fields"]["tid"], 9);
        const auto info = peer.received(106);
        ASSERT_EQ(info.size(), 1U);
        EXPECT_EQ(info[0]["fields"]["DstId"], 6);
        const auto ver = peer.received(108);
        EXPECT_EQ(ver[0]["fields"]["Info"], "Type:        \r\nVersion Int: 20230214\r\nVersion Pck: 20100108\r\n"
                                            "Build:       1.0\r\nDate:        20100108\r\n");
    }
    engine = std::make_unique<TCoreEngine>();
    SetUp();
    {
        Peer peer("conftimeout", token());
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
        Peer peer("keyexchange", token());
        logIn(peer);
        ASSERT_TRUE(host.waitFor([](const auto& e) {
            return std::any_of(e.begin(), e.end(), [](const HostEvent& h) { return h.slot == 49; });
        }));
        for (const auto& e : host.snapshot()) {
            if (e.slot == 49) {
                EXPECT_EQ(e.args, "1|||24");
            }
        }
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(peer.received(0).empty());
        EXPECT_EQ(peer.received(44).size(), 1U) << "nothing answers a key exchange";
    }
}

TEST_P(LoginPeer, EndsOfASession)
{
    {
        // A server QUIT is only logged.
        Peer peer("quit", token());
        logIn(peer);
        ASSERT_TRUE(host.waitFor([](const auto& e) { return e.size() >= 7; }));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(host.anyLogContains("TMessageM2M_QUIT message is not managed !!!"));
        EXPECT_EQ(engine->FConnectionStatus.load(), Connected);
        // The user's own quit: reason 0, no text.
        engine->SendQuitMessage();
        ASSERT_TRUE(host.waitFor([](const auto& e) {
            return std::any_of(e.begin(), e.end(), [](const HostEvent& h) { return h.slot == 0; });
        })) << ::testing::PrintToString(host.slots());
        for (const auto& e : host.snapshot()) {
            if (e.slot == 0) {
                EXPECT_EQ(e.args, "0|");
            }
        }
    }
    engine = std::make_unique<TCoreEngine>();
    SetUp();
    {
        // The server's disconnect frame: disconnected by the server.
        const std::size_t before = host.snapshot().size();
        Peer peer("disconnect", token());
        logIn(peer);
        ASSERT_TRUE(host.waitFor([before](const auto& e) {
            return std::any_of(e.begin() + static_cast<long>(before), e.end(),
                               [](const HostEvent& h) { return h.slot == 0; });
        })) << ::testing::PrintToString(host.slots());
        const auto events = host.snapshot();
        for (std::size_t i = before; i < events.size(); ++i) {
            if (events[i].slot == 0) {
                EXPECT_EQ(events[i].args, "1|errGen.disconnected_by_server");
            }
        }
        EXPECT_EQ(engine->FConnectionStatus.load(), NotConnected);
    }
}

INSTANTIATE_TEST_SUITE_P(TokenMode, LoginPeer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Token" : "Plain"; });

}  // namespace
