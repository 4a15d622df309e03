/*
 * Checks the packet queues between a user of the stack and the tunnel, without a socket or a
 * thread. The tests act as both sides: they put packets in as the tunnel would and take them out
 * as the reader would, or the reverse for sending. After each step they compare the queue with its
 * event, which has to be set while packets wait and clear once the queue is empty.
 */
#include "TunnelStack.h"

#include "ORV_Exception.h"

#include <gtest/gtest.h>

#include <vector>

TEST(TunnelStack, FullQueueLosesTheOldestAndEventsFollowTheQueue)
{
    CORV_TunnelStack stack;
    auto event = stack.GetHandle();
    // The queue holds 400 packets, so number 401 pushes out number 1 and the reader gets 2 to 401
    // in order. The number is split over two bytes because it exceeds 255: 401 is 0x91 and 0x01.
    for (unsigned i = 1; i <= 401; ++i) {
        const unsigned char payload[4] = {uint8_t(i), uint8_t(i >> 8), 0, 0};
        stack.AddPacketToReceiveQueue(CORV_TunnelPacket(payload, 4, 5004));
    }
    EXPECT_TRUE(stack.IsReceiveFull());
    unsigned char buf[8];
    for (unsigned i = 2; i <= 401; ++i) {
        EXPECT_TRUE(event->Check());
        ASSERT_EQ(stack.Receive(buf, sizeof buf), 4);
        ASSERT_EQ(buf[0] | (buf[1] << 8), int(i));
    }
    EXPECT_FALSE(event->Check());
    EXPECT_EQ(stack.Receive(buf, sizeof buf), 0);
    // A null buffer gives -1, which a caller can tell from the 0 of an empty queue.
    EXPECT_EQ(stack.Receive(nullptr, 8), -1);
}

TEST(TunnelStack, PayloadLargerThanTheRoomIsDroppedAndCounted)
{
    CORV_TunnelStack stack;
    std::vector<unsigned char> big(150, 1);
    std::vector<unsigned char> next(50, 2);
    stack.AddPacketToReceiveQueue(CORV_TunnelPacket(big.data(), 150, 1));
    stack.AddPacketToReceiveQueue(CORV_TunnelPacket(next.data(), 50, 1));
    unsigned char buf[100];
    // The reader is not left spinning on a payload it can never take.
    EXPECT_EQ(stack.Receive(buf, sizeof buf), 0);
    EXPECT_EQ(stack.GetOversizedDrops(), 1u);
    EXPECT_EQ(stack.Receive(buf, sizeof buf), 50);
    EXPECT_EQ(buf[0], 2);
    EXPECT_FALSE(stack.GetHandle()->Check());
}

TEST(TunnelStack, SendQueueResetAndGrowth)
{
    CORV_TunnelStack stack;
    // The full length is reported even though nothing is queued, so the return value alone does
    // not prove that a packet is waiting.
    EXPECT_EQ(stack.Send(nullptr, 12, 5004), 12);
    EXPECT_FALSE(stack.GetSenderEvent()->Check()) << "a null payload queues nothing";

    std::vector<unsigned char> payload(1146, 3);
    EXPECT_EQ(stack.Send(payload.data(), 1146, 5004), 1146);
    EXPECT_TRUE(stack.GetSenderEvent()->Check());
    // Made smaller than the queued payload on purpose: taking the packet has to grow it from 1100
    // to at least 1146 bytes.
    CORV_TunnelPacket packet(1100);
    ASSERT_TRUE(stack.GetPacketFromSendQueue(packet));
    EXPECT_EQ(packet.length(), 1146u);
    EXPECT_GE(packet.capacity(), 1146u);
    EXPECT_EQ(packet.port(), 5004);
    EXPECT_FALSE(stack.GetSenderEvent()->Check());

    // One packet in each direction, so that Reset has to empty both queues and clear both events.
    stack.Send(payload.data(), 10, 1);
    stack.AddPacketToReceiveQueue(CORV_TunnelPacket(payload.data(), 10, 1));
    stack.Reset();
    EXPECT_FALSE(stack.GetSenderEvent()->Check());
    EXPECT_FALSE(stack.GetHandle()->Check());
    EXPECT_FALSE(stack.GetPacketFromSendQueue(packet));
}

TEST(TunnelStack, RingOfNoElementsIsRefused)
{
    // The exception is caught by hand because its message, code and module are checked too, not
    // just its type.
    try {
        CORV_TunnelStackBuffer ring(0);
        FAIL() << "no exception";
    } catch (const ORV_BaseException& e) {
        EXPECT_EQ(e.message, "was not possible create the circular buffer.");
        EXPECT_EQ(e.code, -1);
        EXPECT_EQ(e.module, "ORVTunnelStackBuffer");
    }
}
