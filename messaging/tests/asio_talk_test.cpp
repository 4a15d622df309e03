// The asio transport end to end over loopback against the Python conference
// server: connecting in both modes, delivery both ways, resumption after a
// dropped link, the supervision watches with short settings and shutdown.
#include "asio_talk.h"
#include "conference_server.h"
#include "proxy_fixtures.h"
#include "talk_factory.h"
#include "tls_config.h"
#include "wsp_talk.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Json = ConferenceServer::Json;
using Clock = std::chrono::steady_clock;

// What the owner of a transport sees. The record is shared with the
// handlers, so that events still arriving while the transport shuts down
// never touch a destroyed owner.
class Owner {
public:
    // Installs handlers that turn transport events into short strings and append them to the
    // record, so that a test can compare a whole history as text. Construct it before the first
    // CommSend, or early events are missed. The handlers stay in the transport after this object
    // is gone, which is why they hold the record and not the owner.
    explicit Owner(ITalk& talk)
    {
        // The lambda captures this local copy of the shared pointer. Naming record_ there would
        // capture this instead, and the handlers would then point into the owner.
        auto record = record_;
        auto add = [record](std::string event) { record->Add(std::move(event)); };
        // The numeric result becomes part of the name, so a result of 1 reads "HND1". The tests
        // below expect HND1 for an acknowledged message, HND3 for one left unacknowledged until
        // its timeout and HND4 when the connection was not completed in time.
        talk.events.OnHND = [add](void*, TwspChan*, int, TwspCommHand o) { add("HND" + std::to_string(o)); };
        talk.events.OnMSG = [add](TwspRXPacket p) { add("MSG " + p.Payload); };
        talk.events.OnConnect = [add](void*, std::string, int, int) { add("connect"); };
        talk.events.OnDisconnect = [add](void*, std::string, int, int) { add("disconnect"); };
        talk.events.OnError = [add](void*, int code, std::string, int) { add("error " + std::to_string(code)); };
        talk.events.OnSSLError = [add](void*, int code, std::string, std::string, int) {
            add("ssl " + std::to_string(code));
        };
        talk.events.OnPingFailed = [add](void*, std::string, int, int) { add("ping-failed"); };
        // Log lines bypass the record, so they cannot disturb the exact comparisons made on
        // Events(). Setting ORV_TALK_LOG in the environment prints them.
        talk.events.OnLog = [](void*, std::string text, int level) {
            if (std::getenv("ORV_TALK_LOG"))
                std::fprintf(stderr, "log %d %s\n", level, text.c_str());
        };
    }

    // Waits until the event has been recorded at least count times since construction, not since
    // the previous wait. After one "HND1" has been seen, waiting for the next one therefore needs
    // a count of 2. Returns at once when the count is already reached and false when ms run out.
    bool WaitFor(const std::string& event, int count = 1, int ms = 10000)
    {
        // Add takes the same mutex, so an event cannot slip in between the check of the predicate
        // and the start of the wait.
        std::unique_lock lock(record_->mutex);
        return record_->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            int seen = 0;
            for (const auto& e : record_->events)
                seen += e == event;
            return seen >= count;
        });
    }
    // Returns a copy made under the lock, so the caller can walk through it while handlers go on
    // appending.
    std::vector<std::string> Events()
    {
        std::lock_guard lock(record_->mutex);
        return record_->events;
    }
    // Counts in a snapshot without waiting. A count of 0 says only that the event has not come
    // yet, so the tests first wait for a later event.
    int Count(const std::string& event)
    {
        int seen = 0;
        for (const auto& e : Events())
            seen += e == event;
        return seen;
    }

private:
    struct Record {
        // Runs on whichever thread raises the event. The event is stored before the notification,
        // so a woken waiter finds it in its recount.
        void Add(std::string event)
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> events;
    };
    // Shared with the installed handlers; the record lives until the owner and the last of them
    // are gone.
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// The transport gets the address of such a config, so the tests declare the config ahead of the
// transport, which makes it outlive the transport. The host check is on, and the name expected is
// "localhost".
TTLSConfig ClientTls()
{
    TTLSConfig config = orv::network::initTlsConfig(ConferenceServer::TlsFixtures() + "/certs");
    config.keyPassword = ConferenceServer::kFixturePassword;
    config.checkHost = true;
    config.hostName = "localhost";
    return config;
}

