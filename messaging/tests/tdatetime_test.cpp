/*
 * Checks TDateTime through the values it parses, prints and computes, and my_timegm for leaving
 * the TZ variable untouched. Most cases build their value with one helper from whole seconds and
 * microseconds since 1970, then read it back as parts or text. The last case runs the conversion
 * against a second thread that keeps reading the environment.
 */
#include "tdatetime.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TDateTime at(long long seconds, int micros)
{
    return TDateTime(orv_time_point(std::chrono::microseconds(seconds * 1000000 + micros)));
}

TEST(TDateTime, ParsesTheLibrarysForms)
{
    // A refused text gives -1 seconds and 0 microseconds. Missing milliseconds count as 0, and
    // "1x3" is read up to the x, giving 1 ms or 1000 microseconds.
    struct Row {
        const char* text;
        bool with_seconds;
        long long seconds;
        int micros;
    } rows[] = {
        {"2024-03-05 07-08", false, 1709622480, 0},
        {"2024-03-05 07:08", false, -1, 0},
        {"2024-03-05 07-08-09-123", true, 1709622489, 123000},
        {"2024-03-05 07-08-09", true, 1709622489, 0},
        {"2024-03-05 07-08-09-1x3", true, 1709622489, 1000},
        {"not a date", true, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The start value matches no row, so a parser that leaves the object untouched is caught.
        TDateTime t = at(5, 5);
        if (row.with_seconds)
            t.SetDateWithSec(row.text);
        else
            t.SetDate(row.text);
        EXPECT_EQ(t.seconds(), row.seconds);
        EXPECT_EQ(t.microseconds(), row.micros);
    }
}

TEST(TDateTime, TextForms)
{
    const TDateTime t = at(0, 5000);
    EXPECT_EQ(t.ToStrWithSecUTC(), "1970-01-01 00:00:00.005Z");
    EXPECT_EQ(t.ToStrWithSec(), "1970-01-01 00-00-00-005");
    EXPECT_EQ(t.ToStrOnlyDate2(), "19700101");
    EXPECT_EQ(t.ToStrOnlyMillisecond(), "005");

    // 123456 microseconds print as .123: the text forms cut to milliseconds.
    const TDateTime u = at(1709622489, 123456);
    EXPECT_EQ(u.ToStr(), "2024-03-05 07-08");
    EXPECT_EQ(u.ToStrRFC(), "2024-03-05 07:08");
    EXPECT_EQ(u.ToStrWithSecRFC(), "2024-03-05 07:08:09.123");
    EXPECT_EQ(u.ToStrOnlyDate(), "2024-03-05");
    std::uint16_t h, m, s, ms, year, month, day;
    u.decodetime(&h, &m, &s, &ms);
    u.decodedate(&year, &month, &day);
    EXPECT_EQ((std::vector<int>{h, m, s, ms, year, month, day}), (std::vector<int>{7, 8, 9, 123, 2024, 3, 5}));
}

TEST(TDateTime, Arithmetic)
{
    // The fractions force a borrow here and a carry in the next line: 10.2 - 9.9 and 1.6 + 1.6.
    EXPECT_DOUBLE_EQ(at(10, 200000) - at(9, 900000), 0.3);
    EXPECT_DOUBLE_EQ(at(1, 600000) + at(1, 600000), 3.2);
    TDateTime t = at(100, 7);
    t += std::chrono::seconds(5);
    EXPECT_EQ((t - std::chrono::seconds(105)).seconds(), 0);
    EXPECT_EQ(t.microseconds(), 7);
    EXPECT_EQ(TDateTime::CompareDateTime(at(3, 1), at(3, 2)), -1);
    EXPECT_EQ(TDateTime::CompareDateTime(at(4, 1), at(3, 2)), 1);
    EXPECT_EQ(TDateTime::CompareDateTime(at(3, 2), at(3, 2)), 0);
    const TDateTime d(12.25);
    EXPECT_EQ(d.seconds(), 12);
    EXPECT_EQ(d.microseconds(), 250000);
    EXPECT_EQ(at(12, 250000).AsTimePoint().time_since_epoch().count(), 12250000);
}

TEST(TDateTime, TimegmLeavesTheEnvironmentAlone)
{
    // Another thread reading TZ all along must never see it change.
    setenv("TZ", "<+0530>-5:30", 1);
    std::atomic<bool> done{false};
    std::atomic<int> changed{0};
    std::thread reader([&] {
        while (!done)
            changed += std::string(std::getenv("TZ")) != "<+0530>-5:30";
    });
    for (int i = 0; i < 20000; ++i) {
        std::tm t{};
        t.tm_year = 124;
        t.tm_mday = 1 + i % 28;
        ASSERT_NE(my_timegm(&t), -1);
    }
    // Set before the join, or the reader would loop on and the join would not return.
    done = true;
    reader.join();
    // Removed only after the reader has ended, because getenv gives null for an unset name and the
    // reader builds a string from it.
    unsetenv("TZ");
    EXPECT_EQ(changed, 0);
}

}  // namespace
