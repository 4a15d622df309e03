/*
 * Checks date_converter by round trips: a test puts a value into the field of one form, calls
 * Convert(from, to), and reads the field of the target form. The object is the only channel
 * between the steps, so a field keeps its value until a conversion rewrites it. TimePoint counts
 * microseconds since 1970 in UTC, and the texts are UTC as well. The tables concentrate on
 * unreadable parts, moments before 1970 and years outside 16 bits.
 */
#include "date_converter.h"

#include <gtest/gtest.h>

namespace {

using D = date_converter;

TEST(DateConverter, FromATimePointToEveryForm)
{
    // One object serves all five conversions and is read only afterwards, so no conversion may
    // disturb TimePoint or a text written before it.
    D c;
    c.TimePoint = 1709622489123000;
    c.Convert(D::TimePointType, D::DashForm);
    c.Convert(D::TimePointType, D::UtcForm);
    c.Convert(D::TimePointType, D::MinuteForm);
    c.Convert(D::TimePointType, D::DisplayForm);
    c.Convert(D::TimePointType, D::MillisecondsType);
    EXPECT_EQ(c.DashText(), "2024-03-05 07-08-09-123");
    EXPECT_EQ(c.UtcText(), "2024-03-05 07:08:09.123Z");
    EXPECT_EQ(c.MinuteText(), "2024-03-05 07-08");
    EXPECT_EQ(c.DateText(), "2024-03-05");
    EXPECT_EQ(c.DisplayText(), "2024-03-05 07:08 (UTC)");
    EXPECT_EQ(c.Milliseconds(), 1709622489123);
}

TEST(DateConverter, FromTextsToATimePoint)
{
    // The minute form carries no seconds: the 9.123 s of 07:08:09.123 drop out, giving
    // 1709622480000000 instead of 1709622489123000.
    struct Row {
        D::DateType from;
        const char* text;
        long long micros;
    } rows[] = {
        {D::UtcForm, "2024-03-05 07:08:09.123Z", 1709622489123000},
        {D::DashForm, "2024-03-05 07-08-09-123", 1709622489123000},
        {D::MinuteForm, "2024-03-05 07-08", 1709622480000000},
        {D::UtcForm, "1970-01-01 00:00:00.000Z", 0},
        {D::DashForm, "2024-03-05 07-xx-09-123", 1709622000000000},  // unreadable: it and the rest count as 0
        {D::DashForm, "2024-13-01 00-00-00-000", 1735689600000000},  // month 13 is January of the next year
        {D::DashForm, "", -62169984000000000},                       // all parts 0: 0000-00-00 is 30 Nov of year -1
        {D::DashForm, "-001-11-30 00-00-00-000", -62169984000000000},  // the year's sign is kept
        {D::UtcForm, " -001-11-30 00:00:00.000Z", -62169984000000000},
        {D::DashForm, "1969-12-31 23-59-59-500", -500000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        D c;
        // Only the field of the form under test is filled, so a conversion that read another
        // form's text would miss the expected moment.
        if (row.from == D::UtcForm)
            c.UtcText = row.text;
        else if (row.from == D::DashForm)
            c.DashText = row.text;
        else
            c.MinuteText = row.text;
        c.Convert(row.from, D::TimePointType);
        EXPECT_EQ(c.TimePoint(), row.micros);
    }
}

// Every moment the codec writes as a date text must read back as that moment:
// the moment of an unreadable text (year -1), moments before 1970 with
// milliseconds, and moments whose year no longer fits 16 bits.
TEST(DateConverter, WrittenTextsReadBack)
{
    // Moments before 1970 need rounding downwards: -500000 is half a second before the epoch,
    // hence 23-59-59-500 of the previous day.
    struct Row {
        long long micros;
        const char* dash;
    } rows[] = {
        {-62169984000000000, "-001-11-30 00-00-00-000"},
        {-500000, "1969-12-31 23-59-59-500"},
        {-1000, "1969-12-31 23-59-59-999"},
        {-62167219200000000, "0000-01-01 00-00-00-000"},
        {-1096225401600000000, "-32768-01-01 00-00-00-000"},
        {971890963200000000, "32768-01-01 00-00-00-000"},  // month 13 of 32767
        {1709622489123000, "2024-03-05 07-08-09-123"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dash);
        D c;
        c.TimePoint = row.micros;
        c.Convert(D::TimePointType, D::DashForm);
        EXPECT_EQ(c.DashText(), row.dash);
        for (D::DateType form : {D::DashForm, D::UtcForm}) {
            c.TimePoint = row.micros;
            c.Convert(D::TimePointType, form);
            // Clearing the moment ensures the value compared below was read from the text; no row
            // holds 0.
            c.TimePoint = 0;
            c.Convert(form, D::TimePointType);
            EXPECT_EQ(c.TimePoint(), row.micros) << form;
        }
        // Rounds down to the minute also below zero, where % keeps the sign: -500000 gives
        // remainder 59500000 and so -60000000, which is 23:59:00.
        const long long minute = row.micros - ((row.micros % 60000000) + 60000000) % 60000000;
        c.TimePoint = row.micros;
        c.Convert(D::TimePointType, D::MinuteForm);
        c.Convert(D::MinuteForm, D::TimePointType);
        EXPECT_EQ(c.TimePoint(), minute);
    }
    D c;
    c.DashText = "32767-13-01 00-00-00-000";
    c.Convert(D::DashForm, D::TimePointType);
    EXPECT_EQ(c.TimePoint(), 971890963200000000);
    // A year too far for the microsecond count gives the farthest whole
    // second that fits, and that reads back as itself.
    c.DashText = "2147483647-01-01 00-00-00-000";
    c.Convert(D::DashForm, D::TimePointType);
    EXPECT_EQ(c.TimePoint(), 9'000'000'000'000'000'000);
    c.Convert(D::TimePointType, D::DashForm);
    c.Convert(D::DashForm, D::TimePointType);
    EXPECT_EQ(c.TimePoint(), 9'000'000'000'000'000'000);
}

TEST(DateConverter, KeepsMillisecondsOnly)
{
    // Even a conversion from a form to itself passes through milliseconds, so the last 456
    // microseconds are cut.
    D c;
    c.TimePoint = 1709622489123456;
    c.Convert(D::TimePointType, D::TimePointType);
    EXPECT_EQ(c.TimePoint(), 1709622489123000);
}

TEST(DateConverter, DisplayFormReadsBack)
{
    D c;
    c.DateText = "2024-03-05";
    c.DisplayText = "2024-03-05 07:08 (UTC)";
    c.Convert(D::DisplayForm, D::TimePointType);
    EXPECT_EQ(c.TimePoint(), 1709622480000000);
    // A text with only the time takes its day from DateText, set above.
    c.DisplayText = "07:08";
    c.Convert(D::DisplayForm, D::TimePointType);
    EXPECT_EQ(c.TimePoint(), 1709622480000000);
}

TEST(DateConverter, UnknownTargetWritesNothing)
{
    D c;
    c.UtcText = "kept";
    c.Convert(D::TimePointType, static_cast<D::DateType>(9));
    EXPECT_EQ(c.UtcText(), "kept");
}

}  // namespace