// The default timeout is longer than the usual 10000 ms wait of an Owner, so it does not
// interfere. Tests of the deadlines pass 800, which runs out well inside their wait of 5000 ms.
TwspTXPacket Message(const std::string& text, std::uint64_t timeout = 30000) { return {timeout, text, 0, 0}; }

// Gives two lowercase digits per byte, high half first, to match the server's "payload_hex": "m0"
// becomes "6d30". The loop variable is unsigned because a byte such as 0xC3 in a signed char would
// be negative and index before the table.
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

// DataIn comes first so that the payload is looked up in data frames only. A frame without a
// "delivered" entry counts as not delivered.
bool Delivered(const Json& e, const std::string& text)
{
    return ConferenceServer::DataIn(e) && e["payload_hex"] == Hex(text) && e.value("delivered", false);
}

}  // namespace

TEST(AsioTalk, DirectModeCarriesMessagesBothWays)
{
    ConferenceServer server({"--no-tls", "--echo"});
    auto talk = TalkFactory::Create(TalkImpl::Asio, nullptr, {});
    // The cast proves which implementation the factory made and gives access to Manager(), which
    // the interface pointer is not used for here.
    auto* asioTalk = dynamic_cast<AsioTalk*>(talk.get());
    ASSERT_NE(asioTalk, nullptr);
    Owner owner(*talk);
    // The io thread is held while both messages are handed over, so that the
    // connection cannot become ready in between, however the threads run.
    std::promise<void> holding;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    asio::post(asioTalk->Manager().Io(), [&holding, released] {
        holding.set_value();
        released.wait();
    });
    // Without this wait the sends below could run before the io thread has reached the blocking
    // handler.
    holding.get_future().wait();
    // Both calls return while the io thread is held, so CommSend only hands the message over and a
    // result of 0 does not mean that it was delivered.
    const int first = talk->CommSend({"127.0.0.1", server.direct}, Message("hello"));
    const int second = talk->CommSend({"127.0.0.1", server.direct}, Message("queued while connecting"));
    release.set_value();
    ASSERT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    ASSERT_TRUE(owner.WaitFor("MSG hello"));
    ASSERT_TRUE(owner.WaitFor("MSG queued while connecting"));
    EXPECT_TRUE(owner.WaitFor("HND1", 2));
    // The second message goes to the same address and shares the connection the first one opened.
    EXPECT_EQ(owner.Count("connect"), 1);

    // The echo can reach the client before the server's event list is read, so the list is waited
    // for as well.
    ASSERT_TRUE(server.WaitForCount(ConferenceServer::DataIn, 2, 5000));
    const auto frames = server.Events(ConferenceServer::DataIn);
    ASSERT_EQ(frames.size(), 2u);
    for (const Json& f : frames) {
        EXPECT_TRUE(f["check_ok"].get<bool>()) << f.dump();
        EXPECT_TRUE(f["flags"].get<std::uint32_t>() & 0x80000000u) << "compressed";
        EXPECT_TRUE(f["inflate_ok"].get<bool>());
    }
    // The order on the wire differs from the order of the calls: "hello" opened the connection,
    // yet the message queued behind it arrives first.
    EXPECT_EQ(frames[0]["payload_hex"], Hex("queued while connecting")) << "queued ahead of the opening packet";
    EXPECT_EQ(server.Command({{"cmd", "status"}})["bad_checks"], 0);
}

