#include "orv_log.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(OrvLog, LineFormat)
{
    testing::internal::CaptureStdout();
    orv_log::info("joined %s as %d", "room", 5);
    orv_log::error("failed");
    orv_log::debug("never %s", "written");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::regex lines(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[INFO\\] joined room as 5\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[ERROR\\] failed\n");
    EXPECT_TRUE(std::regex_match(out, lines)) << out;
}

TEST(OrvLog, ContextNames)
{
    EXPECT_EQ(orv_log::contextName(100), "ENGINE");
    EXPECT_EQ(orv_log::contextName(107), "MSGMNG");
    EXPECT_EQ(orv_log::contextName(41), "SPSLAV");
    EXPECT_EQ(orv_log::contextName(0), "??????");
    EXPECT_EQ(orv_log::contextName(2), "??????");
}

}  // namespace
