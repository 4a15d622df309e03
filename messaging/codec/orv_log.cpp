/*
 * Formats log lines through one shared writer, to which info and error pass their arguments as a
 * va_list, and maps context numbers to fixed-width names.
 */
#include "orv_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace orv_log {

namespace {

void write_line(const char* level, const char* format, va_list args)
{
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so it is
    // emptied.
    if (std::strftime(stamp, sizeof stamp, time_format, &local) == 0)
        stamp[0] = '\0';
    // Both parts come from one clock reading: 7042999 microseconds give second 7 and 7042 % 1000 =
    // 42, printed as 042.
    std::printf("%s%03lld [%s] ", stamp, (micros / 1000) % 1000, level);
    std::vprintf(format, args);
    std::fputc('\n', stdout);
    // Flushed per line, so output is not left in the buffer if the process dies.
    std::fflush(stdout);
}

}  // namespace

void info(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    write_line("INFO", format, args);
    va_end(args);
}

void error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    write_line("ERROR", format, args);
    va_end(args);
}

void debug(const char*, ...) {}

std::string_view contextName(int context)
{
    switch (context) {
    case 1:
        return "SLAVEC";
    case 41:
        return "SPSLAV";
    case 42:
        return "SPCORE";
    case 100:
        return "ENGINE";
    case 107:
        return "MSGMNG";
    default:
        return "??????";
    }
}

}  // namespace orv_log
