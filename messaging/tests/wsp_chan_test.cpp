// The message channel: queue, acknowledgements, token mode, closing and the
// supervision tick driven with synthetic times. The channel talks to a real
// loopback TCP peer so that every acknowledgement it writes can be read.
#include "AllocationHook.h"
#include "wsp_chan.h"

#include <asio/executor_work_guard.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using wspFrame::Build;
using wspFrame::LoadLE32;

// Puts a number from 0 to 15 into bits 27 to 30 of the header word at offset 4: Seq(1) is
// 0x08000000. 16 would spill into bit 31, which marks a compressed payload.
std::uint32_t Seq(int n) { return static_cast<std::uint32_t>(n) << 27; }

// No thread runs the io context: posted work happens when a test calls io.poll(), so each test
// decides when the channel writes and closes.
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system choose a free one, so parallel runs don't collide.
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        socket = std::make_unique<TwspSocket>(io, nullptr);
        // Connecting before accept works on a single thread, because the listening socket's
        // backlog completes the handshake.
        socket->GetSocket().connect(acceptor.local_endpoint());
        acceptor.accept(peer);
        // The callbacks only record what they are told. Events of all kinds share one list, so
        // tests can check their order as well as their number.
        chan.FOnSockStr = [this](TwspChan*, TwspRXPacket p) { delivered.push_back(p.Payload); };
        chan.FOnSockHND = [this](TwspChan*, int elapsed, TwspCommHand o, TwspHNDPacket, std::string, int, int) {
            // The outcome's number goes into the text: 1 appears for an acknowledgement, 3 for one
            // that is overdue and 4 for a connection that took too long.
            events.push_back("HND" + std::to_string(o));
            lastElapsed = elapsed;
        };
        chan.FOnPingFailed = [this](TwspChan*, std::string, int, int) { events.push_back("ping-failed"); };
        chan.FOnSockError = [this](TwspChan*, int, std::string, int) { events.push_back("error"); };
        chan.FOnSockDisconnect = [this](TwspChan*, std::string, int, int) { events.push_back("disconnect"); };
        chan.FOnReconnect = [this] { events.push_back("reconnect"); };
        chan.FOnLog = [this](std::string, std::string text, int) { logs.push_back(text); };
        // Without compression a written frame can be compared byte for byte with Build's result.
        chan.SetCompress(false);
        chan.Initialize(30000);
        // The socket is already connected, so the state is set by hand instead of going through a
        // connection attempt.
        chan.SetSocket(socket.get(), false);
        chan.SetSckClosed(false);
        chan.SetClientStat(READY);
    }

    // The next frame the channel wrote.
    std::string PeerFrame()
    {
        // The header has 16 bytes, with the payload's length in the last four, lowest byte first.
        // The reads block, so call this only when a frame is certain to have been written, or the
        // test hangs.
        std::string header(16, '\0');
        asio::read(peer, asio::buffer(header));
        std::string payload(LoadLE32(header.data() + 12), '\0');
        asio::read(peer, asio::buffer(payload));
        return header + payload;
    }
    // Signed, because the control frames have negative types, such as -1 for an acknowledgement
    // and -5 for the goodbye.
    std::int32_t Type(const std::string& frame) { return static_cast<std::int32_t>(LoadLE32(frame.data() + 8)); }

    // A frame of type -2 whose payload is exactly 32 bytes brings the channel into token mode. The
    // reply is read here so that the test's next PeerFrame starts with its own traffic.
    void EnterTokenMode()
    {
        ASSERT_EQ(chan.OnRead(Build(0, -2, std::string(32, 'T'))), 0);
        PeerFrame();
        ASSERT_EQ(chan.GetTokenState(), 2);
    }

    bool LogSays(const std::string& text)
    {
        for (const auto& line : logs)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Declared first and so destroyed last, after the sockets and the channel that use it.
    asio::io_context io;
    // Keeps poll() from marking the context stopped, as the io thread's guard does.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    asio::ip::tcp::socket peer{io};
    // Must stay above chan: members are destroyed in reverse order, and the channel works with a
    // raw pointer to this socket.
    std::unique_ptr<TwspSocket> socket;
    TwspChan chan{&io, false};
    std::vector<std::string> delivered, events, logs;
    int lastElapsed = -1;
};

}  // namespace

