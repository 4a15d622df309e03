/*
 * Checks a growable byte buffer and a ring of such elements, each carrying a length and a
 * timestamp. The buffer tests pin down when memory grows, what a refused call leaves untouched and
 * what a copy carries. The ring tests put tagged elements in and take them out in order, so a
 * lost, repeated or reordered element shows as a wrong tag. The last test runs a producer and a
 * consumer thread against one ring, where elements may be overwritten but must never arrive mixed
 * or out of order.
 */
#include "ORV_Buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(std::size_t n, unsigned char fill)
{
    return std::vector<unsigned char>(n, fill);
}

// Puts one byte element whose value and timestamp are `tag`.
bool PutTag(CORV_CircularBuffer& ring, unsigned char tag)
{
    // The pointer is to a parameter that dies on return, so the tests rely on the ring copying the
    // byte.
    return ring.PutData(&tag, 1, tag);
}

// Takes the oldest element and returns its tag, or -1 when the ring gives nothing; tags are
// unsigned bytes, so -1 cannot be one.
int GetTag(CORV_CircularBuffer& ring)
{
    unsigned char out[4];
    unsigned int len = sizeof out;
    long long ts = 0;
    if (!ring.GetData(out, len, ts))
        return -1;
    EXPECT_EQ(ts, out[0]);
    return out[0];
}

} // namespace

TEST(CORV_DynamicBuffer, WriteGrowsOnlyAndIsAligned)
{
    CORV_DynamicBuffer buffer;
    EXPECT_EQ(buffer.GetPtr(), nullptr);
    auto hundred = Bytes(100, 1);
    ASSERT_TRUE(buffer.Write(hundred.data(), 100, 5));
    // The shorter write sets the length to 40 but keeps the capacity of 100.
    ASSERT_TRUE(buffer.Write(hundred.data(), 40, 6));
    EXPECT_EQ(buffer.GetSize(), 100u);
    EXPECT_EQ(buffer.GetLength(), 40u);
    EXPECT_EQ(buffer.GetTimestamp(), 6);
    auto big = Bytes(200, 2);
    ASSERT_TRUE(buffer.Write(big.data(), 200, 7));
    EXPECT_EQ(buffer.GetSize(), 200u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.GetPtr()) % 64, 0u);
    // The object itself is a plain local here, so its alignment has to come from the type.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&buffer) % 64, 0u);
}

TEST(CORV_DynamicBuffer, WriteRefusesNullDataAndEmptyFirstWrite)
{
    CORV_DynamicBuffer buffer;
    unsigned char byte = 1;
    // Zero bytes are refused while the buffer has no memory yet; a ring slot that has already been
    // used accepts them.
    EXPECT_FALSE(buffer.Write(&byte, 0, 1));
    EXPECT_FALSE(buffer.Write(nullptr, 4, 1));
}

TEST(CORV_DynamicBuffer, OffsetWriteIntoEmptyBufferCoversOffsetAndData)
{
    CORV_DynamicBuffer buffer;
    auto ten = Bytes(10, 9);
    // Ten bytes at offset 20 need 20 + 10 = 30, so the last one lands at index 29.
    ASSERT_TRUE(buffer.Write(ten.data(), 10, 20u, 3));
    EXPECT_EQ(buffer.GetSize(), 30u);
    EXPECT_EQ(buffer.GetLength(), 30u);
    EXPECT_EQ(buffer.GetPtr()[29], 9);
    // 4294967290 + 10 wraps to 4 in 32 bits, which would seem to fit the 30 bytes already held.
    EXPECT_FALSE(buffer.Write(ten.data(), 10, 0xFFFFFFFAu, 3)) << "offset + len past 32 bits";
}

TEST(CORV_DynamicBuffer, ReadIntoTooSmallRoomChangesNothing)
{
    CORV_DynamicBuffer buffer;
    auto data = Bytes(50, 3);
    ASSERT_TRUE(buffer.Write(data.data(), 50, 99));
    unsigned char out[64];
    // One byte short of the 50 stored. The argument is the room going in and the element's length
    // coming out, but only on success.
    unsigned int len = 49;
    long long ts = -1;
    EXPECT_FALSE(buffer.Read(out, len, ts));
    EXPECT_EQ(len, 49u);
    EXPECT_EQ(ts, -1);
    len = 64;
    EXPECT_TRUE(buffer.Read(out, len, ts));
    EXPECT_EQ(len, 50u);
    EXPECT_EQ(ts, 99);
}

