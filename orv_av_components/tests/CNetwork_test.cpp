// Network senders and receivers over loopback sockets: packetising, pacing,
// FEC of key frames, reordering and frame reassembly.

#include "CNetwork.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// One packet as seen on the wire. A length of 0 stands for a parity packet, for which timestamp,
// marker and sequence are not filled in.
struct Captured {
    unsigned length;
    uint32_t timestamp;
    uint8_t type;
    uint8_t marker;
    uint16_t sequence;
};

// A plain connection that records what a sender puts on the wire.
struct Capture {
    RTPConnection connection;
    Capture() { EXPECT_EQ(connection.Create(nullptr, 0, kLoopback, false, nullptr, false), 0); }
    unsigned Port() const { return connection.GetLocalPort(); }
    // Collects packets until none has come for waitMs, so each call lasts at least that long. A
    // sender that pauses longer than this would have its output cut short, which is why the paced
    // tests pass 300.
    std::vector<Captured> All(long long waitMs = 100)
    {
        std::vector<Captured> out;
        // Larger than the sender's maximum packet of 1100 bytes.
        unsigned char buffer[1112];
        for (;;) {
            RTPHeaderData h;
            // Parity packets are kept by the connection's FEC; read them raw.
            const int n = connection.ReceivePacket(buffer, sizeof buffer, h, waitMs);
            if (n == -14)
                return out;
            // The connection returns 0 for a parity packet, so the type is read from the raw
            // header: the low seven bits of the second byte, the top bit there being the RTP
            // marker.
            if (n == 0)
                out.push_back({0, 0, static_cast<uint8_t>(buffer[1] & 0x7F), 0, 0});
            else
                out.push_back({h.payloadLength, h.timestamp, h.payloadType, h.marker, h.sequence});
        }
    }
};

std::vector<unsigned char> Frame(size_t n, unsigned seed)
{
    std::vector<unsigned char> f(n);
    // Multiplying by 31 alone would repeat every 256 bytes; mixing in i >> 8 makes neighbouring
    // stretches differ.
    for (size_t i = 0; i < n; ++i)
        f[i] = static_cast<unsigned char>((i * 31 + seed * 7) ^ (i >> 8));
    return f;
}

// A raw sender of hand-made packets, towards a receiver.
struct Crafter {
    RTPConnection connection;
    explicit Crafter(unsigned port, uint32_t ssrc = 0x1234)
    {
        EXPECT_EQ(connection.Create(nullptr, 0, kLoopback, false, nullptr, true), 0);
        connection.SetExternalSSRC(ssrc);
        connection.CreateNewSSRC();
        connection.AddDestination(kLoopback, static_cast<short>(port));
    }
    // Packet `sequence` of a frame with timestamp ts; first = bit 0 clear.
    void Send(uint16_t sequence, uint32_t ts, bool first, bool last, unsigned char fill, unsigned length = 100)
    {
        std::vector<unsigned char> payload(length, fill);
        // Bit 0 of the timestamp tells the start of a frame: with ts 500 the first packet carries
        // 500 and the others 501.
        connection.SendPacket(payload.data(), static_cast<int>(length), 117, last, sequence, first ? ts & ~1u : ts | 1u);
    }
};

struct Receiver {
    CORV_NetworkReceiver receiver;
    // The capacity of 8192 bytes is also the largest frame that Receive() can deliver into this
    // packet.
    CORV_Packet packet{8192};
    Receiver() { EXPECT_EQ(receiver.Init(0, kLoopback, false), 0); }
    unsigned Port() const { return receiver.GetLocalPort(); }
    // Calls Receive() until it gives a final result. The codes 246 and 244 mean carry on, and two
    // timeouts are passed over as well; the third ends the wait with -14, after about 900 ms at
    // the default setting.
    int Next(long long timeoutMs = 300)
    {
        packet.payloadType = 117;
        int rc;
        int quiet = 0;
        do {
            rc = receiver.Receive(packet, timeoutMs);
        } while (rc == 246 || rc == 244 || (rc == -14 && ++quiet < 3));
        return rc;
    }
    std::pair<unsigned, unsigned> Lost()
    {
        unsigned total = 0, lost = 0;
        receiver.GetPacketLost(&total, &lost);
        return {total, lost};
    }
};

} // namespace

