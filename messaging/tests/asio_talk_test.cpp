// The asio transport end to end over loopback against the Python conference
// server: connecting in both modes, delivery both ways, resumption after a
// dropped link, the supervision watches with short settings and shutdown.
#include "asio_talk.h"
#include "conference_server.h"
#include "talk_factory.h"
#include "wsp_talk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Json = ConferenceServer::Json;
using Clock = std::chrono::steady_clock;

// What the owner of a transport sees.
class Owner {
public:
    explicit Owner(ITalk& talk)
    {
        talk.events.OnHND = [this](void*, TwspChan*, int, TwspCommHand o) { Add("HND" + std::to_string(o)); };
        talk.events.OnMSG = [this](TwspRXPacket p) { Add("MSG " + p.Payload); };
        talk.events.OnConnect = [this](void*, std::string, int, int) { Add("connect"); };
        talk.events.OnDisconnect = [this](void*, std::string, int, int) { Add("disconnect"); };
        talk.events.OnError = [this](void*, int code, std::string, int) { Add("error " + std::to_string(code)); };
        talk.events.OnSSLError = [this](void*, int code, std::string, std::string, int) {
            Add("ssl " + std::to_string(code));
        };
        talk.events.OnPingFailed = [this](void*, std::string, int, int) { Add("ping-failed"); };
        talk.events.OnLog = [this](void*, std::string text, int) {
            std::lock_guard lock(mutex_);
            logs_.push_back(text);
        };
    }

    bool WaitFor(const std::string& event, int count = 1, int ms = 10000)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            int seen = 0;
            for (const auto& e : events_)
                seen += e == event;
            return seen >= count;
        });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int Count(const std::string& event)
    {
        int seen = 0;
        for (const auto& e : Events())
            seen += e == event;
        return seen;
    }

private:
    void Add(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<std::string> logs_;
};

TwspTXPacket Message(const std::string& text, std::uint64_t timeout = 30000) { return {timeout, text, 0, 0}; }

std::string Hex(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool Delivered(const Json& e, const std::string& text)
{
    return ConferenceServer::DataIn(e) && e["payload_hex"] == Hex(text) && e.value("delivered", false);
}

}  // namespace

TEST(AsioTalk, DirectModeCarriesMessagesBothWays)
{
    ConferenceServer server({"--no-tls", "--echo"});
    auto talk = TalkFactory::Create(TalkImpl::Asio, nullptr, {});
    Owner owner(*talk);
    ASSERT_EQ(talk->CommSend({"127.0.0.1", server.direct}, Message("hello")), 0);
    EXPECT_EQ(talk->CommSend({"127.0.0.1", server.direct}, Message("queued while connecting")), 0);
    ASSERT_TRUE(owner.WaitFor("MSG hello"));
    ASSERT_TRUE(owner.WaitFor("MSG queued while connecting"));
    EXPECT_TRUE(owner.WaitFor("HND1", 2));
    EXPECT_EQ(owner.Count("connect"), 1);

    const auto frames = server.Events(ConferenceServer::DataIn);
    ASSERT_EQ(frames.size(), 2u);
    for (const Json& f : frames) {
        EXPECT_TRUE(f["check_ok"].get<bool>()) << f.dump();
        EXPECT_TRUE(f["flags"].get<std::uint32_t>() & 0x80000000u) << "compressed";
        EXPECT_TRUE(f["inflate_ok"].get<bool>());
    }
    EXPECT_EQ(frames[0]["payload_hex"], Hex("queued while connecting")) << "queued ahead of the opening packet";
    EXPECT_EQ(server.Command({{"cmd", "status"}})["bad_checks"], 0);
}

TEST(AsioTalk, WebModeRacesLocalhostAndWritesTheSelectorByte)
{
    ConferenceServer server({"--no-tls"});
    AsioTalk talk(nullptr);
    Owner owner(talk);
    talk.SetMode(1);
    talk.SetWebPort(static_cast<unsigned>(server.web));
    talk.SetOneByte(5);
    ASSERT_EQ(talk.CommSend({"localhost", 1}, Message("over the web port")), 0);
    ASSERT_TRUE(owner.WaitFor("HND1"));
    const Json connect = server.WaitFor([](const Json& e) { return e["event"] == "connect"; }, 1000);
    EXPECT_EQ(connect["port"], "web");
    EXPECT_EQ(connect["selector"], 5);
    EXPECT_FALSE(server.WaitFor([](const Json& e) { return Delivered(e, "over the web port"); }, 2000).is_null());
}

