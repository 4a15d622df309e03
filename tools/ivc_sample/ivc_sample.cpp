// ivc_sample: records a made-up meeting into an ".ivc" file, in real time.
#include "meeting.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Where this text quotes a range, main checks the same numbers, so the two must be changed
// together. The figures in parentheses are defaults, which main doesn't set itself: they come from
// ivc_sample::Options.
const char kUsage[] =
    "usage: ivc_sample -o FILE [options]\n"
    "  -o, --output FILE      recording to write\n"
    "  -p, --participants N   participants, 1 to 20 (3)\n"
    "  -d, --duration MS      length of the media in ms (10000)\n"
    "  --size WxH             camera picture size, odd sizes allowed (352x288)\n"
    "  --fps N                camera frames per second, 1 to 30 (20)\n"
    "  --video-codec N        video codec id: 0, 1, 2, 4 or 6 (6)\n"
    "  --audio-codec N        audio codec id: 2 to 5 (5)\n"
    "  --short-audio          every Opus packet holds 60 ms of its 80 ms period\n"
    "  --no-audio             no microphone sends\n"
    "  --screen               the first participant shares a screen\n"
    "  --desktop-screen       the same screen on the desktop port (base port - 4)\n"
    "  --screen-fps N         screen pictures per second, 1 to 30 (5)\n"
    "  --screen-span FROM:TO  the screen is shared from FROM to TO ms only\n"
    "  --screen-off FROM:MS   the sharing pauses for MS from FROM on\n"
    "  --cameras-off          no camera sends\n"
    "  --mute FROM:MS         every microphone sends nothing for MS from FROM on\n"
    "  --markers MS[,MS...]   from each time, every picture white and every tone\n"
    "                         silent for 200 ms\n"
    "  --no-watermarks        no participant or conference watermarks\n"
    "  --video-kbps N         the conference's video rate in kbit/s (350)\n"
    "  --audio-kbps N         the rate Opus is announced with in kbit/s (24)\n"
    "  --base-port N          the conference's base port, 1024 to 65300 (60000)\n"
    "  --messages N           write only the first N conference messages\n"
    "  --wrap                 start every sequence number just below the 16-bit wrap\n"
    "  --gap MS               three seconds without media from MS on\n"
    "  --stalls EVERY:MS      the writer stalls MS at the end of every EVERY ms, then writes\n"
    "                         what waited at once (a loaded recorder's bursts)\n"
    "  --unclosed             leave the recording unclosed\n"
    "  --truncate PERCENT     cut the closed recording inside the record at PERCENT of its size\n";

// Parses into a local, so out keeps its old value on failure. The whole text must be digits:
// "12x", "-1", " 5" and an empty text are refused, as is a number too large for unsigned.
bool Number(std::string_view text, unsigned& out, unsigned low, unsigned high)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool Size(std::string_view text, unsigned& width, unsigned& height)
{
    // Splits at the first 'x': "352x288" gives 352 and 288, while "352x288x2" fails because
    // "288x2" is no number. The width may already be stored when the height is refused, so a
    // caller must not use either after false.
    const size_t x = text.find('x');
    return x != std::string_view::npos && Number(text.substr(0, x), width, 16, 4096) &&
           Number(text.substr(x + 1), height, 16, 4096);
}

// FIRST:SECOND, two times in ms, the second above 0 (a span's start and its
// length or end).
bool Span(std::string_view text, unsigned& from, unsigned& length)
{
    // Only the form and the ranges are checked here. Whether the second number is a length or an
    // end is up to the caller, which must compare the two itself if it is an end.
    const size_t colon = text.find(':');
    return colon != std::string_view::npos && Number(text.substr(0, colon), from, 0, 24 * 3600 * 1000) &&
           Number(text.substr(colon + 1), length, 1, 24 * 3600 * 1000);
}

bool Markers(std::string_view text, std::vector<unsigned>& out)
{
    // A repeated --markers replaces the earlier list instead of adding to it.
    out.clear();
    // The <= lets an empty last piece reach Number, which refuses it. "100,200" gives pieces at 0
    // and 4, then begin is 8, past the size of 7, and the loop ends. "100," has begin 4 equal to
    // its size, so the empty piece fails.
    for (size_t begin = 0; begin <= text.size();) {
        const size_t end = std::min(text.find(',', begin), text.size());
        unsigned value = 0;
        if (!Number(text.substr(begin, end - begin), value, 0, 24 * 3600 * 1000))
            return false;
        out.push_back(value);
        begin = end + 1;
    }
    return !out.empty();
}

bool Stalls(std::string_view text, unsigned& every, unsigned& length)
{
    const size_t colon = text.find(':');
    // The order matters: every is stored first, then bounds the length. At least 2 for every keeps
    // the range 1 to every - 1 from being empty: "1000:999" passes and "1000:1000" fails.
    return colon != std::string_view::npos && Number(text.substr(0, colon), every, 2, 3600 * 1000) &&
           Number(text.substr(colon + 1), length, 1, every - 1);
}

} // namespace