TEST(CNetwork, ErrorTexts)
{
    EXPECT_EQ(GetRTPErrorString(0), "No error");
    EXPECT_EQ(GetRTPErrorString(5), "No error");
    EXPECT_EQ(GetRTPErrorString(-11), "Data won't fit within the current RTP packet size");
    EXPECT_EQ(GetRTPErrorString(-31), "Maximum packet size to large");
    EXPECT_EQ(GetRTPErrorString(-41), "Unable to set the IP ToS (Type of Service) field");
    // -42 lies just past the last known code and falls back to the general text.
    EXPECT_EQ(GetRTPErrorString(-42), "Unknown error");
    CORV_NetworkSender sender;
    EXPECT_EQ(sender.GetLastError(), "No error");
    // 70000 is above 65535, the highest port number.
    sender.Init(70000, kLoopback, true);
    EXPECT_EQ(sender.GetLastError(), "Invalid local port.");
}

TEST(CNetwork, CutsFramesIntoPackets)
{
    Capture capture;
    CORV_NetworkSender sender;
    ASSERT_EQ(sender.Init(0, kLoopback, true), 0);
    sender.addDestination(kLoopback, capture.Port());
    EXPECT_EQ(sender.GetPacketMaxSize(), 1100);

    const auto frame = Frame(2500, 1);
    // 2500 bytes split into 1088 + 1088 + 324, as the 12-byte RTP header takes up the rest of the
    // 1100. Of the timestamp 0x100000007 the low 32 bits, 7, go out, and the first packet clears
    // bit 0, which gives 6.
    ASSERT_EQ(sender.SendPacket(frame.data(), 2500, 0x100000007LL, 117, false), 0);
    auto packets = capture.All();
    ASSERT_EQ(packets.size(), 3u);
    const unsigned lengths[] = {1088, 1088, 324};
    const uint32_t stamps[] = {6, 7, 7};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(packets[i].length, lengths[i]);
        EXPECT_EQ(packets[i].timestamp, stamps[i]);
        EXPECT_EQ(packets[i].marker, i == 2 ? 1 : 0);
        // The cast lets the expected number wrap from 65535 to 0, wherever the sequence starts.
        EXPECT_EQ(packets[i].sequence, static_cast<uint16_t>(packets[0].sequence + i));
    }

    sender.SetEnableFEC(1);
    // 1088 bytes just fill one packet, which is first and last at once: stamp 8 instead of 9, and
    // the marker set.
    ASSERT_EQ(sender.SendPacket(frame.data(), 1088, 9, 117, true), 0);
    packets = capture.All();
    ASSERT_EQ(packets.size(), 1u) << "one packet: no FEC";
    EXPECT_EQ(packets[0].timestamp, 8u);
    EXPECT_EQ(packets[0].marker, 1);
}

TEST(CNetwork, SendsEveryPacketOfProtectedKeyFrames)
{
    const struct {
        unsigned mode;
        unsigned length;
        // With FEC on, a packet carries 1076 bytes, so 2500 = 1076 + 1076 + 348. Mode 1 puts a
        // parity packet after each pair and leaves the single 348 without one. In mode 2 parity
        // follows every packet but the last.
        std::vector<unsigned> wire; // media payload lengths, 0 for a parity packet
    } cases[] = {
        {1, 2500, {1076, 1076, 0, 348}},
        {2, 2500, {1076, 0, 1076, 0, 348}},
        {1, 1500, {1076, 424, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode * 10000 + c.length);
        Capture capture;
        CORV_NetworkSender sender;
        ASSERT_EQ(sender.Init(0, kLoopback, true), 0);
        sender.addDestination(kLoopback, capture.Port());
        sender.SetEnableFEC(c.mode);
        const auto frame = Frame(c.length, 2);
        // The second round catches leftovers: were the unpaired 348 of the first frame kept, a
        // parity packet would follow the first packet of the next.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(sender.SendPacket(frame.data(), c.length, 100, 118, true), 0);
            std::vector<unsigned> wire;
            for (const Captured& p : capture.All())
                wire.push_back(p.length);
            EXPECT_EQ(wire, c.wire) << "round " << round << ": pairs never span frames";
        }
        // FEC is on in the session just while a protected frame goes out, even though the sender's
        // own setting stays.
        EXPECT_FALSE(sender.Session().GetFECEnabled());
    }
}