TEST(AsioTalk, ServerFramesOfEveryKindAreHandled)
{
    ConferenceServer server({"--no-tls"});
    AsioTalk talk(nullptr);
    Owner owner(talk);
    ASSERT_EQ(talk.CommSend({"127.0.0.1", server.direct}, Message("hi")), 0);
    ASSERT_TRUE(owner.WaitFor("HND1"));
    server.Command({{"cmd", "bomb"}});
    server.Command({{"cmd", "send"}, {"text", "after the bomb"}});
    ASSERT_TRUE(owner.WaitFor("MSG after the bomb"));
    EXPECT_EQ(owner.Count("MSG "), 1) << "the bomb arrives as an empty payload";
    EXPECT_EQ(owner.Count("disconnect"), 0);

    // A negative length closes the connection: one disconnection.
    server.Command({{"cmd", "negative"}});
    ASSERT_TRUE(owner.WaitFor("disconnect"));
    EXPECT_EQ(talk.CommSend({"127.0.0.1", server.direct}, Message("again")), 0) << "a new connection opens";
    ASSERT_TRUE(owner.WaitFor("connect", 2));
}

TEST(AsioTalk, ResumptionResendsTheHeadWithoutDuplicatesOrOwnerEvents)
{
    ConferenceServer server({"--no-tls", "--token"});
    AsioTalk talk(nullptr);
    Owner owner(talk);
    talk.SetMode(1);
    talk.SetWebPort(static_cast<unsigned>(server.web));
    talk.SetOneByte(5);
    ASSERT_EQ(talk.CommSend({"127.0.0.1", 1}, Message("m0")), 0);
    ASSERT_TRUE(owner.WaitFor("HND1"));
    ASSERT_FALSE(server.WaitFor([](const Json& e) { return e["event"] == "token"; }, 5000).is_null());

    // m1: the server has it but the link drops before its acknowledgement.
    // m2: the link drops before the server has it.
    server.Command({{"cmd", "set"}, {"drop_after_deliver", 2}, {"drop_before_ack", 4}});
    for (int i = 1; i <= 18; ++i)
        ASSERT_EQ(talk.CommSend({"127.0.0.1", 1}, Message("m" + std::to_string(i))), 0);
    ASSERT_TRUE(owner.WaitFor("HND1", 19, 30000));

    EXPECT_EQ(owner.Count("connect"), 1);
    EXPECT_EQ(owner.Count("disconnect"), 0);
    const auto resumed = server.Events([](const Json& e) { return e["event"] == "resumed"; });
    EXPECT_EQ(resumed.size(), 2u);
    const auto connects = server.Events([](const Json& e) { return e["event"] == "connect"; });
    for (const Json& c : connects)
        EXPECT_EQ(c["selector"], 5) << "every reconnection writes the selector byte";

    const auto data = server.Events(ConferenceServer::DataIn);
    std::vector<std::string> delivered;
    for (const Json& f : data) {
        EXPECT_TRUE(f["check_ok"].get<bool>());
        if (f.value("delivered", false)) {
            EXPECT_EQ(f["seq"].get<int>(), static_cast<int>(delivered.size()) % 16) << "sequence steps modulo 16";
            delivered.push_back(f["payload_hex"]);
        }
    }
    ASSERT_EQ(delivered.size(), 19u) << "each message delivered exactly once";
    for (int i = 0; i <= 18; ++i)
        EXPECT_EQ(delivered[static_cast<std::size_t>(i)], Hex("m" + std::to_string(i)));
    const auto duplicates =
        server.Events([](const Json& e) { return ConferenceServer::DataIn(e) && e.contains("delivered") && !e["delivered"]; });
    EXPECT_EQ(duplicates.size(), 1u) << "m1 came again and was only acknowledged";
}

TEST(AsioTalk, UnacknowledgedFrameTimesOut)
{
    ConferenceServer server({"--no-tls"});
    AsioTalk talk(nullptr);
    Owner owner(talk);
    server.Command({{"cmd", "set"}, {"ack", false}});
    ASSERT_EQ(talk.CommSend({"127.0.0.1", server.direct}, Message("never acknowledged", 800)), 0);
    ASSERT_TRUE(owner.WaitFor("disconnect", 1, 5000));
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"connect", "HND3", "disconnect"}));
}

TEST(AsioTalk, SilentPeerIsLost)
{
    ConferenceServer server({"--no-tls"});
    AsioTalk talk(nullptr);
    Owner owner(talk);
    talk.Manager().SetPing_Interval(1);  // 1.5 s of silence
    ASSERT_EQ(talk.CommSend({"127.0.0.1", server.direct}, Message("hi")), 0);
    ASSERT_TRUE(owner.WaitFor("HND1"));
    server.Command({{"cmd", "ping"}});
    ASSERT_TRUE(owner.WaitFor("disconnect", 1, 6000));
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"connect", "HND1", "ping-failed", "disconnect"}));
}

