// Calendar arithmetic in UTC that never consults the process's time zone or
// environment (proleptic Gregorian calendar).
#pragma once

#include <cstdint>

namespace orv_utc {

struct civil_time {
    std::int64_t year;  // calendar year
    int month;          // 1 to 12
    int day;            // 1 to 31
    int hour;
    int minute;
    int second;
    int weekday;        // 0 Sunday to 6 Saturday
    int yearday;        // 0 to 365
};

// Seconds since 1970-01-01 00:00:00 UTC of the given parts.  Like timegm,
// parts outside their range are carried into the next larger unit (month 13
// is January of the next year, day 0 the last day of the month before).
std::int64_t seconds_from_civil(std::int64_t year, std::int64_t month, std::int64_t day,
                                std::int64_t hour, std::int64_t minute, std::int64_t second);

// The UTC calendar breakdown of a count of seconds since 1970.
civil_time civil_from_seconds(std::int64_t seconds);

}  // namespace orv_utc
