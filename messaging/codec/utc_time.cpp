/*
 * Converts between calendar fields and seconds since 1970 with integer arithmetic alone, without
 * leap seconds or shared state. Both directions count days in 400-year blocks of 146097 days whose
 * years start in March, which puts the leap day at the end of a year.
 */
#include "utc_time.h"

namespace orv_utc {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    // C++ division truncates, so -1 / 86400 is 0; the correction makes it -1, which puts the
    // second before 1970 at 23:59:59 of the previous day.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, month 1 to 12
// (after H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d)
{
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    // Days since 1 March: 1 January gives (153 * 10 + 2) / 5 = 306.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

std::int64_t seconds_from_civil(std::int64_t year, std::int64_t month, std::int64_t day,
                                std::int64_t hour, std::int64_t minute, std::int64_t second)
{
    // Carry whole years out of the month, then let the day, hour, minute and
    // second counts run on linearly from the first of that month.
    const std::int64_t month0 = month - 1;
    // Month 14 of 2023 has month0 13, which carries one year and leaves February 2024; month 0
    // becomes December of the year before.
    year += floor_div(month0, 12);
    const std::int64_t m = month0 - floor_div(month0, 12) * 12 + 1;
    const std::int64_t days = days_from_civil(year, m, 1) + (day - 1);
    return days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

civil_time civil_from_seconds(std::int64_t seconds)
{
    const std::int64_t days = floor_div(seconds, kSecondsPerDay);
    const std::int64_t rem = seconds - days * kSecondsPerDay;

    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // The corrections remove leap days before dividing by 365. The last one acts only on day
    // 146096, the block's closing 29 February, and keeps it in year 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);

    civil_time t{};
    t.year = y;
    t.month = static_cast<int>(m);
    t.day = static_cast<int>(d);
    t.hour = static_cast<int>(rem / 3600);
    t.minute = static_cast<int>(rem % 3600 / 60);
    t.second = static_cast<int>(rem % 60);
    t.weekday = static_cast<int>(floor_div(days + 4, 7) * -7 + days + 4);  // 1970-01-01 was a Thursday
    // Counted from 1 January, because doy above starts in March.
    t.yearday = static_cast<int>(days - days_from_civil(y, 1, 1));
    return t;
}

}  // namespace orv_utc