TEST(AsioTalk, WebModeRacesLocalhostAndWritesTheSelectorByte)
{
    ConferenceServer server({"--no-tls"});
    AsioTalk talk(nullptr);
    Owner owner(talk);
    // The mode, the web port and the selector byte have to be set before CommSend, because that
    // call opens the connection that uses them.
    talk.SetMode(1);
    talk.SetWebPort(static_cast<unsigned>(server.web));
    talk.SetOneByte(5);
    // Port 1 is a dummy. In mode 1 the connection goes to the port given to SetWebPort, as the
    // "web" entry below confirms.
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
    // An empty payload is recorded as "MSG " with nothing after the blank. The later text has
    // already arrived, so the earlier event must be in the record and no wait is needed.
    EXPECT_EQ(owner.Count("MSG "), 1) << "the bomb arrives as an empty payload";
    EXPECT_EQ(owner.Count("disconnect"), 0);

    // A negative length closes the connection: one disconnection.
    server.Command({{"cmd", "negative"}});
    ASSERT_TRUE(owner.WaitFor("disconnect"));
    EXPECT_EQ(talk.CommSend({"127.0.0.1", server.direct}, Message("again")), 0) << "a new connection opens";
    // The count includes the first connection, so 2 means that one new connection was opened.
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
    // The channel resumes with its token, so the token has to be exchanged before any link is
    // dropped.
    ASSERT_FALSE(server.WaitFor([](const Json& e) { return e["event"] == "token"; }, 5000).is_null());

    // m1: the server has it but the link drops before its acknowledgement.
    // m2: the link drops before the server has it.
    server.Command({{"cmd", "set"}, {"drop_after_deliver", 2}, {"drop_before_ack", 4}});
    // Eighteen messages after m0 are more than the 16 sequence numbers, so the numbering wraps at
    // least once during the test.
    for (int i = 1; i <= 18; ++i)
        ASSERT_EQ(talk.CommSend({"127.0.0.1", 1}, Message("m" + std::to_string(i))), 0);
    // One acknowledgement for m0 and 18 for the messages of the loop make 19, in spite of the two
    // dropped links.
    ASSERT_TRUE(owner.WaitFor("HND1", 19, 30000));
    ASSERT_TRUE(server.WaitForCount([](const Json& e) { return ConferenceServer::DataIn(e) && e.value("delivered", false); },
                                    19, 5000));

    EXPECT_EQ(owner.Count("connect"), 1);
    EXPECT_EQ(owner.Count("disconnect"), 0);
    const auto resumed = server.Events([](const Json& e) { return e["event"] == "resumed"; });
    // One resumption for each of the two drops set up above, while the owner still counts a single
    // connection.
    EXPECT_EQ(resumed.size(), 2u);
    const auto connects = server.Events([](const Json& e) { return e["event"] == "connect"; });
    for (const Json& c : connects)
        EXPECT_EQ(c["selector"], 5) << "every reconnection writes the selector byte";

    const auto data = server.Events(ConferenceServer::DataIn);
    std::vector<std::string> delivered;
    // -1 means that no number has been taken yet, so the first frame compared only sets the
    // starting point.
    int previous = -1;
    for (const Json& f : data) {
        EXPECT_TRUE(f["check_ok"].get<bool>());
        // A frame that was received again but not delivered is left out; it would add a twentieth
        // entry and break the step check.
        if (!f.value("delivered", false))
            continue;
        delivered.push_back(f["payload_hex"]);
        if (delivered.size() == 1)
            continue;  // m0 may have gone out before the token ping
        const int seq = f["seq"].get<int>();
        if (previous >= 0) {
            // After 15 comes (15 + 1) % 16 = 0.
            EXPECT_EQ(seq, (previous + 1) % 16) << "sequence steps modulo 16";
        }
        previous = seq;
    }
    ASSERT_EQ(delivered.size(), 19u) << "each message delivered exactly once";
    for (int i = 0; i <= 18; ++i)
        EXPECT_EQ(delivered[static_cast<std::size_t>(i)], Hex("m" + std::to_string(i)));
    // The entry must exist and be false, so data frames logged without it are not taken for
    // duplicates. m2 is not among them, since the server had not received it before the drop.
    const auto duplicates =
        server.Events([](const Json& e) { return ConferenceServer::DataIn(e) && e.contains("delivered") && !e["delivered"]; });
    EXPECT_EQ(duplicates.size(), 1u) << "m1 came again and was only acknowledged";
}

