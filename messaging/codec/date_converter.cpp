#include "date_converter.h"

#include "utc_time.h"

#include <cstdio>
#include <limits>
#include <string_view>

namespace {

// The year is 32 bits wide, not 16 like the other parts: a moment's
// breakdown may carry it beyond 16 bits (month 13 of year 32767), and the
// text written for such a moment must read back as that moment.
struct parts {
    std::int32_t year = 0;
    std::int16_t month = 0;
    std::int16_t day = 0;
    std::int16_t hour = 0;
    std::int16_t minute = 0;
    std::int16_t second = 0;
    std::int32_t millisecond = 0;
};

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads decimal numbers separated by white space the way an input stream
// does: once one cannot be read, it and every later one stay 0.  A number
// beyond its type's range reads as that type's limit and stops the reading.
class number_reader {
public:
    explicit number_reader(std::string text) : text_(std::move(text)) {}

    // True when a number was read completely.
    template <class T>
    bool read(T& out)
    {
        if (failed_)
            return false;
        while (pos_ < text_.size() && is_space(text_[pos_]))
            ++pos_;
        bool negative = false;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            negative = text_[pos_] == '-';
            ++pos_;
        }
        std::int64_t value = 0;
        bool any = false;
        bool overflow = false;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            if (value < 100000000000LL)
                value = value * 10 + (text_[pos_] - '0');
            else
                overflow = true;
            any = true;
            ++pos_;
        }
        if (!any) {
            failed_ = true;
            return false;
        }
        if (negative)
            value = -value;
        if (overflow || value > std::numeric_limits<T>::max()) {
            out = std::numeric_limits<T>::max();
            failed_ = true;
            if (negative)
                out = std::numeric_limits<T>::min();
            return false;
        }
        if (value < std::numeric_limits<T>::min()) {
            out = std::numeric_limits<T>::min();
            failed_ = true;
            return false;
        }
        out = static_cast<T>(value);
        return true;
    }

private:
    std::string text_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// A copy of `text` with "-", ":" and "." made blanks and "Z" removed; with
// `dashes_only`, only "-" is made a blank.  A "-" before the first digit is
// the sign of a year before year 0 (written "-001" for year -1) and stays.
std::string cleaned(const std::string& text, bool dashes_only)
{
    std::string out;
    out.reserve(text.size());
    bool year_sign_place = true;
    for (char c : text) {
        if (year_sign_place && c == '-') {
            out.push_back(c);
            year_sign_place = false;
            continue;
        }
        if (!is_space(c))
            year_sign_place = false;
        if (c == '-' || (!dashes_only && (c == ':' || c == '.')))
            out.push_back(' ');
        else if (dashes_only || c != 'Z')
            out.push_back(c);
    }
    return out;
}

// Before 1970 the whole seconds are rounded down, not toward zero, so that
// the millisecond stays within 0 to 999: a negative millisecond would be
// written as "-500" and read back as 500.
parts parts_from_micros(std::int64_t micros)
{
    std::int64_t seconds = micros / 1000000;
    std::int64_t within = micros % 1000000;
    if (within < 0) {
        --seconds;
        within += 1000000;
    }
    const orv_utc::civil_time t = orv_utc::civil_from_seconds(seconds);
    parts p;
    p.year = static_cast<std::int32_t>(t.year);
    p.month = static_cast<std::int16_t>(t.month);
    p.day = static_cast<std::int16_t>(t.day);
    p.hour = static_cast<std::int16_t>(t.hour);
    p.minute = static_cast<std::int16_t>(t.minute);
    p.second = static_cast<std::int16_t>(t.second);
    p.millisecond = static_cast<std::int32_t>(within / 1000);
    return p;
}

// Moments beyond about 285,000 years from 1970 do not fit the microsecond
// count; they become the farthest whole second that does, which reads back
// as itself.
constexpr std::int64_t kFarthestMicros = 9'000'000'000'000'000'000;

std::int64_t micros_from_parts(const parts& p)
{
    const std::int64_t seconds =
        orv_utc::seconds_from_civil(p.year, p.month, p.day, p.hour, p.minute, p.second);
    const __int128 micros =
        static_cast<__int128>(seconds) * 1000000 + static_cast<__int128>(p.millisecond) * 1000;
    if (micros > kFarthestMicros)
        return kFarthestMicros;
    if (micros < -kFarthestMicros)
        return -kFarthestMicros;
    return static_cast<std::int64_t>(micros);
}

std::string date_part(const parts& p)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", p.year, p.month, p.day);
    return buffer;
}

}  // namespace

date_converter::date_converter() = default;

void date_converter::Convert(DateType from, DateType to)
{
    parts p;
    std::int32_t year = 0;
    switch (from) {
    case TimePointType:
        p = parts_from_micros(time_point_);
        break;
    case MillisecondsType:
        p = parts_from_micros(milliseconds_ * 1000);
        break;
    case DashForm: {
        number_reader in(cleaned(dash_text_, true));
        in.read(year), in.read(p.month), in.read(p.day), in.read(p.hour), in.read(p.minute),
            in.read(p.second), in.read(p.millisecond);
        p.year = year;
        break;
    }
    case UtcForm: {
        number_reader in(cleaned(utc_text_, false));
        in.read(year), in.read(p.month), in.read(p.day), in.read(p.hour), in.read(p.minute),
            in.read(p.second), in.read(p.millisecond);
        p.year = year;
        break;
    }
    case MinuteForm: {
        number_reader in(cleaned(minute_text_, true));
        in.read(year), in.read(p.month), in.read(p.day), in.read(p.hour), in.read(p.minute);
        p.year = year;
        break;
    }
    case DisplayForm: {
        number_reader date(cleaned(date_text_, false));
        date.read(year), date.read(p.month), date.read(p.day);
        p.year = year;
        // The display text that Convert writes repeats the date before the
        // time; a display text of the time alone gives it first.
        number_reader display(cleaned(display_text_, false));
        std::int16_t numbers[5] = {};
        int count = 0;
        while (count < 5 && display.read(numbers[count]))
            ++count;
        const int first = count == 5 ? 3 : 0;
        p.hour = numbers[first];
        p.minute = numbers[first + 1];
        break;
    }
    default:
        return;
    }

    char buffer[96];
    switch (to) {
    case TimePointType:
        time_point_ = micros_from_parts(p);
        break;
    case MillisecondsType:
        milliseconds_ = micros_from_parts(p) / 1000;
        break;
    case DashForm:
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d-%02d-%02d-%03d", p.year, p.month,
                      p.day, p.hour, p.minute, p.second, p.millisecond);
        dash_text_ = buffer;
        break;
    case UtcForm:
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03dZ", p.year, p.month,
                      p.day, p.hour, p.minute, p.second, p.millisecond);
        utc_text_ = buffer;
        break;
    case MinuteForm:
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d-%02d", p.year, p.month, p.day,
                      p.hour, p.minute);
        minute_text_ = buffer;
        break;
    case DisplayForm:
        date_text_ = date_part(p);
        std::snprintf(buffer, sizeof buffer, " %02d:%02d (UTC)", p.hour, p.minute);
        display_text_ = date_text_ + buffer;
        break;
    default:
        break;
    }
}
