/*
 * Keeps a moment as whole seconds since 1970 plus a microsecond part, and converts it to and from
 * time points, doubles, calendar fields and fixed texts. Parsing runs from ParseDate() through
 * my_timegm(); printing runs from orv_utc::civil_from_seconds() through strftime. The text setters
 * store seconds -1 first, which IsValid() rejects, and replace it only after the text has been
 * parsed.
 */
#include "tdatetime.h"

#include "jvmp_utilities.h"
#include "utc_time.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <sstream>

// Normalises by converting to seconds and back, so 31 February 2023 comes back as 3 March with its
// weekday and day of the year filled in. tm_year counts from 1900 and tm_mon from 0, while orv_utc
// takes the calendar year and months from 1. The second before 1970 also yields -1, so that value
// alone does not prove a failure.
std::int64_t my_timegm(std::tm* t)
{
    const std::int64_t seconds = orv_utc::seconds_from_civil(static_cast<std::int64_t>(t->tm_year) + 1900,
                                                             static_cast<std::int64_t>(t->tm_mon) + 1, t->tm_mday,
                                                             t->tm_hour, t->tm_min, t->tm_sec);
    const orv_utc::civil_time c = orv_utc::civil_from_seconds(seconds);
    // Tested before the first write, so t keeps its old contents when the year does not fit an
    // int.
    if (c.year - 1900 > INT_MAX || c.year - 1900 < INT_MIN)
        return -1;
    t->tm_year = static_cast<int>(c.year - 1900);
    t->tm_mon = c.month - 1;
    t->tm_mday = c.day;
    t->tm_hour = c.hour;
    t->tm_min = c.minute;
    t->tm_sec = c.second;
    t->tm_wday = c.weekday;
    t->tm_yday = c.yearday;
    t->tm_isdst = 0;
    return seconds;
}

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;

std::int64_t now_micros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TDateTime::TDateTime() : TDateTime(Now()) {}

TDateTime::TDateTime(orv_time_point point)
{
    // Division truncates toward zero, so before 1970 neither part is positive: -1500000 becomes -1
    // second and -500000 microseconds. AsTimePoint() adds them back to the same count.
    const std::int64_t micros = point.time_since_epoch().count();
    seconds_ = micros / kMicrosPerSecond;
    microseconds_ = static_cast<std::int32_t>(micros % kMicrosPerSecond);
}

TDateTime::TDateTime(double seconds)
{
    // The fraction keeps the sign of the whole: 12.25 gives 12 and 250000, -0.5 gives 0 and
    // -500000. The cast below cuts off anything finer than a microsecond.
    const double whole = std::trunc(seconds);
    seconds_ = static_cast<std::int64_t>(whole);
    microseconds_ = static_cast<std::int32_t>((seconds - whole) * 1000000.0);
}

TDateTime TDateTime::Now()
{
    return TDateTime(orv_time_point(std::chrono::microseconds(now_micros())));
}

orv_time_point TDateTime::AsTimePoint() const
{
    return orv_time_point(std::chrono::microseconds(seconds_ * kMicrosPerSecond + microseconds_));
}

int TDateTime::CompareDateTime(const TDateTime& a, const TDateTime& b)
{
    if (a.seconds_ != b.seconds_)
        return a.seconds_ < b.seconds_ ? -1 : 1;
    if (a.microseconds_ != b.microseconds_)
        return a.microseconds_ < b.microseconds_ ? -1 : 1;
    return 0;
}

bool TDateTime::IsValid() const
{
    // The microsecond test is needed as well: half a second before 1970 is stored as 0 seconds and
    // -500000 microseconds.
    return seconds_ >= 0 && microseconds_ >= 0 && microseconds_ < kMicrosPerSecond;
}

bool TDateTime::ParseDate(const std::string& text, const std::string& format, std::tm& out)
{
    std::istringstream in(text);
    // A new stream takes the global locale; the classic one keeps parsing independent of what the
    // program has set.
    in.imbue(std::locale::classic());
    in >> std::get_time(&out, format.c_str());
    // Reaching the end of the text sets only eofbit, so a text that stops right after its last
    // field still succeeds.
    return !in.fail();
}

void TDateTime::SetDate(const std::string& text)
{
    // Zeroed because the format reads no seconds, yet my_timegm() uses tm_sec.
    std::tm t{};
    seconds_ = -1;
    microseconds_ = 0;
    if (!ParseDate(text, "%Y-%m-%d %H-%M", t))
        return;
    const std::int64_t seconds = my_timegm(&t);
    // A -1 from my_timegm() is stored as 0, which leaves -1 to mean that the text could not be
    // parsed.
    seconds_ = seconds == -1 ? 0 : seconds;
}