int main(int argc, char** argv)
{
    ivc_sample::Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Tells only that another argument follows. An option that needs a value but comes last
        // matches no branch that asks for hasValue, and ends up as a bad option.
        const bool hasValue = i + 1 < argc;
        const std::string_view value = hasValue ? argv[i + 1] : "";
        bool ok = true;
        if ((arg == "-o" || arg == "--output") && hasValue)
            o.output = value;
        else if ((arg == "-p" || arg == "--participants") && hasValue)
            ok = Number(value, o.participants, 1, 20);
        else if ((arg == "-d" || arg == "--duration") && hasValue)
            ok = Number(value, o.durationMs, 100, 24 * 3600 * 1000);
        else if (arg == "--size" && hasValue)
            ok = Size(value, o.width, o.height);
        else if (arg == "--fps" && hasValue)
            ok = Number(value, o.fps, 1, 30);
        else if (arg == "--video-codec" && hasValue)
            ok = Number(value, o.videoCodec, 0, 6) && o.videoCodec != 3 && o.videoCodec != 5;
        else if (arg == "--audio-codec" && hasValue)
            ok = Number(value, o.audioCodec, 2, 5);
        else if (arg == "--video-kbps" && hasValue)
            ok = Number(value, o.videoKbps, 1, 0x7fffffff);
        else if (arg == "--audio-kbps" && hasValue)
            ok = Number(value, o.audioKbps, 1, 0x7fffffff);
        else if (arg == "--base-port" && hasValue)
            ok = Number(value, o.basePort, 1024, 65300);
        else if (arg == "--messages" && hasValue)
            ok = Number(value, o.messages, 0, 100);
        else if (arg == "--gap" && hasValue)
            ok = Number(value, o.gapAtMs, 1, 24 * 3600 * 1000);
        else if (arg == "--stalls" && hasValue)
            ok = Stalls(value, o.stallEveryMs, o.stallMs);
        else if (arg == "--screen-fps" && hasValue)
            ok = Number(value, o.screenFps, 1, 30);
        else if (arg == "--screen-span" && hasValue) {
            // Here the second number is an end, so it must lie after the start: "2000:1000" passes
            // Span but is refused by the comparison.
            ok = Span(value, o.screenFromMs, o.screenUntilMs) && o.screenUntilMs > o.screenFromMs;
            o.screen = true;
        } else if (arg == "--screen-off" && hasValue) {
            // Here the second number is a length, so it may be smaller than the start. Like
            // --screen-span, this option turns the screen on by itself.
            ok = Span(value, o.screenOffAtMs, o.screenOffMs);
            o.screen = true;
        } else if (arg == "--mute" && hasValue)
            ok = Span(value, o.muteAtMs, o.muteMs);
        else if (arg == "--markers" && hasValue)
            ok = Markers(value, o.markersMs);
        else if (arg == "--short-audio" || arg == "--no-audio") {
            (arg == "--short-audio" ? o.shortAudio : o.noAudio) = true;
            --i;  // takes no value
        } else if (arg == "--truncate" && hasValue)
            ok = Number(value, o.truncatePercent, 1, 99);
        else if (arg == "--screen" || arg == "--wrap" || arg == "--unclosed" || arg == "--no-watermarks" ||
                 arg == "--desktop-screen" || arg == "--cameras-off") {
            // The last else stands for --unclosed, so a new flag added to the condition above
            // needs its own branch before it. With 65530, six numbers (65530 to 65535) fit before
            // the 16-bit wrap to 0.
            if (arg == "--screen")
                o.screen = true;
            else if (arg == "--desktop-screen")
                o.screen = o.desktopScreen = true;
            else if (arg == "--cameras-off")
                o.camerasOff = true;
            else if (arg == "--no-watermarks")
                o.watermarks = false;
            else if (arg == "--wrap")
                o.firstSequence = 65530;
            else
                o.leaveOpen = true;
            --i;  // takes no value
        } else if (arg == "-h" || arg == "--help") {
            // Help that was asked for goes to standard output with status 0, and later arguments
            // are not looked at. Usage printed because of a mistake goes to standard error with
            // status 2.
            std::fputs(kUsage, stdout);
            return 0;
        } else
            ok = false;
        if (!ok) {
            // i still points at the option here, because the branches that step back leave ok
            // true.
            std::fprintf(stderr, "ivc_sample: bad option %s%s%s\n%s", argv[i], hasValue ? " " : "",
                         hasValue ? argv[i + 1] : "", kUsage);
            return 2;
        }
        // Skips the value, and the loop's own step skips the option: "-p 3" at 1 and 2 continues
        // at 3. Flags without a value have stepped back by one beforehand, which cancels this.
        ++i;
    }
    // Also catches an empty name given with -o, which the loop accepts.
    if (o.output.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Truncating cuts a closed recording. The accepted percentages start at 1, so 0 can stand for
    // no truncation.
    if (o.leaveOpen && o.truncatePercent) {
        std::fputs("ivc_sample: --unclosed and --truncate exclude each other\n", stderr);
        return 2;
    }
    std::string error;
    if (!ivc_sample::Record(o, error)) {
        std::fprintf(stderr, "ivc_sample: %s\n", error.c_str());
        // Status 1 means that recording failed, with the reason from Record; 2 is kept for a
        // refused command line.
        return 1;
    }
    return 0;
}
