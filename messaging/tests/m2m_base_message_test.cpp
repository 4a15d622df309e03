/*
 * Checks the outer frame around messages: a version byte of 2, a type byte, a two-byte length with
 * the high byte first, then the payload. Frames are built through the Type and Payload properties
 * and Encode, and read back through the constructor or Decode. Malformed frames raise
 * orv_exception with code 2, and payloads too long to announce raise it with code 3.
 */
#include "m2m_base_message.h"
#include "orv_exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Builds binary text from a list, because a string literal converted to std::string would stop at
// a zero byte. Taking ints lets values such as 0xFF be listed without a narrowing error.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

TEST(M2MBaseMessage, DefaultFrameEncodesTypeMinusOneAsItsLowByte)
{
    TM2MBaseMessage frame;
    EXPECT_EQ(frame.Version(), 2);
    EXPECT_EQ(frame.Type(), -1);
    // The sign is lost on the wire: a type byte of 0xFF decodes as 255, not as -1.
    EXPECT_EQ(frame.Encode(), bytes({0x02, 0xFF, 0x00, 0x00}));
}

TEST(M2MBaseMessage, EncodesAndDecodesByteExactFrames)
{
    // The length is split into bytes, so 300 = 1 * 256 + 44 is sent as 01 2C.
    struct Row {
        const char* what;
        int type;
        std::string payload;
        std::string frame;
    } rows[] = {
        {"empty payload", 42, "", bytes({0x02, 0x2A, 0x00, 0x00})},
        {"300-byte payload announced as 0x012C", 7, std::string(300, 'x'),
         bytes({0x02, 0x07, 0x01, 0x2C}) + std::string(300, 'x')},
        {"separator bytes travel as they are", 141, "a$\xA7~\xA3", bytes({0x02, 0x8D, 0x00, 0x05}) + "a$\xA7~\xA3"},
        {"type byte 200 is not checked against the table", 200, "x", bytes({0x02, 0xC8, 0x00, 0x01, 'x'})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TM2MBaseMessage out;
        out.Type = row.type;
        out.Payload = row.payload;
        EXPECT_EQ(out.Encode(), row.frame);

        TM2MBaseMessage in(row.frame);
        EXPECT_EQ(in.Version(), 2);
        EXPECT_EQ(in.Type(), row.type);
        EXPECT_EQ(in.Payload(), row.payload);
    }
}

TEST(M2MBaseMessage, RefusesMalformedFrames)
{
    // The announced length must match exactly. With four payload bytes present, both 5 and 3 are
    // refused.
    struct Row {
        std::string frame;
        const char* error;
    } rows[] = {
        {"", "Bad size message too short"},
        {bytes({0x02, 0x01, 0x00}), "Bad size message too short"},
        {bytes({0x01, 0x01, 0x00, 0x00}), "Bad message version"},
        {bytes({0x02, 0x01, 0x00, 0x05}) + "abcd", "Bad size the message is not correct"},
        {bytes({0x02, 0x01, 0x00, 0x03}) + "abcd", "Bad size the message is not correct"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        try {
            TM2MBaseMessage frame(row.frame);
            ADD_FAILURE() << "accepted";
        } catch (const orv_exception& e) {
            EXPECT_STREQ(e.what(), row.error);
            EXPECT_EQ(e.code(), 2);
        }
    }
}

TEST(M2MBaseMessage, FailedDecodeKeepsWhatTheFrameHeld)
{
    TM2MBaseMessage frame(bytes({0x02, 0x05, 0x00, 0x01, 'a'}));
    // The header announces nine bytes and none follow. The new type 6 must not be stored before
    // that check fails.
    EXPECT_THROW(frame.Decode(bytes({0x02, 0x06, 0x00, 0x09})), orv_exception);
    EXPECT_EQ(frame.Type(), 5);
    EXPECT_EQ(frame.Payload(), "a");
}

TEST(M2MBaseMessage, RefusesPayloadsThatTheLengthFieldCannotAnnounce)
{
    TM2MBaseMessage frame;
    frame.Type = 1;
    // This is the largest length that two bytes can hold; with the four header bytes the frame has
    // 65,539.
    frame.Payload = std::string(65535, 'p');
    EXPECT_EQ(frame.Encode().size(), 65539u);

    // Assigning the longer payload is accepted; the limit is enforced when the frame is encoded.
    frame.Payload = std::string(65536, 'p');
    try {
        frame.Encode();
        ADD_FAILURE() << "a payload of 65,536 bytes was framed";
    } catch (const orv_exception& e) {
        EXPECT_EQ(e.code(), 3);
    }
}

TEST(M2MBaseMessage, EncodeAndDecodeAreInverseForEveryTypeId)
{
    for (int type = 0; type <= 255; ++type) {
        TM2MBaseMessage out;
        out.Type = type;
        // Multiplying by 257 puts the type value in both length bytes and reaches the limit
        // exactly: 255 * 257 = 65,535.
        out.Payload = std::string(static_cast<std::size_t>(type) * 257, static_cast<char>(type));
        const TM2MBaseMessage in(out.Encode());
        ASSERT_EQ(in.Type(), type);
        ASSERT_EQ(in.Payload(), out.Payload());
    }
}

}  // namespace