TEST(CNetwork, PacesQueuedFrames)
{
    CORV_NetworkSenderThread sender(4);
    // Bits are divided by 8: 1000 bytes per second is less than the 1088 of one packet, so no
    // packet interval can be worked out and Run() refuses.
    sender.SetBitrate(8000);
    EXPECT_FALSE(sender.Run()) << "1000 bytes per second is below one packet";
    sender.SetBitrate(1000000);
    sender.SetFps(30);
    EXPECT_EQ(sender.GetFrameInterval(), 33u);
    sender.SetFps(0);
    // A rate of 0 cannot be divided by, so the interval falls back to 50 ms; 30 gives 1000 / 30 =
    // 33.
    EXPECT_EQ(sender.GetFrameInterval(), 50u);
    sender.SetFps(30);

    Capture capture;
    ASSERT_EQ(sender.Init(0, kLoopback, true), 0);
    sender.addDestination(kLoopback, capture.Port());
    sender.SetEnableFEC(2);
    ASSERT_TRUE(sender.Run());
    // Whole-number division at both steps: 125000 / 1088 is 114, and 1000 / 114 is 8.
    EXPECT_EQ(sender.GetPacketInterval(), 8u) << "1000 / (125000 / 1088)";
    const auto frame = Frame(3000, 3);
    EXPECT_EQ(sender.SendPacket(frame.data(), 3000, 40, 118, true), 3000);
    EXPECT_EQ(sender.SendPacket(frame.data(), 100, 42, 118, false), 100);
    std::vector<unsigned> wire;
    for (const Captured& p : capture.All(300))
        wire.push_back(p.length);
    // 3000 = 1076 + 1076 + 848 with parity as mode 2 places it. The second frame is not a key
    // frame and goes out plain.
    EXPECT_EQ(wire, (std::vector<unsigned>{1076, 0, 1076, 0, 848, 100}));
    EXPECT_TRUE(sender.Stop());
    EXPECT_EQ(sender.SendPacket(frame.data(), 100, 44, 118, false), 100) << "queued while stopped";
}

