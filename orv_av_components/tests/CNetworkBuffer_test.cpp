/*
 * Stores packets in a fixed ring and reads them back, both as raw bytes with separate fields and
 * as packet objects. Elements come out in the order they went in, and a full ring gives up its
 * oldest one for a new one. The tests also pin down how much memory the two ways of copying a
 * packet reserve.
 */
#include "CNetworkBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(CNetworkBuffer, FullRingOverwritesTheOldest)
{
    CORV_NetworkBuffer ring(3);
    // The same byte serves as payload and timestamp, so a mix-up between elements would show.
    for (unsigned char v : {'A', 'B', 'C', 'D'})
        ASSERT_TRUE(ring.PutElement(&v, 1, v, 96, v == 'D'));
    EXPECT_TRUE(ring.IsFull());
    for (unsigned char want : {'B', 'C', 'D'}) {
        unsigned char byte = 0;
        // The length goes in as the room available and comes back as the element's size.
        unsigned len = 1;
        unsigned ts = 0;
        unsigned loss = 7;
        unsigned char pt = 0;
        bool marker = false;
        ASSERT_TRUE(ring.GetElement(&byte, len, ts, loss, pt, marker));
        EXPECT_EQ(byte, want);
        EXPECT_EQ(ts, want);
        EXPECT_EQ(pt, 96);
        EXPECT_EQ(marker, want == 'D');
    }
    CORV_Packet out;
    EXPECT_FALSE(ring.GetElement(out));
}

TEST(CNetworkBuffer, RawGetKeepsAnElementTooLargeForTheRoom)
{
    CORV_NetworkBuffer ring(4);
    unsigned char data[150];
    std::memset(data, 5, sizeof data);
    ring.PutElement(data, 150, 1, 0, false);
    unsigned char out[200];
    unsigned len = 100, ts = 0, loss = 0;
    unsigned char pt = 0;
    bool marker = false;
    // 150 bytes do not fit into 100, and the refused element must stay first in line for the
    // retry.
    EXPECT_FALSE(ring.GetElement(out, len, ts, loss, pt, marker));
    len = 200;
    EXPECT_TRUE(ring.GetElement(out, len, ts, loss, pt, marker));
    EXPECT_EQ(len, 150u);
}

TEST(CNetworkBuffer, PacketCopiesAndResize)
{
    CORV_Packet src(1500);
    std::memset(src.data, 9, 100);
    src.length = 100;
    src.timestamp = 1234;
    src.loss = 1;
    src.payloadType = 113;
    src.marker = true;

    CORV_Packet a;
    // The << copy reserves just the 100 bytes in use, whereas assignment keeps the source's
    // capacity of 1500.
    a << src;
    EXPECT_EQ(a.capacity, 100u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data) % 64, 0u);
    CORV_Packet b;
    b = src;
    EXPECT_EQ(b.capacity, 1500u);
    EXPECT_EQ(b.length, 100u);

    CORV_NetworkBuffer ring(2);
    ASSERT_TRUE(ring.PutElement(src));
    CORV_Packet out;
    ASSERT_TRUE(ring.GetElement(out));
    EXPECT_EQ(out.length, 100u);
    EXPECT_EQ(out.timestamp, 1234);
    EXPECT_EQ(out.loss, 1u);
    EXPECT_EQ(out.payloadType, 113);
    EXPECT_TRUE(out.marker);
    EXPECT_EQ(std::memcmp(out.data, src.data, 100), 0);

    ring.Resize(0);
    EXPECT_FALSE(ring.PutElement(src));
}
