/*
 * Checks the layout of log lines written to standard output and the names given to context
 * numbers.
 */
#include "orv_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(OrvLog, LineFormat)
{
    testing::internal::CaptureStdout();
    orv_log::info("joined %s as %d", "room", 5);
    orv_log::error("failed");
    // The pattern below must match the whole output, so a debug line, or lines in another order,
    // would fail the test.
    orv_log::debug("never %s", "written");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::MatchesRegex(
                         "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\[INFO\\] joined room as 5\n"
                         "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\[ERROR\\] failed\n"));
}

TEST(OrvLog, ContextNames)
{
    EXPECT_EQ(orv_log::contextName(100), "ENGINE");
    EXPECT_EQ(orv_log::contextName(107), "MSGMNG");
    EXPECT_EQ(orv_log::contextName(41), "SPSLAV");
    // Numbers without a name give question marks, six characters like the names above.
    EXPECT_EQ(orv_log::contextName(0), "??????");
    EXPECT_EQ(orv_log::contextName(2), "??????");
}

}  // namespace
