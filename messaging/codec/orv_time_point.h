#pragma once

#include <chrono>

// A moment as the message fields hold it: a system-clock time point counted
// in microseconds since 1970-01-01 00:00:00 UTC.
using orv_time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
