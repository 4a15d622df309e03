/*
 * Drives the exported Jvmp functions end to end: frames go in through
 * JvmpDecodeConferenceConfiguration, and the two getters copy text out into a caller's buffer.
 * These calls share one process-wide engine, created by a decode and dropped by JvmpReset, so the
 * fixture resets before and after its tests. The length argument is the capacity on entry and the
 * number of bytes written on return.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "core_engine.h"
#include "engine_test_support.h"
#include "jvmp_api.h"

namespace {

struct ExportedFunctions : ::testing::Test {
    void SetUp() override { JvmpReset(); }
    void TearDown() override { JvmpReset(); }

    static void decode(const std::string& frame) { JvmpDecodeConferenceConfiguration(frame.data(), static_cast<int>(frame.size())); }
};

TEST_F(ExportedFunctions, GetBeforeAnyDecodeGivesNothing)
{
    char buffer[16];
    int length = sizeof buffer;
    JvmpGetConferenceConfiguration(buffer, &length);
    EXPECT_EQ(length, 0);
    length = sizeof buffer;
    JvmpGetParticipantConfiguration(buffer, &length);
    EXPECT_EQ(length, 0);
    // Resetting with no engine present is allowed and does not create one.
    JvmpReset();
    EXPECT_EQ(jvmp::ProcessEngine(), nullptr);
}

TEST_F(ExportedFunctions, BadInputChangesNothing)
{
    // The literal becomes a std::string up to its first zero byte, so just 02 2D arrives, less
    // than the four-byte header. The engine is created all the same, and no configuration is
    // stored in it.
    decode("\x02\x2d\x00");
    ASSERT_NE(jvmp::ProcessEngine(), nullptr);
    JvmpDecodeConferenceConfiguration(nullptr, 10);
    JvmpDecodeConferenceConfiguration("abc", -1);
    EXPECT_EQ(jvmp::ProcessEngine()->FConfigReply, nullptr);

    char buffer[8];
    JvmpGetConferenceConfiguration(buffer, nullptr);
    JvmpGetParticipantConfiguration(nullptr, nullptr);
    int length = 8;
    JvmpGetParticipantConfiguration(nullptr, &length);
    EXPECT_EQ(length, 0);
    length = -5;
    JvmpGetParticipantConfiguration(buffer, &length);
    EXPECT_EQ(length, 0);
}

TEST_F(ExportedFunctions, TheBufferRule)
{
    decode(Frame(133, ""));  // creates the engine
    TCoreEngine& engine = *jvmp::ProcessEngine();
    // "conference_watermark=" and 79 bytes: 100 bytes of text.
    engine.FConferenceWatermark = std::string(79, 'w');
    char buffer[128];
    std::memset(buffer, '#', sizeof buffer);
    int length = 99;
    JvmpGetParticipantConfiguration(buffer, &length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(buffer[0], '#');
    // A text that fits exactly is accepted. No terminating zero follows it, which is why the byte
    // at index 100 must still hold its filler.
    length = 100;
    JvmpGetParticipantConfiguration(buffer, &length);
    ASSERT_EQ(length, 100);
    EXPECT_EQ(std::string(buffer, 21), "conference_watermark=");
    EXPECT_EQ(buffer[100], '#');
}

TEST_F(ExportedFunctions, ARecordedConfigurationGivesTheMediaText)
{
    TMessageM2M_CONFIG_REPLY_4 reply;
    reply.tunnel_pin = std::string("pin");
    decode(Frame(45, reply.Encode()));
    char buffer[8000];
    int length = sizeof buffer;
    JvmpGetConferenceConfiguration(buffer, &length);
    ASSERT_GT(length, 0);
    const std::string text(buffer, static_cast<std::size_t>(length));
    EXPECT_EQ(text.rfind("t_tcp_server_addr=224.1.1.250?", 0), 0U);
    EXPECT_NE(text.find("?t_crypto_key=pin?"), std::string::npos);

    // The reset drops the stored configuration; the next decode creates a new engine with no media
    // text to give.
    JvmpReset();
    decode(Frame(133, ""));
    length = sizeof buffer;
    JvmpGetConferenceConfiguration(buffer, &length);
    EXPECT_EQ(length, 0);
}

}  // namespace
