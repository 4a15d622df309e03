#include "date_converter.h"

#include <gtest/gtest.h>

namespace {

using D = date_converter;

TEST(DateConverter, FromATimePointToEveryForm)
{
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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        D c;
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

TEST(DateConverter, KeepsMillisecondsOnly)
{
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