void TDateTime::SetDateWithSec(const std::string& text)
{
    std::tm t{};
    seconds_ = -1;
    microseconds_ = 0;
    if (!ParseDate(text, "%Y-%m-%d %H-%M-%S", t))
        return;
    const std::int64_t seconds = my_timegm(&t);
    seconds_ = seconds == -1 ? 0 : seconds;
    // In "2024-05-06 07-08-09-123" the digits 123 begin at byte 20 and are stored as 123000
    // microseconds. Byte 19 is not examined, so the character before the milliseconds may differ.
    // Shorter texts keep 0.
    if (text.size() > 22)
        microseconds_ = StrToInt(text.substr(20, 3)) * 1000;
}

std::string TDateTime::format(const char* pattern) const
{
    const orv_utc::civil_time c = orv_utc::civil_from_seconds(seconds_);
    std::tm t{};
    t.tm_year = static_cast<int>(c.year - 1900);
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    t.tm_wday = c.weekday;
    t.tm_yday = c.yearday;
    char buffer[64];
    // strftime returns 0 when the result does not fit, which would give an empty string. The
    // longest pattern used here takes 19 characters with a four-digit year.
    const std::size_t length = std::strftime(buffer, sizeof buffer, pattern, &t);
    return std::string(buffer, length);
}

std::string TDateTime::milliseconds_text() const
{
    char buffer[16];
    // Cuts instead of rounding: 999999 microseconds print as 999, so nothing has to carry into the
    // seconds that format() prints.
    std::snprintf(buffer, sizeof buffer, "%03d", microseconds_ / 1000);
    return buffer;
}

std::string TDateTime::ToStr() const { return format("%Y-%m-%d %H-%M"); }
std::string TDateTime::ToStrRFC() const { return format("%Y-%m-%d %H:%M"); }
std::string TDateTime::ToStrWithSec() const { return format("%Y-%m-%d %H-%M-%S") + "-" + milliseconds_text(); }
std::string TDateTime::ToStrWithSecRFC() const { return format("%Y-%m-%d %H:%M:%S") + "." + milliseconds_text(); }
std::string TDateTime::ToStrWithSecUTC() const { return ToStrWithSecRFC() + "Z"; }
std::string TDateTime::ToStrOnlyMillisecond() const { return milliseconds_text(); }
std::string TDateTime::ToStrOnlyDate() const { return format("%Y-%m-%d"); }
std::string TDateTime::ToStrOnlyDate2() const { return format("%Y%m%d"); }

// Writes through all four pointers without a test, so each must be valid; decodedate() has the
// same requirement.
void TDateTime::decodetime(std::uint16_t* hour, std::uint16_t* minute, std::uint16_t* second,
                           std::uint16_t* millisecond) const
{
    const orv_utc::civil_time c = orv_utc::civil_from_seconds(seconds_);
    *hour = static_cast<std::uint16_t>(c.hour);
    *minute = static_cast<std::uint16_t>(c.minute);
    *second = static_cast<std::uint16_t>(c.second);
    *millisecond = static_cast<std::uint16_t>(microseconds_ / 1000);
}

void TDateTime::decodedate(std::uint16_t* year, std::uint16_t* month, std::uint16_t* day) const
{
    const orv_utc::civil_time c = orv_utc::civil_from_seconds(seconds_);
    *year = static_cast<std::uint16_t>(c.year);
    *month = static_cast<std::uint16_t>(c.month);
    *day = static_cast<std::uint16_t>(c.day);
}

// The duration is in whole seconds, so the microsecond part stays as it is here and in the three
// operators that follow.
TDateTime TDateTime::operator+(std::chrono::seconds d) const
{
    TDateTime out = *this;
    out.seconds_ += d.count();
    return out;
}

TDateTime TDateTime::operator-(std::chrono::seconds d) const
{
    TDateTime out = *this;
    out.seconds_ -= d.count();
    return out;
}

TDateTime& TDateTime::operator+=(std::chrono::seconds d)
{
    seconds_ += d.count();
    return *this;
}

TDateTime& TDateTime::operator-=(std::chrono::seconds d)
{
    seconds_ -= d.count();
    return *this;
}

double TDateTime::operator-(const TDateTime& other) const
{
    std::int64_t seconds = seconds_ - other.seconds_;
    std::int64_t micros = static_cast<std::int64_t>(microseconds_) - other.microseconds_;
    // Borrows one second: 5.2 minus 3.7 starts as 2 seconds and -500000 microseconds, becomes 1
    // and 500000, and returns 1.5.
    if (micros < 0) {
        --seconds;
        micros += kMicrosPerSecond;
    }
    return static_cast<double>(seconds) + static_cast<double>(micros) / 1000000.0;
}

double TDateTime::operator+(const TDateTime& other) const
{
    std::int64_t seconds = seconds_ + other.seconds_;
    std::int64_t micros = static_cast<std::int64_t>(microseconds_) + other.microseconds_;
    // Carries one second: 1.6 plus 2.7 starts as 3 seconds and 1300000 microseconds, becomes 4 and
    // 300000, and returns 4.3.
    if (micros >= kMicrosPerSecond) {
        ++seconds;
        micros -= kMicrosPerSecond;
    }
    return static_cast<double>(seconds) + static_cast<double>(micros) / 1000000.0;
}