TEST(CORV_DynamicBuffer, CopyAndAssignmentCarryCapacityLengthAndTimestamp)
{
    CORV_DynamicBuffer source;
    auto data = Bytes(5000, 4);
    ASSERT_TRUE(source.Write(data.data(), 5000, 11));
    const CORV_DynamicBuffer copy(source);
    EXPECT_EQ(copy.GetSize(), 5000u);
    EXPECT_EQ(copy.GetLength(), 5000u);
    EXPECT_EQ(copy.GetTimestamp(), 11);
    EXPECT_EQ(copy.GetPtr()[4999], 4);
    CORV_DynamicBuffer assigned;
    assigned = source;
    EXPECT_EQ(assigned.GetLength(), 5000u);
    // Self-assignment must not release or clear the bytes it is about to copy.
    assigned = assigned;
    EXPECT_EQ(assigned.GetPtr()[0], 4);
}

TEST(CORV_CircularBuffer, SlotCountIsBoundedAndZeroSlotsRefuseEverything)
{
    CORV_CircularBuffer none(0);
    unsigned char byte = 0;
    unsigned int len = 1;
    long long ts = 0;
    EXPECT_FALSE(none.PutData(&byte, 1, 1));
    EXPECT_FALSE(none.PutData(CORV_DynamicBuffer(4)));
    EXPECT_FALSE(none.GetData(&byte, len, ts));
    EXPECT_EQ(none.GetFirstTimestamp(), 0);

    CORV_CircularBuffer ring(80);
    EXPECT_EQ(ring.GetCapacity(), 50u);
    // Success does not mean the requested size was taken: 70 is cut to 50, as 80 was at
    // construction.
    EXPECT_TRUE(ring.Resize(70));
    EXPECT_EQ(ring.GetCapacity(), 50u);
}

TEST(CORV_CircularBuffer, ResizeZeroKeepsContentsOtherSizesEmptyTheRing)
{
    CORV_CircularBuffer ring(8);
    for (unsigned char i = 1; i <= 5; ++i)
        ASSERT_TRUE(PutTag(ring, i));
    EXPECT_FALSE(ring.Resize(0));
    EXPECT_EQ(ring.GetCount(), 5);
    // Growing from 8 to 10 slots drops the five elements too, although they would fit.
    EXPECT_TRUE(ring.Resize(10));
    EXPECT_EQ(ring.GetCapacity(), 10u);
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_EQ(GetTag(ring), -1);
}

TEST(CORV_CircularBuffer, FullRingOverwritesOldest)
{
    CORV_CircularBuffer ring(3);
    for (unsigned char tag : {'A', 'B', 'C', 'D'})
        ASSERT_TRUE(PutTag(ring, tag));
    EXPECT_TRUE(ring.IsFull());
    EXPECT_EQ(ring.GetCount(), 3);
    EXPECT_EQ(ring.GetFirstTimestamp(), 'B');
    EXPECT_EQ(GetTag(ring), 'B');
    EXPECT_EQ(GetTag(ring), 'C');
    EXPECT_EQ(GetTag(ring), 'D');
    EXPECT_EQ(GetTag(ring), -1);
    EXPECT_TRUE(ring.IsEmpty());
}

