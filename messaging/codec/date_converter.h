// Converts one moment between a time point, a count of milliseconds and the
// protocol's fixed date texts.  Every text is UTC with at most millisecond
// precision; the process's time zone never enters.
#pragma once

#include "orv_property.h"

#include <cstdint>
#include <string>

class date_converter {
public:
    enum DateType : std::int32_t {
        TimePointType = 0,    // microseconds since 1970
        MillisecondsType = 1, // milliseconds since 1970
        DashForm = 2,         // YYYY-MM-DD hh-mm-ss-mmm
        UtcForm = 3,          // YYYY-MM-DD hh:mm:ss.mmmZ
        MinuteForm = 4,       // YYYY-MM-DD hh-mm
        DisplayForm = 5,      // YYYY-MM-DD and "YYYY-MM-DD hh:mm (UTC)"
    };

    date_converter();
    date_converter(const date_converter&) = delete;
    date_converter& operator=(const date_converter&) = delete;

    // Reads the moment from the member(s) of form `from` and writes it into
    // the member(s) of form `to`.  Never fails: an unreadable number counts
    // as 0, and so does every part after it; a `to` outside 0 to 5 writes
    // nothing.
    void Convert(DateType from, DateType to);

private:
    std::int64_t time_point_ = 0;
    std::string dash_text_;
    std::string utc_text_;
    std::string minute_text_;
    std::int64_t milliseconds_ = 0;
    std::string date_text_;
    std::string display_text_;

public:
    orv_property<std::int64_t> TimePoint{&time_point_};
    orv_property<std::string> DashText{&dash_text_};
    orv_property<std::string> UtcText{&utc_text_};
    orv_property<std::string> MinuteText{&minute_text_};
    orv_property<std::int64_t> Milliseconds{&milliseconds_};
    orv_property<std::string> DateText{&date_text_};
    orv_property<std::string> DisplayText{&display_text_};
};