TEST(AsioTalk, SilentTlsPeerHitsTheConnectDeadline)
{
    asio::io_context io;
    asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket accepted(io);
    silent.async_accept(accepted, [](const std::error_code&) {});
    std::thread acceptor([&] { io.run_for(std::chrono::seconds(5)); });
    TTLSConfig config;
    {
        AsioTalk talk(&config);
        Owner owner(talk);
        ASSERT_EQ(talk.CommSend({"127.0.0.1", silent.local_endpoint().port()}, Message("hi", 800)), 0);
        ASSERT_TRUE(owner.WaitFor("disconnect", 1, 5000));
        EXPECT_EQ(owner.Events(), (std::vector<std::string>{"HND4", "disconnect"}));
    }
    io.stop();
    acceptor.join();
}

TEST(AsioTalk, ReconnectionWaitGivesUpWithOneDisconnection)
{
    auto server = std::make_unique<ConferenceServer>(std::vector<std::string>{"--no-tls", "--token"});
    AsioTalk talk(nullptr);
    Owner owner(talk);
    talk.Manager().Channel().SetReconnectLimit(1500);
    ASSERT_EQ(talk.CommSend({"127.0.0.1", server->direct}, Message("hi")), 0);
    ASSERT_TRUE(owner.WaitFor("HND1"));
    ASSERT_FALSE(server->WaitFor([](const Json& e) { return e["event"] == "token"; }, 5000).is_null());
    server.reset();  // the server goes away for good
    ASSERT_TRUE(owner.WaitFor("disconnect", 1, 8000));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"connect", "HND1", "disconnect"}))
        << "a lost link is reported once, with no deferred report";
}

TEST(AsioTalk, ShutdownSaysGoodbyeWithinOneSecond)
{
    ConferenceServer server({"--no-tls", "--token"});
    auto connected = std::make_unique<AsioTalk>(nullptr);
    Owner owner(*connected);
    ASSERT_EQ(connected->CommSend({"127.0.0.1", server.direct}, Message("hi")), 0);
    ASSERT_TRUE(owner.WaitFor("HND1"));
    ASSERT_FALSE(server.WaitFor([](const Json& e) { return e["event"] == "token"; }, 5000).is_null());
    const auto begin = Clock::now();
    connected.reset();
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(1000));
    EXPECT_FALSE(server.WaitFor([](const Json& e) { return e["event"] == "goodbye"; }, 2000).is_null())
        << "the disconnect frame went out";

    // A transport that never connected stops at once; one destroyed from
    // its own event handler does not block.
    const auto start = Clock::now();
    { AsioTalk idle(nullptr); }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));

    auto* talk = new AsioTalk(nullptr);
    std::atomic<bool> destroyed{false};
    talk->events.OnDisconnect = [&](void* sender, std::string, int, int) {
        delete static_cast<AsioTalk*>(sender);
        destroyed = true;
    };
    talk->CommSend({"127.0.0.1", server.direct}, Message("bye"));
    server.Command({{"cmd", "negative"}});
    for (int i = 0; i < 200 && !destroyed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(destroyed);
}

TEST(TalkFactory, ResolvesAndCreatesTheAsioTransport)
{
    EXPECT_EQ(TalkFactory::Resolve(1, true), TalkImpl::Asio);
    EXPECT_EQ(static_cast<int>(TalkFactory::Resolve(1, false)), 1);
    EXPECT_EQ(TalkFactory::Resolve(-5, false), TalkImpl::Asio);
    EXPECT_EQ(static_cast<int>(TalkFactory::Resolve(7, true)), 7);
    EXPECT_TRUE(TalkFactory::IsAvailable(TalkImpl::Asio));
    EXPECT_FALSE(TalkFactory::IsAvailable(static_cast<TalkImpl>(1)));
    EXPECT_EQ(TalkFactory::DefaultImpl(), TalkImpl::Asio);

    std::vector<std::string> lines;
    auto log = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_STREQ(TalkFactory::Create(TalkImpl::Asio, nullptr, log)->ImplementationName(), "asio");
    EXPECT_TRUE(lines.empty());
    EXPECT_STREQ(TalkFactory::Create(static_cast<TalkImpl>(3), nullptr, log)->ImplementationName(), "asio");
    EXPECT_EQ(lines, std::vector<std::string>{"TalkFactory: implementation 3 is not part of this build, using asio"});
    EXPECT_NE(TalkFactory::Create(static_cast<TalkImpl>(3), nullptr, {}), nullptr);
}