// In token mode a corrupt stream is a lost link like any other: the channel
// resumes and the owner hears nothing until a resumption gives up.
TEST(AsioTalk, CorruptStreamInTokenModeResumesSilently)
{
    // Held by pointer so that the test can destroy the server halfway through.
    auto server = std::make_unique<ConferenceServer>(std::vector<std::string>{"--no-tls", "--token"});
    AsioTalk talk(nullptr);
    Owner owner(talk);
    const TwspChanIPinfo target{"127.0.0.1", server->direct};
    ASSERT_EQ(talk.CommSend(target, Message("before")), 0);
    ASSERT_TRUE(owner.WaitFor("HND1"));
    ASSERT_FALSE(server->WaitFor([](const Json& e) { return e["event"] == "token"; }, 5000).is_null());

    server->Command({{"cmd", "negative"}});
    ASSERT_FALSE(server->WaitFor([](const Json& e) { return e["event"] == "resumed"; }, 8000).is_null())
        << "the channel reconnected with its token";
    ASSERT_EQ(talk.CommSend(target, Message("after")), 0);
    ASSERT_TRUE(owner.WaitFor("HND1", 2)) << "the resumed channel keeps working";
    EXPECT_FALSE(server->WaitFor([](const Json& e) { return Delivered(e, "after"); }, 2000).is_null());
    // Comparing the full history also rules out a second "connect" for the resumed link.
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"connect", "HND1", "HND1"}))
        << "no disconnection while the channel resumed";

    // The limit is shortened before the server goes away, so the give-up falls inside the wait of
    // 8000 ms.
    talk.Manager().Channel().SetReconnectLimit(1500);
    server.reset();  // now the resumption cannot succeed: its give-up is reported
    ASSERT_TRUE(owner.WaitFor("disconnect", 1, 8000));
    EXPECT_EQ(owner.Count("disconnect"), 1);
}

TEST(AsioTalk, UnacknowledgedFrameTimesOut)
{
    ConferenceServer server({"--no-tls"});
    AsioTalk talk(nullptr);
    Owner owner(talk);
    server.Command({{"cmd", "set"}, {"ack", false}});
    ASSERT_EQ(talk.CommSend({"127.0.0.1", server.direct}, Message("never acknowledged", 800)), 0);
    ASSERT_TRUE(owner.WaitFor("disconnect", 1, 5000));
    // The message is reported first, with HND3, and the loss of the connection after it.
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
    // The failed watch is reported before the disconnection it causes, and the acknowledged
    // message gets no second result.
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"connect", "HND1", "ping-failed", "disconnect"}));
}

TEST(AsioTalk, SilentTlsPeerHitsTheConnectDeadline)
{
    // A peer that accepts and never answers the TLS handshake.
    asio::io_context io;
    // Port 0 lets the system choose a free port. The listening socket completes TCP connections by
    // itself, so the client can start its handshake before accept runs below.
    asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    TTLSConfig config = ClientTls();
    AsioTalk talk(&config);
    Owner owner(talk);
    ASSERT_EQ(talk.CommSend({"127.0.0.1", silent.local_endpoint().port()}, Message("hi", 800)), 0);
    // The accepted socket stays open until the test ends, so the client meets silence and not a
    // closed connection.
    asio::ip::tcp::socket accepted(io);
    silent.accept(accepted);
    EXPECT_TRUE(owner.WaitFor("disconnect", 1, 5000));
    // There is no "connect" although TCP was established: the owner hears of a connection only
    // after the TLS handshake.
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"HND4", "disconnect"}));
}

