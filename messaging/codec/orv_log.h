// A minimal logger for code with no engine at hand: one time-stamped line
// (local time) per call on the standard output, no level filter, no lock.
#pragma once

#include <string_view>

namespace orv_log {

// strftime format of a line's time; the milliseconds follow the point.
inline constexpr char time_format[] = "%Y-%m-%d %H:%M:%S.";

// "2026-03-05 14:07:09.042 [INFO] message"
void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes nothing.
void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Six characters naming a logging context; "??????" for an unknown one.
std::string_view contextName(int context);

}  // namespace orv_log