// Elements written in place: a failed fill puts nothing, a full ring gives
// up its oldest element for the new one (also when the fill then fails), and
// while the consumer keeps up every put reuses the same, warm slot.
TEST(CORV_CircularBuffer, PutInPlace)
{
    CORV_CircularBuffer ring(3);
    auto put = [&](unsigned char tag, bool ok, unsigned char** area = nullptr) {
        return ring.PutInPlace(1, tag, [&](unsigned char* a) {
            if (area)
                *area = a;
            // The byte is written even when the fill then reports failure, so only the returned
            // value decides whether the element counts.
            a[0] = tag;
            return ok;
        });
    };
    EXPECT_FALSE(put('X', false));
    EXPECT_TRUE(ring.IsEmpty());
    for (unsigned char tag : {'A', 'B', 'C', 'D'})
        ASSERT_TRUE(put(tag, true));
    EXPECT_FALSE(put('Y', false)); // drops B
    // Three elements less the dropped one: the room was made before the fill ran, and its failure
    // does not bring B back.
    EXPECT_EQ(ring.GetCount(), 2);
    EXPECT_EQ(GetTag(ring), 'C');
    EXPECT_EQ(GetTag(ring), 'D');
    EXPECT_EQ(GetTag(ring), -1);

    unsigned char* first = nullptr;
    ASSERT_TRUE(put('E', true, &first));
    EXPECT_EQ(GetTag(ring), 'E');
    for (unsigned char tag : {'F', 'G', 'H', 'I'}) {
        unsigned char* area = nullptr;
        ASSERT_TRUE(put(tag, true, &area));
        EXPECT_EQ(area, first) << tag;
        EXPECT_EQ(GetTag(ring), tag);
    }
    CORV_CircularBuffer none(0);
    // The fill would succeed, so the refusal can only come from the ring having no slot.
    EXPECT_FALSE(none.PutInPlace(1, 0, [](unsigned char*) { return true; }));
}

TEST(CORV_CircularBuffer, EmptyElementIntoUsedSlotKeepsItsTimestamp)
{
    CORV_CircularBuffer ring(1);
    // With a single slot, this put and get leave it empty but with memory, ready for the
    // zero-length put below.
    ASSERT_TRUE(PutTag(ring, 1));
    ASSERT_EQ(GetTag(ring), 1);
    unsigned char byte = 0;
    ASSERT_TRUE(ring.PutData(&byte, 0, 42));
    unsigned char out[4];
    unsigned int len = sizeof out;
    long long ts = 0;
    ASSERT_TRUE(ring.GetData(out, len, ts));
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(ts, 42);
}

TEST(CORV_CircularBuffer, ElementLargerThanRoomIsDropped)
{
    CORV_CircularBuffer ring(4);
    auto large = Bytes(150, 1);
    auto small = Bytes(20, 2);
    ASSERT_TRUE(ring.PutData(large.data(), 150, 1));
    ASSERT_TRUE(ring.PutData(small.data(), 20, 2));
    unsigned char out[100];
    unsigned int len = sizeof out;
    long long ts = -7;
    // The 150-byte element does not fit in 100 bytes. The failed get still removes it, so a retry
    // with more room would get the next element instead.
    EXPECT_FALSE(ring.GetData(out, len, ts));
    EXPECT_EQ(len, 100u);
    EXPECT_EQ(ts, -7);
    EXPECT_TRUE(ring.GetData(out, len, ts));
    EXPECT_EQ(len, 20u);
    EXPECT_EQ(ts, 2);
}

TEST(CORV_CircularBuffer, GetIntoDynamicBufferGrowsIt)
{
    CORV_CircularBuffer ring(2);
    auto data = Bytes(5000, 8);
    ASSERT_TRUE(ring.PutData(data.data(), 5000, 77));
    CORV_DynamicBuffer out;
    ASSERT_TRUE(ring.GetData(out));
    EXPECT_EQ(out.GetSize(), 5000u);
    EXPECT_EQ(out.GetLength(), 5000u);
    EXPECT_EQ(out.GetTimestamp(), 77);
    EXPECT_FALSE(ring.GetData(out));
}

TEST(CORV_CircularBuffer, ProducerAndConsumerThreadsSeeOrderedElements)
{
    // The producer never waits, so a slow consumer loses elements to overwriting. Timestamps may
    // jump, say from 3 to 60, and the check asks only that they rise.
    CORV_CircularBuffer ring(50);
    constexpr int kCount = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            const std::string text = std::to_string(i);
            ring.PutData(reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<unsigned int>(text.size()), i);
        }
    });
    long long last = -1;
    bool ordered = true;
    // Ends on element 19999, which nothing can overwrite because no put follows it.
    while (last < kCount - 1) {
        unsigned char out[16];
        unsigned int len = sizeof out;
        long long ts = 0;
        if (!ring.GetData(out, len, ts)) {
            std::this_thread::yield();
            continue;
        }
        // The text must spell its own timestamp, which exposes an element mixed from two puts.
        // Once false, the flag stays false.
        ordered = ordered && ts > last && std::string(reinterpret_cast<char*>(out), len) == std::to_string(ts);
        last = ts;
    }
    producer.join();
    EXPECT_TRUE(ordered);
}