// The owner retargets and switches FEC while the sending thread works and a
// producer queues frames: every packet still goes whole to one destination
// or the other (run under ThreadSanitizer, this also checks the sharing).
TEST(CNetwork, SwitchesDestinationAndFecWhileSending)
{
    CORV_NetworkSenderThread sender(4);
    ASSERT_EQ(sender.Init(0, kLoopback, true), 0);
    sender.SetBitrate(100000000);
    sender.SetFps(1000);
    Capture a, b;
    sender.addDestination(kLoopback, a.Port());
    ASSERT_TRUE(sender.Run());

    std::vector<Captured> atA, atB;
    // The readers start before the producer, so that packets are taken off while more arrive and
    // the socket buffers do not overflow.
    std::thread readA([&] { atA = a.All(500); });
    std::thread readB([&] { atB = b.All(500); });
    constexpr int kFrames = 40;
    std::thread producer([&] {
        const auto frame = Frame(1500, 5);
        for (int i = 0; i < kFrames; ++i)
            sender.SendPacket(frame.data(), 1500, 10 * i, 118, true);
    });
    // Switches the target on each step and runs through FEC modes 0, 1 and 2 while frames are on
    // their way.
    for (int i = 0; i < 40; ++i) {
        sender.addDestination(kLoopback, (i % 2 ? b : a).Port());
        sender.SetEnableFEC(static_cast<unsigned>(i % 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    producer.join();
    readA.join();
    readB.join();
    sender.Stop();

    unsigned data = 0, bytes = 0;
    for (const auto* side : {&atA, &atB})
        for (const Captured& p : *side)
            if (p.type == 118) {
                ++data;
                bytes += p.length;
            }
    // The sum over both sides would be too high if a packet went to both and too low if one went
    // to neither.
    EXPECT_EQ(bytes, kFrames * 1500u);
    // A frame of 1500 bytes takes two packets in any mode, 1088 + 412 or 1076 + 424, so the count
    // does not depend on when the switches happen.
    EXPECT_EQ(data, kFrames * 2u);
}

TEST(CNetwork, PutsPacketsBackInOrder)
{
    Receiver r;
    Crafter c(r.Port());
    // 110, 112, 111 (and a duplicate of the waiting 112) make one frame.
    c.Send(110, 500, true, false, 1);
    c.Send(112, 500, false, true, 3);
    c.Send(112, 500, false, true, 3);
    c.Send(111, 500, false, false, 2);
    // The frame can be delivered only once 111 has closed the gap; until then 112 waits.
    ASSERT_EQ(r.Next(), 241);
    ASSERT_EQ(r.packet.length, 300u);
    EXPECT_EQ(r.packet.data[0], 1);
    EXPECT_EQ(r.packet.data[100], 2);
    EXPECT_EQ(r.packet.data[200], 3);
    // The upper half holds the sequence number of the frame's last packet, the lower half its
    // timestamp, 501 because bit 0 is set on packets after the first.
    EXPECT_EQ(r.packet.timestamp, (112LL << 32) | 501);
    EXPECT_EQ(r.packet.loss, 0u);

    // 113 never comes: 114 waits 100 ms, counts one loss and starts a frame.
    c.Send(114, 600, true, true, 4);
    ASSERT_EQ(r.Next(), 241);
    EXPECT_EQ(r.packet.length, 100u);
    EXPECT_EQ(r.packet.loss, 1u);
    // Late duplicates are dropped.
    c.Send(111, 500, false, false, 2);
    c.Send(115, 700, true, true, 5);
    ASSERT_EQ(r.Next(), 241);
    // The late 111 came in ahead of 115 and left no trace in this frame.
    EXPECT_EQ(r.packet.data[0], 5);
    // 110 to 115 are six sequence numbers, of which 113 is the lost one. Duplicates are not
    // counted.
    EXPECT_EQ(r.Lost(), (std::pair<unsigned, unsigned>{6, 1}));
    // Reading the counters also resets them, so a second read gives zeros.
    EXPECT_EQ(r.Lost(), (std::pair<unsigned, unsigned>{0, 0}));
}

TEST(CNetwork, RefusesFramesLargerThanThePacket)
{
    Receiver r;
    Crafter c(r.Port());
    c.Send(1, 10, true, false, 1, 1000);
    for (uint16_t s = 2; s < 12; ++s)
        c.Send(s, 10, false, s == 11, 1, 1000); // 11 000 bytes, room for 8192
    c.Send(12, 20, true, true, 9, 50);
    // Eight packets of 1000 bytes fit into 8192 and the ninth does not. The rest of that frame is
    // skipped up to the next packet with bit 0 clear.
    EXPECT_EQ(r.Next(), 245);
    ASSERT_EQ(r.Next(), 241) << "the next frame starts cleanly";
    EXPECT_EQ(r.packet.length, 50u);
    EXPECT_EQ(r.packet.data[0], 9);
}

TEST(CNetwork, CapsFramesWithoutMarker)
{
    Receiver r;
    r.receiver.SetMaxFrameLength(64 * 1024);
    Crafter c(r.Port());
    c.Send(1, 10, true, false, 1, 1000);
    // 79 packets of 1000 bytes, none with a marker. The limit of 65536 is passed at the 66th.
    for (uint16_t s = 2; s < 80; ++s)
        c.Send(s, 10, false, false, 1, 1000);
    r.packet.payloadType = 117;
    int rc;
    do {
        // Calls ReceivePackets() directly, since Next() goes through Receive(), which the test
        // above shows to stop at the packet's own capacity. A timeout would end this loop too and
        // fail the check.
        rc = r.receiver.ReceivePackets(r.packet, 300);
    } while (rc == 244 || rc == 246);
    EXPECT_EQ(rc, 245);
    EXPECT_LE(r.packet.capacity, 64u * 1024);
}

TEST(CNetwork, AFailedSendEndsTheFrameWithFecOff)
{
    CORV_NetworkSenderThread sender(4);
    ASSERT_EQ(sender.Init(0, kLoopback, true), 0);
    // Text that is not a numeric address makes sending fail in the middle of a protected frame.
    sender.addDestination("not-an-address", 5000);
    sender.SetEnableFEC(1);
    sender.SetBitrate(10000000);
    ASSERT_TRUE(sender.Run());
    const auto frame = Frame(2500, 4);
    sender.SendPacket(frame.data(), 2500, 10, 118, true);
    // Gives the sending thread time to take up the frame and fail, as SendPacket() merely queues
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(sender.Session().GetFECEnabled());

    // The next protected frame pairs its own packets only.
    Capture capture;
    sender.addDestination(kLoopback, capture.Port());
    sender.SendPacket(frame.data(), 2500, 20, 118, true);
    std::vector<unsigned> wire;
    for (const Captured& p : capture.All(300))
        wire.push_back(p.length);
    // The same pattern as mode 1 on a fresh sender. Half a pair left from the failed frame would
    // move the parity packet forward.
    EXPECT_EQ(wire, (std::vector<unsigned>{1076, 1076, 0, 348}));
    sender.Stop();
}