TEST_F(ChannelTest, QueueRefusesWhenClosedOrFull)
{
    chan.SetClientStat(CLOSED);
    EXPECT_EQ(chan.Send({30000, "x", 0, 0}, false, false), -2);
    chan.SendDisconnect();
    EXPECT_EQ(chan.QueuedCount(), 0u);
    EXPECT_TRUE(LogSays("DISCONNECT queued: closing on its ack"));
    EXPECT_TRUE(LogSays("[ffffffff] ")) << "every line carries the channel id in hexadecimal";

    // In this state nothing leaves the queue, so it fills up: 99,999 here and one more below make
    // 100,000, and the refused message doesn't change the count.
    chan.SetClientStat(WAIT_ACK);
    for (int i = 0; i < 99999; ++i)
        ASSERT_EQ(chan.Send({30000, "", 0, 0}, false, false), 0);
    EXPECT_EQ(chan.Send({30000, "", 0, 0}, false, false), 0) << "the 100,000th is accepted";
    EXPECT_EQ(chan.Send({30000, "", 0, 0}, false, false), -3);
    EXPECT_EQ(chan.QueuedCount(), 100000u);
}

TEST_F(ChannelTest, StopAndWaitWithAcknowledgements)
{
    chan.Send({30000, "one", 0, 0}, true, false);
    chan.Send({30000, "two", 0, 0}, true, false);
    // Both messages are queued by now, but a poll writes only the first.
    io.poll();
    EXPECT_EQ(PeerFrame(), Build(0, 0, "one"));
    EXPECT_EQ(chan.GetStatus(), WAIT_ACK) << "the second waits for the first acknowledgement";

    const std::string ack = wspTips::wspShakeReply(Build(0, 0, "one"), "WSP_ACK");
    // Five bytes end inside the 16-byte header, so the channel has to keep them and report nothing
    // yet.
    EXPECT_EQ(chan.OnRead(ack.substr(0, 5)), 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(chan.OnRead(ack.substr(5)), 0);
    EXPECT_EQ(events, std::vector<std::string>{"HND1"});
    io.poll();
    EXPECT_EQ(PeerFrame(), Build(0, 0, "two"));

    // An acknowledgement with nothing in flight still retires the head.
    chan.OnRead(wspTips::wspShakeReply(Build(0, 0, "two"), "WSP_ACK"));
    chan.OnRead(wspTips::wspShakeReply(Build(0, 0, "?"), "WSP_ACK"));
    // Two messages were sent but three acknowledgements are reported, the last one for a frame
    // that never existed; the count stays at 0 instead of wrapping round.
    EXPECT_EQ(events, (std::vector<std::string>{"HND1", "HND1", "HND1"}));
    EXPECT_EQ(chan.QueuedCount(), 0u);
}

TEST_F(ChannelTest, ReceivedFramesAreAcknowledgedAndDelivered)
{
    const std::string a = Build(0, 0, "alpha");
    // Bit 31 says that the payload is compressed; the 7 in the low bits must not get in the way.
    const std::string b = Build(0x80000000u | 7, 0, OrvZLib::Compress("beta", 9));
    const std::string stream = a + b + Build(0, 9, "odd type");
    // Goes three bytes into the second frame, so the first completes in the middle of the loop and
    // part of a header is left waiting. The single read below then brings the rest of that frame
    // and a whole third one.
    for (char byte : stream.substr(0, a.size() + 3))
        ASSERT_EQ(chan.OnRead(std::string(1, byte)), 0);
    EXPECT_EQ(delivered, std::vector<std::string>{"alpha"}) << "one frame once its last byte arrived";
    ASSERT_EQ(chan.OnRead(stream.substr(a.size() + 3)), 0);
    EXPECT_EQ(delivered, (std::vector<std::string>{"alpha", "beta", "odd type"}));

    for (const std::string& frame : {a, b}) {
        const std::string ack = PeerFrame();
        EXPECT_EQ(ack, wspTips::wspShakeReply(frame, "WSP_ACK"));
    }
    // A type the channel doesn't know, 9, is delivered and acknowledged like an ordinary message.
    EXPECT_EQ(Type(PeerFrame()), -1);

    // A bomb or a damaged stream gives an empty payload, never a close.
    EXPECT_EQ(chan.OnRead(Build(0x80000000u, 0, OrvZLib::Compress(std::string(1 << 20, 'z'), 9))), 0);
    EXPECT_EQ(delivered.back(), "");
    const std::string packed = OrvZLib::Compress("gamma gamma", 9);
    // Two bytes short, the stream has no proper end and can't be inflated completely.
    EXPECT_EQ(chan.OnRead(Build(0x80000000u, 0, packed.substr(0, packed.size() - 2))), 0);
    EXPECT_EQ(delivered.back(), "");
    // The channel's kept inflate stream starts clean after each failure.
    EXPECT_EQ(chan.OnRead(Build(0x80000000u, 0, packed)), 0);
    EXPECT_EQ(delivered.back(), "gamma gamma");
}

// Once the channel's buffers have grown, a message queued and sent and its
// reply received cost one allocation (the delivered payload) and no fresh
// page, with compression on.
TEST_F(ChannelTest, SteadyRoundTripAllocatesOnlyTheDeliveredPayload)
{
    int deliveredCount = 0, acknowledged = 0;
    std::size_t logged = 0;
    // These callbacks replace the fixture's, which grow strings and vectors and would spoil the
    // allocation counts.
    chan.FOnSockStr = [&](TwspChan*, TwspRXPacket p) { deliveredCount += p.Payload.size() == 200; };
    chan.FOnSockHND = [&](TwspChan*, int, TwspCommHand, const TwspHNDPacket&, const std::string&, int, int) {
        ++acknowledged;
    };
    chan.FOnLog = [&](const std::string&, const std::string& text, int) { logged += text.size(); };
    chan.SetCompress(true);
    const std::string payload(200, 'p');
    const std::string reply = Build(0x80000000u, 0, OrvZLib::Compress(payload, 9));
    // Counts for the calling thread alone, so other threads in the process don't disturb the
    // figure.
    auto minorFaults = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    std::atomic<long> sendAllocations{0}, allocations{0};
    long faults = 0;
    // The first 10 rounds let the buffers grow; the other 40 are counted, which allows up to 40
    // allocations for sending and requires exactly 40 for receiving.
    constexpr int kWarmUp = 10, kMessages = 50;
    for (int i = 0; i < kMessages; ++i) {
        // Built before counting starts, so the copy of the payload isn't charged to the channel;
        // it is then moved into Send.
        TwspTXPacket packet{30000, payload, 0, 0};
        const bool counted = i >= kWarmUp;
        const long before = minorFaults();
        // The allocation hook counts into whatever this points to, and null switches it off. It is
        // set just around the channel's calls, to leave out the test's own strings and reads.
        orv::test::allocationCounter = counted ? &sendAllocations : nullptr;
        const int queued = chan.Send(std::move(packet), true, false);
        io.poll();  // the frame goes out
        orv::test::allocationCounter = nullptr;
        ASSERT_EQ(queued, 0);
        faults += minorFaults() - before;

        // The acknowledgement and the compressed reply go in as one block, so a single read both
        // retires the sent message and delivers the new one.
        const std::string incoming = wspTips::wspShakeReply(PeerFrame(), "WSP_ACK") + reply;
        const long beforeReply = minorFaults();
        orv::test::allocationCounter = counted ? &allocations : nullptr;
        const int read = chan.OnRead(incoming);
        io.poll();
        orv::test::allocationCounter = nullptr;
        faults += minorFaults() - beforeReply;
        ASSERT_EQ(read, 0);
        ASSERT_EQ(Type(PeerFrame()), -1) << "the reply is acknowledged";
        // Drops the page faults of the warm-up after its last round, i = 9; the allocation counts
        // skip those rounds through counted.
        if (i == kWarmUp - 1)
            faults = 0;
    }
    EXPECT_EQ(deliveredCount, kMessages);
    EXPECT_EQ(acknowledged, kMessages);
    // Shows that logging really took place in these rounds, so its cost is included in the counts.
    EXPECT_GT(logged, 0u);
    // The sender's wake-up: asio takes the posted handler's few bytes from
    // the heap on a thread outside its loop (its own threads recycle them).
    EXPECT_LE(sendAllocations.load(), kMessages - kWarmUp) << "at most the wake-up per message sent";
    EXPECT_EQ(allocations.load(), kMessages - kWarmUp) << "one per delivered payload";
#ifndef ORV_ALLOCATION_HOOK_SANITIZER
    // (A sanitizer's allocator keeps freed blocks out of use for a while, so
    // it touches fresh pages of its own.)
    EXPECT_EQ(faults, 0) << "pages faulted in while the channel ran";
#endif
}

TEST_F(ChannelTest, CorruptLengthEndsProcessingAfterEarlierFrames)
{
    std::string bad = Build(0, 0, "");
    // With the top bit set the length is negative as a signed number. The good frame before it in
    // the same read must still be delivered.
    wspFrame::StoreLE32(bad.data() + 12, 0x80000000u);
    EXPECT_EQ(chan.OnRead(Build(0, 0, "kept") + bad), -1);
    EXPECT_EQ(delivered, std::vector<std::string>{"kept"});
    std::string huge = Build(0, 0, "");
    // One byte above 1 MiB, that is 1,048,577.
    wspFrame::StoreLE32(huge.data() + 12, (1u << 20) + 1);
    EXPECT_EQ(chan.OnRead(huge), -1) << "an oversized length fails at the header";
}

TEST_F(ChannelTest, TokenPingsAndSequenceFilter)
{
    // One byte too few and one too many: neither is taken as a token, so the answer is the plain
    // text and the state stays 0.
    for (const std::size_t size : {31, 33}) {
        chan.OnRead(Build(0, -2, std::string(size, 'x')));
        EXPECT_EQ(PeerFrame().substr(16), "WSP_ACK") << size;
        EXPECT_EQ(chan.GetTokenState(), 0) << size;
    }
    EnterTokenMode();
    chan.OnRead(Build(0, -2, std::string(32, 'N')));
    EXPECT_EQ(PeerFrame().substr(16), std::string(32, 'T')) << "the first token is kept";

    chan.OnRead(Build(Seq(15), 0, "dropped: 15 follows the initial 15"));
    chan.OnRead(Build(Seq(5), 0, "5"));
    chan.OnRead(Build(Seq(5), 0, "5 again"));
    chan.OnRead(Build(Seq(6), 0, "6"));
    chan.OnRead(Build(Seq(5), 0, "5 later"));
    // A frame is dropped only if its number equals that of the last accepted one. The second 5
    // follows a 5 and goes, but the 5 after the 6 is delivered.
    EXPECT_EQ(delivered, (std::vector<std::string>{"5", "6", "5 later"}));
    // Five frames came in and three were delivered, yet five acknowledgements are due; otherwise
    // the sender would go on repeating the duplicates.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Type(PeerFrame()), -1) << "every frame is acknowledged, duplicates too";
}

TEST_F(ChannelTest, RetransmissionKeepsItsSequenceNumber)
{
    EnterTokenMode();
    chan.Send({30000, "first", 0, 0}, true, false);
    io.poll();
    const std::string sent = PeerFrame();
    EXPECT_EQ(LoadLE32(sent.data() + 4), Seq(0));
    // The link drops; after the reconnection the server's restart makes the
    // channel send its head again.
    chan.SetClientStat(RECONNECTING);
    // A frame of type -4 stands for the server's restart. It is acknowledged first, so that reply
    // has to be read before the repeated message.
    chan.OnRead(Build(0, -4, ""));
    PeerFrame();
    io.poll();
    // The whole frame is the same, sequence number 0 included, so the receiver can recognise a
    // duplicate. The number moves on to 1 with the next new message, after this one has been
    // acknowledged.
    EXPECT_EQ(PeerFrame(), sent);
    chan.OnRead(wspTips::wspShakeReply(sent, "WSP_ACK"));
    chan.Send({30000, "second", 0, 0}, true, false);
    io.poll();
    EXPECT_EQ(LoadLE32(PeerFrame().data() + 4), Seq(1));
}

TEST_F(ChannelTest, DisconnectFrameWaitsBehindTheFrameInFlight)
{
    EnterTokenMode();
    chan.Send({30000, "in flight", 0, 0}, true, false);
    io.poll();
    const std::string inFlight = PeerFrame();
    // In token mode this queues a goodbye frame of type -5 behind the message in flight. The first
    // acknowledgement lets it out, and its own acknowledgement closes the channel.
    chan.ExtDisconnect(true);
    io.poll();
    chan.OnRead(wspTips::wspShakeReply(inFlight, "WSP_ACK"));
    io.poll();
    const std::string goodbye = PeerFrame();
    EXPECT_EQ(Type(goodbye), -5);
    chan.OnRead(wspTips::wspShakeReply(goodbye, "WSP_ACK"));
    io.poll();
    EXPECT_EQ(chan.GetStatus(), CLOSED);
    EXPECT_TRUE(chan.GetSckClosed());
    EXPECT_EQ(events, std::vector<std::string>{"HND1"}) << "the goodbye's own acknowledgement reports nothing";
}

// Without a token there is no goodbye to wait for: the socket is closed during the next poll and
// the disconnection is reported once.
TEST_F(ChannelTest, OutsideTokenModeExtDisconnectReportsOneDisconnection)
{
    chan.ExtDisconnect(true);
    io.poll();
    EXPECT_EQ(chan.GetStatus(), CLOSED);
    EXPECT_EQ(events, std::vector<std::string>{"disconnect"});
    char byte;
    std::error_code error;
    // The first read already meets the end of the stream, so not a single byte was written before
    // the close.
    peer.read_some(asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, asio::error::eof) << "no disconnect frame, the socket is closed";
    chan.ExtDisconnect(true);
    io.poll();
    EXPECT_EQ(events.size(), 1u) << "a closed channel reports nothing more";
}

TEST_F(ChannelTest, FrameCutPartWayIsAWriteFailure)
{
    // The peer reads nothing and resets the link while the frame is being
    // written: some bytes went out, the rest never will.
    std::thread resetter([this] {
        // Waits at most 1000 times 10 ms, about ten seconds, for the first bytes, so a channel
        // that never writes can't block the test for good.
        for (int i = 0; i < 1000 && peer.available() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Gives the write time to fill the socket buffers and get stuck.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Lingering with a timeout of zero makes close reset the connection instead of ending it
        // in order, which fails the write still under way.
        peer.set_option(asio::socket_base::linger(true, 0));
        peer.close();
    });
    // 32 MiB is meant to be far more than the socket buffers hold, so the frame can't go out whole
    // while nobody reads.
    chan.Send({30000, std::string(32 << 20, 'x'), 0, 0}, true, false);
    io.poll();
    resetter.join();
    // The reset has certainly happened by now; this runs the handlers still waiting.
    io.poll();
    EXPECT_EQ(events, (std::vector<std::string>{"error", "disconnect"}));
    EXPECT_EQ(chan.GetStatus(), CLOSED);
    EXPECT_TRUE(chan.GetSckClosed());
}

TEST_F(ChannelTest, PeerGoodbyeInTokenModeClosesTheSocketQuietly)
{
    EnterTokenMode();
    // The peer's goodbye is acknowledged at once, but the socket is closed through the next
    // supervision tick, whose true result goes with the reported disconnection.
    chan.OnRead(Build(0, -5, ""));
    PeerFrame();
    EXPECT_TRUE(chan.CheckTimeOut(static_cast<long>(wspTips::iGetTickCount()), true));
    io.poll();
    EXPECT_EQ(events, std::vector<std::string>{"disconnect"});
    EXPECT_TRUE(LogSays("Disconnected by peer"));
    char byte;
    std::error_code error;
    peer.read_some(asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, asio::error::eof);
}

// ---- supervision with synthetic times --------------------------------------

TEST_F(ChannelTest, ConnectDeadlineIsStrict)
{
    chan.SetClientStat(CONNECTING);
    // The deadlines are measured from this stamp, so the test passes in later times instead of
    // sleeping.
    const long start = static_cast<long>(chan.GetWaitStart());
    // Exactly 30,000 ms is still in time; the limit is passed at 30,001, which is also the elapsed
    // time reported.
    EXPECT_FALSE(chan.CheckTimeOut(start + 30000, true));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(chan.CheckTimeOut(start + 30001, true));
    EXPECT_EQ(events, (std::vector<std::string>{"HND4", "disconnect"}));
    EXPECT_EQ(lastElapsed, 30001);
}

TEST_F(ChannelTest, AcknowledgementDeadlineAndPingFailure)
{
    chan.Send({30000, "x", 0, 0}, true, false);
    io.poll();
    const long start = static_cast<long>(chan.GetWaitStart());
    EXPECT_FALSE(chan.CheckTimeOut(start + 30000, true));
    EXPECT_TRUE(events.empty()) << "an acknowledgement 30,000 ms late is still in time";
    EXPECT_TRUE(chan.CheckTimeOut(start + 30001, true));
    // The overdue message is reported before the disconnection, so the host learns the cause
    // first.
    EXPECT_EQ(events, (std::vector<std::string>{"HND3", "disconnect"}));
}

TEST_F(ChannelTest, UnansweredPingIsAPingFailure)
{
    chan.SendPing(true, true);
    io.poll();
    EXPECT_EQ(PeerFrame().substr(16), "") << "a ping with token on a channel that is not resumable is empty";
    const long start = static_cast<long>(chan.GetWaitStart());
    EXPECT_TRUE(chan.CheckTimeOut(start + 30001, true));
    // The deadline is the same as for a message, but an unanswered ping has its own report in
    // place of HND3.
    EXPECT_EQ(events, (std::vector<std::string>{"ping-failed", "disconnect"}));
}

TEST_F(ChannelTest, SilentPeerIsLostAfterNinetySeconds)
{
    // Far beyond the limit of 90 seconds, to show that the silence doesn't count before the first
    // ping.
    const long never = static_cast<long>(wspTips::iGetTickCount()) + 1000000;
    EXPECT_FALSE(chan.CheckTimeOut(never, true)) << "a peer that never pinged is not watched";
    // Even an empty ping starts the watch, which then runs from the last reception.
    chan.OnRead(Build(0, -2, ""));
    const long last = static_cast<long>(chan.GetLastReceive());
    EXPECT_FALSE(chan.CheckTimeOut(last + 90000, true));
    EXPECT_TRUE(chan.CheckTimeOut(last + 90001, true));
    EXPECT_EQ(events, (std::vector<std::string>{"ping-failed", "disconnect"}));
}

TEST_F(ChannelTest, ReconnectionWaitGivesUpAfterFortySecondsReportingTheCauseFirst)
{
    EnterTokenMode();
    chan.Send({30000, "x", 0, 0}, true, false);
    io.poll();
    const long start = static_cast<long>(chan.GetWaitStart());
    EXPECT_FALSE(chan.CheckTimeOut(start + 30001, true));
    EXPECT_EQ(events, std::vector<std::string>{"reconnect"}) << "token mode defers the report";
    EXPECT_EQ(chan.GetStatus(), WAIT_RECONNECT);
    // The wait has its own clock, which starts when the channel changes to WAIT_RECONNECT and not
    // when the message was sent.
    const long wait = static_cast<long>(chan.GetReconnectStart());
    // Ticks come 500 ms apart: this one adds no request, the one at 1000 ms adds the second.
    EXPECT_FALSE(chan.CheckTimeOut(wait + 500, true));
    EXPECT_FALSE(chan.CheckTimeOut(wait + 1000, true));
    EXPECT_EQ(events.back(), "reconnect") << "a request every second tick";
    EXPECT_EQ(events.size(), 2u);
    // Suspends the requests but not the 40-second limit, which runs on from the same start.
    chan.SetClientStat(RECONNECTING);
    EXPECT_FALSE(chan.CheckTimeOut(wait + 40000, true));
    EXPECT_EQ(events.size(), 2u) << "no request while an attempt runs";
    events.clear();
    EXPECT_TRUE(chan.CheckTimeOut(wait + 40001, true));
    // The overdue acknowledgement held back at the beginning is reported now, ahead of the
    // disconnection.
    EXPECT_EQ(events, (std::vector<std::string>{"HND3", "disconnect"}));
    EXPECT_EQ(chan.GetStatus(), CLOSED);
}

TEST_F(ChannelTest, LostLinkGivesUpWithOneDisconnectionAndNoDeferredReport)
{
    EnterTokenMode();
    peer.close();
    // End of stream in a resumable session asks to reconnect at once.
    chan.StartRead();
    io.poll();
    EXPECT_EQ(events, std::vector<std::string>{"reconnect"});
    // Sets the waiting state by hand, so that its start time can be read for the limit below.
    chan.SetClientStat(WAIT_RECONNECT);
    const long wait = static_cast<long>(chan.GetReconnectStart());
    events.clear();
    EXPECT_TRUE(chan.CheckTimeOut(wait + 40001, true));
    // No message was in flight when the link went, so there is no held-back cause to report first.
    EXPECT_EQ(events, std::vector<std::string>{"disconnect"});
}

TEST_F(ChannelTest, ReadFailureWaitsFourTicksThenAsksToReconnect)
{
    EnterTokenMode();
    chan.SetClientStat(READ_FAILED);
    const long now = static_cast<long>(wspTips::iGetTickCount());
    // The ticks at 0, 500, 1000 and 1500 ms pass in silence; the fifth, at 2000 ms, asks for the
    // reconnection.
    for (int tick = 0; tick < 4; ++tick)
        EXPECT_FALSE(chan.CheckTimeOut(now + tick * 500, true));
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(chan.CheckTimeOut(now + 2000, true));
    EXPECT_EQ(events, std::vector<std::string>{"reconnect"});
    EXPECT_EQ(chan.GetStatus(), WAIT_RECONNECT);
}
