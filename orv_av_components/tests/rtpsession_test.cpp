// Sequence numbering of RTP sessions, over loopback sockets where needed.

#include "rtpsession.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks how 16-bit sequence numbers are extended to 32 bits on arrival and how a session numbers
// what it sends. The tracker is fed lists of arrivals without a network, while the sending test
// reads a session's packets back through a plain connection on loopback. A session has to be
// created before it can send, receive or report its SSRC, but its packet size limit can be set
// earlier.
struct Arrival {
    uint32_t ssrc;
    uint16_t sequence;
    uint32_t extended; // 0 = dropped as older than the tracking's start
};

void Replay(const char* name, const std::vector<Arrival>& arrivals)
{
    SCOPED_TRACE(name);
    // Each scenario gets a fresh tracker, whose state then carries over from one arrival to the
    // next.
    RTPSequenceTracker tracker;
    for (const Arrival& a : arrivals) {
        uint32_t extended = 0;
        const bool kept = tracker.Extend(a.ssrc, a.sequence, extended);
        // 0 is free to mean "dropped" because a stream that starts at number 0 is extended to
        // 65536.
        EXPECT_EQ(kept, a.extended != 0) << "sequence " << a.sequence;
        if (kept) {
            EXPECT_EQ(extended, a.extended) << "sequence " << a.sequence;
        }
    }
}

} // namespace

TEST(RTPSession, ExtendsSequenceNumbers)
{
    Replay("across the wrap", {{1, 65534, 65534}, {1, 65535, 65535}, {1, 0, 65536}, {1, 1, 65537}});
    Replay("first number 0", {{1, 0, 65536}, {1, 65535, 65535}, {1, 1, 65537}});
    Replay("late packet", {{1, 10, 10}, {1, 5, 5}, {1, 11, 11}});
    Replay("new SSRC restarts", {{1, 10, 10}, {2, 500, 500}, {2, 501, 501}});
    // A packet from before the wrap arriving after it is late, not 65536 ahead.
    Replay("late across the wrap", {{1, 65530, 65530}, {1, 3, 65539}, {1, 65533, 65533}, {1, 4, 65540},
        {1, 65535, 65535}, {1, 5, 65541}});
    // The steps through 30000 and 60000 stay below half the number space, so each reads as
    // forward. After the second wrap, 2 becomes 2 * 65536 + 2 = 131074.
    Replay("second wrap", {{1, 65535, 65535}, {1, 0, 65536}, {1, 30000, 95536}, {1, 60000, 125536},
        {1, 65535, 131071}, {1, 2, 131074},
        {1, 65534, 131070}});
    // 65533 would lie six before 3, below zero, so it is dropped and the following 4 is
    // unaffected.
    Replay("late from before the first packet", {{1, 3, 3}, {1, 65533, 0}, {1, 4, 4}});
}
TEST(RTPSession, RefusesUseBeforeCreate)
{
    RTPSession session;
    unsigned char buffer[1112];
    RTPHeaderData header;
    unsigned ssrc = 0;
    EXPECT_EQ(session.SendPacket(buffer, 10, 113, false, 0), -25);
    EXPECT_EQ(session.ReceivePacket(buffer, sizeof buffer, header, 0), -25);
    EXPECT_FALSE(session.RecoverPacket(buffer, sizeof buffer, header));
    EXPECT_EQ(session.GetLocalSSRC(&ssrc), -25);
    EXPECT_EQ(session.GetPortBase(), -25);
    EXPECT_EQ(session.Destroy(), -25);
    // The limit may be 300 to 1100, with different codes for too small and too large.
    EXPECT_EQ(session.SetMaxPacketSize(299), -13);
    EXPECT_EQ(session.SetMaxPacketSize(1101), -31);
    EXPECT_EQ(session.SetMaxPacketSize(300), 0);
}

TEST(RTPSession, NumbersOutgoingPackets)
{
    RTPConnection receiver;
    ASSERT_EQ(receiver.Create(nullptr, 0, "127.0.0.1", false, nullptr, false), 0);
    RTPSession session;
    ASSERT_EQ(session.Create(nullptr, 0, "127.0.0.1", false, nullptr, true), 0);
    EXPECT_EQ(session.Create(nullptr, 0, "127.0.0.1", false, nullptr, true), -26);
    session.AddDestination("127.0.0.1", static_cast<int>(receiver.GetLocalPort()));
    session.SetNextSequence(65535);
    unsigned char payload[600] = {};
    EXPECT_EQ(session.SendPacket(payload, 100, 113, false, 1), 0);
    EXPECT_EQ(session.SendPacket(payload, 100, 113, false, 1), 0);
    ASSERT_EQ(session.SetMaxPacketSize(300), 0);
    // Number 1 is used up by this refused packet, so the receiver sees 65535, 0, 2.
    EXPECT_EQ(session.SendPacket(payload, 400, 113, false, 1), -11) << "a failed send consumes its number";
    EXPECT_EQ(session.SendPacket(payload, 100, 113, false, 1), 0);

    std::vector<unsigned> sequences;
    unsigned char buffer[1112];
    RTPHeaderData h;
    // The call that ends the loop also gets h; the SSRC check below relies on it still holding the
    // last packet's header.
    while (receiver.ReceivePacket(buffer, sizeof buffer, h, 100) > 0)
        sequences.push_back(h.sequence);
    EXPECT_EQ(sequences, (std::vector<unsigned>{65535, 0, 2}));
    unsigned ssrc = 0;
    EXPECT_EQ(session.GetLocalSSRC(&ssrc), 0);
    EXPECT_EQ(ssrc, h.ssrc);
}