TEST(AsioTalk, TlsChannelInBothModes)
{
    ConferenceServer server(ConferenceServer::TlsOptions());
    server.Command({{"cmd", "set"}, {"echo", true}});
    // Each round has its own transport, destroyed before the next round starts, so the server logs
    // the direct connection first and the web one second.
    for (const unsigned mode : {0u, 1u}) {
        TTLSConfig config = ClientTls();
        AsioTalk talk(&config);
        Owner owner(talk);
        talk.SetMode(mode);
        talk.SetWebPort(static_cast<unsigned>(server.web));
        talk.SetOneByte(5);
        const std::string text = "secure " + std::to_string(mode);
        ASSERT_EQ(talk.CommSend({"localhost", server.direct}, Message(text)), 0);
        EXPECT_TRUE(owner.WaitFor("MSG " + text)) << "mode " << mode;
        EXPECT_EQ(owner.Count("connect"), 1);
    }
    const auto isConnect = [](const Json& e) { return e["event"] == "connect"; };
    ASSERT_TRUE(server.WaitForCount(isConnect, 2, 5000));
    const auto connects = server.Events(isConnect);
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[0]["port"], "direct");
    EXPECT_EQ(connects[1]["port"], "web");
    EXPECT_EQ(connects[1]["selector"], 5);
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
    // Leaves time for a second, late report to arrive; without the pause the comparison could pass
    // too early.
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
    // The time measured is that of the destructor, which also has to send the disconnect frame
    // checked next.
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(1000));
    EXPECT_FALSE(server.WaitFor([](const Json& e) { return e["event"] == "goodbye"; }, 2000).is_null())
        << "the disconnect frame went out";

    // A transport that never connected stops at once; one destroyed from
    // its own event handler does not block.
    const auto start = Clock::now();
    { AsioTalk idle(nullptr); }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));

    // Created with new because the handler below deletes it; the test must not delete it again or
    // touch it after the disconnection.
    auto* talk = new AsioTalk(nullptr);
    // Atomic because the handler sets it on another thread while the test polls it.
    std::atomic<bool> destroyed{false};
    talk->events.OnDisconnect = [&](void* sender, std::string, int, int) {
        delete static_cast<AsioTalk*>(sender);
        destroyed = true;
    };
    talk->CommSend({"127.0.0.1", server.direct}, Message("bye"));
    // The peer's goodbye ends a resumable session with a disconnection.
    ASSERT_TRUE(server.WaitForCount([](const Json& e) { return e["event"] == "token"; }, 2, 5000));
    server.Command({{"cmd", "disconnect"}});
    // Polls for at most 200 * 20 ms = 4 s and leaves as soon as the flag is set.
    for (int i = 0; i < 200 && !destroyed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(destroyed);
}

// tinyproxy with Basic authentication: its 407 closes the connection, so
// the channel renews its connection to the proxy and continues.
TEST(AsioTalk, ThroughAnHttpProxyAfterItsRefusal)
{
    ORV_REQUIRE_TOOLS(orv::test::Tinyproxy::kProgram);
    ConferenceServer server(ConferenceServer::TlsOptions());
    server.Command({{"cmd", "set"}, {"echo", true}});

    orv::test::Tinyproxy proxy;
    ASSERT_TRUE(proxy.Ready()) << "tinyproxy did not start";
    {
        TTLSConfig config = ClientTls();
        AsioTalk talk(&config);
        Owner owner(talk);
        talk.SetMode(2);
        talk.SetProxyAddr("127.0.0.1");
        talk.SetProxyPort(proxy.port);
        talk.SetProxyUser("alice");
        talk.SetProxyPwd("secret");
        talk.SetWebPort(static_cast<unsigned>(server.web));
        talk.SetOneByte(5);
        ASSERT_EQ(talk.CommSend({"localhost", 1}, Message("through the proxy")), 0);
        EXPECT_TRUE(owner.WaitFor("MSG through the proxy"));
        // The refused attempt and the renewed proxy connection stay hidden from the owner, who
        // sees one connection.
        EXPECT_EQ(owner.Count("connect"), 1);
    }
    const Json connect = server.WaitFor([](const Json& e) { return e["event"] == "connect"; }, 1000);
    EXPECT_EQ(connect["selector"], 5) << "the selector byte goes through the tunnel";
}

TEST(TalkFactory, ResolvesAndCreatesTheAsioTransport)
{
    // With the flag set, 1 resolves to Asio; without it, 1 stays 1. A negative number gives Asio,
    // while 7 is returned as it is although Create could not build it: the fallback for such
    // numbers belongs to Create.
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
    // An implementation that is not available is replaced by asio, and the log callback gets
    // exactly one line about it.
    EXPECT_STREQ(TalkFactory::Create(static_cast<TalkImpl>(3), nullptr, log)->ImplementationName(), "asio");
    EXPECT_EQ(lines, std::vector<std::string>{"TalkFactory: implementation 3 is not part of this build, using asio"});
    // Takes the path that would log, with an empty callback, which must not be called.
    EXPECT_NE(TalkFactory::Create(static_cast<TalkImpl>(3), nullptr, {}), nullptr);
}
