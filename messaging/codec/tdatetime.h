// A moment in UTC with microsecond resolution, with the library's fixed date
// texts and a little arithmetic.  Every text is UTC; the process's time zone
// and environment never enter.
#pragma once

#include "orv_time_point.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

// Seconds since 1970 of the broken-down time `t` read as UTC, normalising
// `t` in place as mktime does (tm_isdst becomes 0); -1 when the result does
// not fit.  Thread-safe: it never touches TZ or the process environment.
std::int64_t my_timegm(std::tm* t);

class TDateTime {
public:
    TDateTime();  // now
    explicit TDateTime(orv_time_point point);
    explicit TDateTime(double seconds);

    static TDateTime Now();
    orv_time_point AsTimePoint() const;

    // -1 when a is earlier than b, 1 when later, 0 when equal.
    static int CompareDateTime(const TDateTime& a, const TDateTime& b);
    // A moment at or after 1970 with microseconds in range (the parsers mark
    // failure with seconds -1).
    bool IsValid() const;

    // Reads `text` with std::get_time and the strftime-style `format`; text
    // after the last field is ignored.
    static bool ParseDate(const std::string& text, const std::string& format, std::tm& out);
    // "%Y-%m-%d %H-%M"; an unparsable text gives seconds -1.
    void SetDate(const std::string& text);
    // "%Y-%m-%d %H-%M-%S", and milliseconds from bytes 20 to 22 of a text
    // longer than 22 bytes.
    void SetDateWithSec(const std::string& text);

    std::string ToStr() const;                // %Y-%m-%d %H-%M
    std::string ToStrRFC() const;             // %Y-%m-%d %H:%M
    std::string ToStrWithSec() const;         // %Y-%m-%d %H-%M-%S-mmm
    std::string ToStrWithSecRFC() const;      // %Y-%m-%d %H:%M:%S.mmm
    std::string ToStrWithSecUTC() const;      // %Y-%m-%d %H:%M:%S.mmmZ
    std::string ToStrOnlyMillisecond() const; // mmm
    std::string ToStrOnlyDate() const;        // %Y-%m-%d
    std::string ToStrOnlyDate2() const;       // %Y%m%d

    void decodetime(std::uint16_t* hour, std::uint16_t* minute, std::uint16_t* second,
                    std::uint16_t* millisecond) const;
    // The calendar year, the month from 1 and the day from 1.
    void decodedate(std::uint16_t* year, std::uint16_t* month, std::uint16_t* day) const;

    TDateTime operator+(std::chrono::seconds d) const;
    TDateTime operator-(std::chrono::seconds d) const;
    TDateTime& operator+=(std::chrono::seconds d);
    TDateTime& operator-=(std::chrono::seconds d);
    // Difference and sum in seconds.
    double operator-(const TDateTime& other) const;
    double operator+(const TDateTime& other) const;

    std::int64_t seconds() const { return seconds_; }
    std::int32_t microseconds() const { return microseconds_; }

private:
    std::string format(const char* pattern) const;
    std::string milliseconds_text() const;

    std::int64_t seconds_ = -1;
    std::int32_t microseconds_ = 0;
};
