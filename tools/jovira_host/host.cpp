/*
 * Runs a text script against the loaded library and prints what happens as timed lines. Run looks
 * up each line's command and calls its handler, which calls the library and reports through Emit.
 * The library's callbacks are free functions that find the Host through g_host and end in the same
 * Emit, so expect can search results and callbacks in one list. Feeds and the audio pull run on
 * PacedWorker threads beside the script. Teardown has a fixed order: workers, callbacks, library,
 * and last the state that callbacks use.
 */
#include "host.h"

#include "RigRealtime.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace jovira_host {

namespace {

// The callbacks are plain functions without a context argument, so this is their way to the Host;
// there can be one Host at a time. It is atomic because callbacks may arrive on other threads.
// While it is null they print nothing.
std::atomic<Host*> g_host{nullptr};

// The mouse position of a shared screen without a pointer.
constexpr unsigned short kNoMouse = 0xFFE0;

// Seconds of the steady clock: good for differences between lines, not a time of day.
double MonotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A text of the library as one printable token: quoted, with escapes.
std::string Quote(const char* text)
{
    // Without quotes, so a null pointer can be told from the text "null", which comes out quoted.
    if (!text)
        return "null";
    std::string out = "\"";
    // Read as unsigned so that bytes from 0x80 up do not compare as negative and get escaped as
    // control characters. UTF-8 text passes through unchanged.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        switch (*p) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Other control characters become two hexadecimal digits: byte 0x1B is printed as
            // \x1b.
            if (*p < 0x20 || *p == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", *p);
                out += hex;
            } else {
                out += char(*p);
            }
        }
    }
    return out + "\"";
}

// Two lower-case digits per byte, 0x3F as 3f. Null data or a length of 0 or less gives an empty
// text.
std::string Hex(const unsigned char* data, int length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; data && i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Accepts digits of either case in pairs: "0aFF" gives the bytes 10 and 255, and an empty text
// gives no bytes. On failure out may already hold the bytes before the bad pair.
bool FromHex(const std::string& text, std::vector<unsigned char>& out)
{
    if (text.size() % 2)
        return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // Both characters are checked first because std::stoi would throw on a pair without digits
        // and would accept a sign.
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// Bytes given on the script line: hexadecimal digits, or "@file".
bool ReadBytes(const std::string& token, std::vector<unsigned char>& out)
{
    if (!token.empty() && token[0] == '@') {
        std::ifstream in(token.substr(1), std::ios::binary);
        if (!in)
            return false;
        out.assign(std::istreambuf_iterator<char>(in), {});
        return true;
    }
    return FromHex(token, out);
}

// The way from a callback to Emit. Without a Host the text is dropped.
void Print(const std::string& text)
{
    if (Host* host = g_host.load())
        host->Emit(text);
}

// The callback's name has to be followed by a blank: with quietRender, Emit recognises picture
// lines by "OnRender2 ".
std::string RenderLine(const char* callback, int channel, int width, int height, int format)
{
    return std::string(callback) + " channel=" + std::to_string(channel) + " " + std::to_string(width) + "x" +
           std::to_string(height) + " format=" + std::to_string(format);
}

// The library's callbacks: each prints one line.
void OnError(const char* text)
{
    // Goes through ErrorText instead of Print so that the marks of the error drain are filtered
    // out.
    if (Host* host = g_host.load())
        host->ErrorText(text);
}
void OnLog(const char* text, int level) { Print("OnLog level=" + std::to_string(level) + " " + Quote(text)); }
void OnToolStart(const char* source) { Print("SessionToolOnStart " + Quote(source)); }
void OnToolEnd(const char* source, const char* destination)
{
    Print("SessionToolOnEnd " + Quote(source) + " " + Quote(destination));
}
void OnToolProgress(const char* source, const char* percent)
{
    Print("SessionToolOnProgress " + Quote(source) + " " + Quote(percent));
}
void OnToolError(const char* source, const char* text)
{
    Print("SessionToolOnError " + Quote(source) + " " + Quote(text));
}
// Reads 20 values, so results must point to at least that many; null prints the bare name.
void OnReceiverVad(int* results)
{
    std::string line = "AudioReceiverOnVAD";
    for (int i = 0; results && i < 20; ++i)
        line += " " + std::to_string(results[i]);
    Print(line);
}
void OnSenderVad(int active) { Print("AudioSenderOnVAD " + std::to_string(active)); }

// Common path of the three video callbacks: dump the picture, print the line, then report how long
// both took. The time shows how long the host itself kept the library's thread, so work added here
// counts as held time.
void Render(const char* callback, const std::string& dump, int channel, unsigned char** planes, int* strides,
            int width, int height, int format)
{
    const auto start = std::chrono::steady_clock::now();
    Host* host = g_host.load();
    if (host)
        host->DumpPicture(dump, planes, strides, width, height, format);
    Print(RenderLine(callback, channel, width, height, format));
    if (host)
        host->RenderHeld(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
}
void OnVideoRender(int channel, unsigned char** planes, int* strides, int width, int height, int format)
{
    Render("VideoReceiverOnRender2", "video_" + std::to_string(channel), channel, planes, strides, width, height,
           format);
}
void OnLightRender(int channel, unsigned char** planes, int* strides, int width, int height, int format)
{
    Render("VideoReceiverLightOnRender2", "rl_" + std::to_string(channel), channel, planes, strides, width, height,
           format);
}
void OnPreviewRender(int channel, unsigned char** planes, int* strides, int width, int height, int format)
{
    Render("VideoPreviewOnRender2", "preview", channel, planes, strides, width, height, format);
}
void OnScreenResize(int width, int height)
{
    Print("ScreenReceiverOnResize " + std::to_string(width) + "x" + std::to_string(height));
}
// Has its own path because it also reports the mouse position. Shared-screen pictures are not part
// of the counts in the "render end" line.
void OnScreenRender(unsigned char** planes, int* strides, int width, int height, int format, unsigned short x,
                    unsigned short y)
{
    if (Host* host = g_host.load())
        host->DumpPicture("screen", planes, strides, width, height, format);
    Print("ScreenReceiverOnRender2 " + std::to_string(width) + "x" + std::to_string(height) +
         " format=" + std::to_string(format) + " mouse=" + std::to_string(x) + "," + std::to_string(y));
}
void OnRemoteControl(int a, int b, int c, int d)
{
    Print("ScreenSenderOnRemoteControlEvent " + std::to_string(a) + " " + std::to_string(b) + " " +
         std::to_string(c) + " " + std::to_string(d));
}
void OnMovieEnd() { Print("MovieSenderOnEnd"); }
void OnReaderEnd() { Print("SessionReaderOnEnd"); }
void OnReaderData(const unsigned char* data, int length)
{
    Print("SessionReaderOnExternalData length=" + std::to_string(length) + " " + Hex(data, length));
}
// Defines a callback that prints its name and two quoted texts. The name must be a string literal,
// as it is joined with the literal blank beside it.
#define JOVIRA_HOST_TWO_TEXTS(function, name)                                                                    \
    void function(const char* first, const char* second) { Print(name " " + Quote(first) + " " + Quote(second)); }
JOVIRA_HOST_TWO_TEXTS(OnCastSenderStart, "DataCastSenderOnStart")
JOVIRA_HOST_TWO_TEXTS(OnCastSenderProgress, "DataCastSenderOnProgress")
JOVIRA_HOST_TWO_TEXTS(OnCastSenderEnd, "DataCastSenderOnEnd")
JOVIRA_HOST_TWO_TEXTS(OnCastSenderClientEnd, "DataCastSenderOnClientEnd")
JOVIRA_HOST_TWO_TEXTS(OnCastReceiverStart, "DataCastReceiverOnStart")
JOVIRA_HOST_TWO_TEXTS(OnCastReceiverProgress, "DataCastReceiverOnProgress")
JOVIRA_HOST_TWO_TEXTS(OnCastReceiverEnd, "DataCastReceiverOnEnd")
#undef JOVIRA_HOST_TWO_TEXTS
void OnTunnelConnect(const char* host, unsigned short port)
{
    Print("TunnelOnConnect " + Quote(host) + " " + std::to_string(port));
}
void OnTunnelDisconnect(const char* host, int error)
{
    Print("TunnelOnDisconnect " + Quote(host) + " " + std::to_string(error));
}
void OnTunnelPacket(const unsigned char* data, int length, unsigned short port)
{
    Print("TunnelOnReceivePacket port=" + std::to_string(port) + " length=" + std::to_string(length) + " " +
         Hex(data, length));
}

// Prints "<what> end <unit>=<count> late_ms=<most>" when the last owner lets
// it go: the worker's step owns it, so it reports when the feed ends or is
// stopped, with how late the worker's steps came at most.
std::shared_ptr<std::uint64_t> EndReport(std::string what, const PacedWorker& worker)
{
    // The counter's deleter does the printing, so no step has to know that it is the last one. The
    // worker is held by reference and must outlive the counter.
    return std::shared_ptr<std::uint64_t>(new std::uint64_t(0), [what, &worker](std::uint64_t* count) {
        Print(what + "=" + std::to_string(*count) + " late_ms=" + std::to_string(worker.MostLate().count()));
        delete count;
    });
}

// "WIDTHxHEIGHT"
bool ParseSize(const std::string& text, int& width, int& height)
{
    return std::sscanf(text.c_str(), "%dx%d", &width, &height) == 2 && width > 0 && height > 0;
}

// Splits at any white space, so a file name with a blank in it arrives as two words.
std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), {}};
}

} // namespace

// Paced worker -------------------------------------------------------------

// A feed is the test's own: it runs at the rig's real-time priority where
// granted (below the engine's audio threads), so that beside other work it
// keeps its pace instead of being counted late.
void PacedWorker::KeepRealTime()
{
    orv::testing::EnterRigRealtime();
}

// Calls step(0), step(1) and so on, one per period, on a new thread, until step returns false or
// Stop is called. Step 0 is due at once.
void PacedWorker::Start(std::chrono::nanoseconds period, std::function<bool(std::uint64_t)> step)
{
    // Joins an earlier run first. Its step is released on the old thread, so its end report still
    // reads the old lateness before the reset below, and the old thread cannot see m_stop cleared.
    Stop();
    m_stop = false;
    m_mostLateMs = 0;
    m_thread = std::thread([this, period, step = std::move(step)]() mutable {
        KeepRealTime();
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t k = 0;; ++k) {
            // Counted from the start rather than from the previous step, so lateness does not add
            // up. With a 40 ms period step 3 is due at 120 ms however long step 2 took, and
            // overdue steps follow one another without a wait.
            const auto due = start + period * k;
            {
                std::unique_lock lock(m_lock);
                // Returns true when a stop was asked for, false when the step is due. The flag is
                // tested even if the due time has passed, so a worker that lags behind can still
                // be stopped. The lock is released before the step runs.
                if (m_wake.wait_until(lock, due, [this] { return m_stop; }))
                    break;
            }
            const auto late =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - due).count();
            // A plain compare and store is enough: while this thread runs it is the sole writer,
            // and Start resets the value after joining the former thread.
            if (late > m_mostLateMs.load())
                m_mostLateMs = late;
            if (!step(k))
                break;
        }
        step = nullptr; // releases the step's files on this thread, before Stop returns
    });
}

// Returns when the thread has ended and its step is released. Calling it again, or without a run,
// does nothing. It must not be called from within a step, as the thread would then join itself.
void PacedWorker::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        // Set under the lock so that the change cannot fall between the worker's test of the flag
        // and its going to sleep, where the notification would be lost.
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

// ErrorTextDrain ----------------------------------------------------------

bool ErrorTextDrain::IsMark(const char* text)
{
    // The error text the library gives for the unknown key that Wait sets. If that wording
    // changes, marks are no longer recognised, and Wait runs into its limit.
    static const std::string kMarkText = std::string("Invalid property : ") + kMarkKey + "=";
    const char* at = text ? std::strstr(text, kMarkText.c_str()) : nullptr;
    if (!at)
        return false;
    const unsigned mark = unsigned(std::strtoul(at + kMarkText.size(), nullptr, 10));
    {
        std::lock_guard lock(m_lock);
        // Keeps the highest mark seen, so one that arrives late cannot take the count back.
        m_delivered = std::max(m_delivered, mark);
    }
    m_arrived.notify_all();
    return true;
}

// Waits until the error texts queued so far have been delivered. It provokes one more error with a
// numbered key and waits for that text to come back through IsMark; this relies on texts being
// delivered in the order they arose. The first call sets the key to 1 and waits until m_delivered
// is 1. False means that the limit passed first.
bool ErrorTextDrain::Wait(int (*setProperties)(const char*), std::chrono::milliseconds limit)
{
    unsigned mark = 0;
    {
        // Held just for the counter. If the library delivered the text within setProperties,
        // IsMark would need this same lock.
        std::lock_guard lock(m_lock);
        mark = ++m_queued;
    }
    // Refused as the library refuses any key it does not know: its error
    // text is the mark.
    setProperties((std::string(kMarkKey) + "=" + std::to_string(mark)).c_str());
    std::unique_lock lock(m_lock);
    return m_arrived.wait_for(lock, limit, [&] { return m_delivered >= mark; });
}

// Host --------------------------------------------------------------------

Host::Host(JoviraExports& library, HostOptions options) : m_library(library), m_options(std::move(options))
{
    // A sanitizer runtime starts a thread of its own with the first other
    // thread of the process: one comes and goes first, so that the counts of
    // "threads" compare.
    std::thread([] {}).join();
    // Set before the callbacks are installed, since one may come at once and would find no Host.
    g_host = this;
    InstallCallbacks(true);
}

// The feeds stop first because their steps call into the library. g_host is cleared last, so that
// a callback that ends during the unload can still print. After an "unload" command the library
// part is skipped.
Host::~Host()
{
    StopWorkers();
    if (m_library.loaded()) {
        InstallCallbacks(false);
        // The library's threads end at its unload; only then does the
        // state that a callback already under way may use go away.
        m_library.Unload();
    }
    CloseDumps();
    g_host = nullptr;
}

// Installs or removes the whole set. Both directions share one list, so a callback added here is
// also taken out before the library goes away.
void Host::InstallCallbacks(bool on)
{
    JoviraExports& l = m_library;
    l.SetOnErrorFunction(on ? OnError : nullptr);
    l.SetOnLogFunction(on ? OnLog : nullptr);
    l.SetSessionToolOnStart(on ? OnToolStart : nullptr);
    l.SetSessionToolOnEnd(on ? OnToolEnd : nullptr);
    l.SetSessionToolOnProgress(on ? OnToolProgress : nullptr);
    l.SetSessionToolOnError(on ? OnToolError : nullptr);
    l.SetAudioReceiverOnVAD(on ? OnReceiverVad : nullptr);
    l.SetAudioSenderOnVAD(on ? OnSenderVad : nullptr);
    l.SetVideoReceiverOnRender2(on ? OnVideoRender : nullptr);
    l.SetVideoReceiverLightOnRender2(on ? OnLightRender : nullptr);
    l.SetVideoPreviewOnRender2(on ? OnPreviewRender : nullptr);
    l.SetScreenReceiverOnResize(on ? OnScreenResize : nullptr);
    l.SetScreenReceiverOnRender2(on ? OnScreenRender : nullptr);
    l.SetScreenSenderOnRemoteControlEvent(on ? OnRemoteControl : nullptr);
    l.SetMovieSenderOnEnd(on ? OnMovieEnd : nullptr);
    l.SetSessionReaderOnEnd(on ? OnReaderEnd : nullptr);
    l.SetSessionReaderOnExternalData(on ? OnReaderData : nullptr);
    l.SetDataCastSenderOnStart(on ? OnCastSenderStart : nullptr);
    l.SetDataCastSenderOnProgress(on ? OnCastSenderProgress : nullptr);
    l.SetDataCastSenderOnEnd(on ? OnCastSenderEnd : nullptr);
    l.SetDataCastSenderOnClientEnd(on ? OnCastSenderClientEnd : nullptr);
    l.SetDataCastReceiverOnStart(on ? OnCastReceiverStart : nullptr);
    l.SetDataCastReceiverOnProgress(on ? OnCastReceiverProgress : nullptr);
    l.SetDataCastReceiverOnEnd(on ? OnCastReceiverEnd : nullptr);
    l.SetTunnelOnConnect(on ? OnTunnelConnect : nullptr);
    l.SetTunnelOnDisconnect(on ? OnTunnelDisconnect : nullptr);
    l.SetTunnelOnReceivePacket(on ? OnTunnelPacket : nullptr);
    // Without the host's handler the library injects the viewer's records.
    if (m_options.injectRemoteControl)
        l.SetScreenSenderOnRemoteControlEvent(nullptr);
}

// Prints one line and keeps it for Expect. Called from the script's thread, the workers and the
// library's callbacks; the lock keeps their lines whole.
void Host::Emit(const std::string& text)
{
    // Affects the printing alone: a suppressed picture line is still stored below, so a script can
    // expect it with quietRender on.
    const bool print = !(m_options.quietRender && text.find("OnRender2 ") != std::string::npos);
    std::lock_guard lock(m_outputLock);
    // Timed under the lock, so that the lines come out in the order of their times.
    if (print)
        std::printf("%.6f %s\n", MonotonicSeconds(), text.c_str());
    // Flushed line by line so that a reader on a pipe sees each event at once, and lines already
    // printed survive a crash.
    std::fflush(stdout);
    m_lines.push_back(text);
    m_newLine.notify_all();
}

void Host::DumpPicture(const std::string& name, const unsigned char* const* planes, const int* strides, int width,
                       int height, int format)
{
    if (m_options.dumpDir.empty())
        return;
    // One lock for all dumps, as pictures may come from several threads at the same time.
    std::lock_guard lock(m_dumpLock);
    if (m_dumpsClosed)
        return;
    // A new name creates an empty entry, filled just below; later pictures of that name go to the
    // same dump.
    auto& dump = m_dumps[name];
    if (!dump)
        dump = std::make_unique<PictureDump>(m_options.dumpDir + "/" + name);
    dump->Write(planes, strides, width, height, format);
}

void Host::RenderHeld(std::chrono::microseconds held)
{
    // Longer than this, a callback alone can put a picture off a 40 ms grid
    // by the tolerance its judges allow.
    constexpr std::chrono::milliseconds kLong{8};
    // Counts every picture reported by Render, dumped or not.
    m_renders.fetch_add(1);
    if (held > kLong)
        m_rendersHeldLong.fetch_add(1);
    // Raises the maximum without a lock. When another thread changes the value first, the exchange
    // fails and loads the new value into most, and the loop ends as soon as that is not below
    // held.
    long long most = m_renderHeldMostUs.load();
    while (held.count() > most && !m_renderHeldMostUs.compare_exchange_weak(most, held.count())) {
    }
}

// The flag is set under the same lock that DumpPicture takes, so a late picture cannot open a dump
// again and start its file afresh.
void Host::CloseDumps()
{
    std::lock_guard lock(m_dumpLock);
    m_dumps.clear();
    m_dumpsClosed = true;
}

// Can be called repeatedly, as stopping an idle worker does nothing. Each worker's end report is
// printed before this returns.
void Host::StopWorkers()
{
    m_videoFeed.Stop();
    m_screenFeed.Stop();
    m_audioFeed.Stop();
    m_mixPull.Stop();
}

// The script's vocabulary with handlers and usage texts. Words must be unique, as Run would take
// the last match. "quit" is missing because Run handles it itself.
const std::vector<Host::Command>& Host::Commands()
{
    static const std::vector<Command> commands = {
        {"set", &Host::Set, "set PROPERTIES"},
        {"get", &Host::Get, "get KEY"},
        {"video", &Host::Video, "video FILE [WIDTHxHEIGHT] [RATE] [loop]"},
        {"share", &Host::Share, "share FILE [WIDTHxHEIGHT] [RATE] [loop]"},
        {"audio", &Host::Audio, "audio FILE.wav [loop]"},
        {"pull", &Host::Pull, "pull RATE CHANNELS [PERIOD_MS]"},
        {"stop", &Host::Stop, "stop video|share|audio|pull"},
        {"wait", &Host::Wait, "wait MS"},
        {"expect", &Host::Expect, "expect MS TEXT"},
        {"external", &Host::External, "external PORT HEX|@FILE"},
        {"save", &Host::Save, "save KIND HEX|@FILE"},
        {"grab", &Host::Grab, "grab CHANNEL BYTES"},
        {"snapshot", &Host::Snapshot, "snapshot FILE REQUEST [BYTES]"},
        {"screen", &Host::Screen, "screen"},
        {"remote", &Host::Remote, "remote KIND TYPE CODE PARAM"},
        {"threads", &Host::Threads, "threads"},
        {"unload", &Host::Unload, "unload"},
    };
    return commands;
}

// Returns 0 at "quit" or the end of the script, and 1 at the first line that is unknown, not
// allowed or failed. On failure the workers are left running for the destructor to stop.
int Host::Run(std::istream& script)
{
    std::string line;
    // Blank lines and comments count too, so the numbers in messages match the script file.
    for (int number = 1; std::getline(script, line); ++number) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        const auto end = line.find_first_of(" \t", start);
        // Splits off the first word and passes the rest on unchanged: " expect 500 a  b" gives the
        // word "expect" and the arguments "500 a  b". Blanks inside and at the end are kept, since
        // Expect searches for the text literally.
        const std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string arguments;
        if (end != std::string::npos) {
            const auto from = line.find_first_not_of(" \t", end);
            if (from != std::string::npos)
                arguments = line.substr(from);
        }
        if (word == "quit")
            break;
        const Command* command = nullptr;
        for (const Command& c : Commands())
            if (word == c.word)
                command = &c;
        if (!command) {
            Emit("script line " + std::to_string(number) + ": unknown command " + Quote(word.c_str()));
            return 1;
        }
        // These three handlers do not call the library. Everything else is refused after an
        // unload, a second "unload" included.
        if (!m_library.loaded() && command->handler != &Host::Wait && command->handler != &Host::Threads &&
            command->handler != &Host::Expect) {
            Emit("script line " + std::to_string(number) + ": the library is unloaded");
            return 1;
        }
        if (!(this->*command->handler)(arguments)) {
            Emit("script line " + std::to_string(number) + " failed: " + line + " (usage: " + command->usage + ")");
            return 1;
        }
    }
    // Before the summary, so that the workers' end reports precede "render end" and "quit".
    StopWorkers();
    // Left out when no picture was rendered. held_ms is rounded down: 8900 microseconds print as 8
    // although the picture counts as held over 8 ms.
    if (const unsigned renders = m_renders.load())
        Emit("render end pictures=" + std::to_string(renders) + " held_over_8ms=" +
             std::to_string(m_rendersHeldLong.load()) + " held_ms=" +
             std::to_string(m_renderHeldMostUs.load() / 1000));
    Emit("quit");
    return 0;
}

// A refusal by the library is a result to print, not a failed command, so the script goes on. That
// allows scripts that test refusals.
bool Host::Set(const std::string& arguments)
{
    const int result = m_library.SetProperties(arguments.c_str());
    Emit("set " + std::to_string(result) + " " + Quote(arguments.c_str()));
    // The reasons of a refusal are printed before the next command.
    if (result != 0 && !m_errorDrain.Wait(m_library.SetProperties, ErrorTextDrain::kLimit))
        Emit("error texts not delivered within " + std::to_string(ErrorTextDrain::kLimit.count()) + " ms");
    return true;
}

void Host::ErrorText(const char* text)
{
    if (!m_errorDrain.IsMark(text))
        Emit("OnError " + Quote(text));
}

// The library reads the key from the buffer and writes the answer over it, so the buffer is
// prepared afresh for each attempt.
bool Host::Get(const std::string& arguments)
{
    std::vector<char> buffer(4096);
    int result = 0;
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), '\0');
        std::strncpy(buffer.data(), arguments.c_str(), buffer.size() - 1);
        // The size passed leaves out the last byte, so the text stays terminated even if the
        // answer fills the rest.
        result = m_library.GetProperties(buffer.data(), unsigned(buffer.size() - 1));
        // A positive result is the length the answer needs.
        if (result <= 0 || std::size_t(result) < buffer.size() - 1 || buffer.size() > (1u << 24))
            break;
        // A result of 10000 makes the buffer 10002 bytes and announces 10001, room for the answer
        // and its terminating zero. Growing ends once the buffer is larger than 16 MiB.
        buffer.resize(std::size_t(result) + 2);
    }
    Emit("get " + std::to_string(result) + " " + Quote(arguments.c_str()) +
         (result == 0 ? " " + Quote(buffer.data()) : std::string()));
    return true;
}

// Like Get, but for a binary answer, which goes to the named file. The file name is used as given,
// not placed in the dump directory.
bool Host::Snapshot(const std::string& arguments)
{
    const std::vector<std::string> words = Words(arguments);
    if (words.size() < 2 || words.size() > 3)
        return false;
    // 4 MiB unless the script says otherwise; sizes outside 64 bytes to 256 MiB are refused.
    const long bytes = words.size() == 3 ? std::atol(words[2].c_str()) : 4L << 20;
    if (bytes < 64 || bytes > (1L << 28))
        return false;
    std::vector<char> buffer(std::size_t(bytes) + 1, '\0');
    std::strncpy(buffer.data(), words[1].c_str(), buffer.size() - 1);
    const int result = m_library.GetProperties(buffer.data(), unsigned(bytes));
    // The JPEG ends in FF D9: the zeros after it are the buffer's.
    std::size_t length = 0;
    if (result == 0) {
        // The library's answer is 0 and not a length, so the length is found by dropping the zeros
        // at the end.
        length = buffer.size();
        while (length > 0 && buffer[length - 1] == '\0')
            --length;
        std::ofstream(words[0], std::ios::binary).write(buffer.data(), std::streamsize(length));
    }
    Emit("snapshot " + std::to_string(result) + " " + Quote(words[1].c_str()) + " bytes=" + std::to_string(length));
    return true;
}

bool Host::Video(const std::string& arguments)
{
    return Feed(arguments, false);
}

bool Host::Share(const std::string& arguments)
{
    return Feed(arguments, true);
}

// Opens the source and starts a worker that feeds one picture per period. It returns at once; the
// worker's step then owns the source, the picture buffer and the counter through shared pointers.
bool Host::Feed(const std::string& arguments, bool screen)
{
    std::vector<std::string> words = Words(arguments);
    if (words.empty())
        return false;
    // "loop" is taken off the end first, so it can follow the file name directly when size and
    // rate are left out.
    const bool loop = words.back() == "loop";
    if (loop)
        words.pop_back();
    int width = 0;
    int height = 0;
    double rate = 0;
    if (words.size() > 1 && !ParseSize(words[1], width, height))
        return false;
    if (words.size() > 2)
        rate = std::atof(words[2].c_str());
    // Shared rather than unique because std::function needs a step that can be copied.
    auto source = std::make_shared<PictureSource>();
    std::string error;
    if (!source->Open(words[0], width, height, rate, error)) {
        Emit((screen ? "share: " : "video: ") + error);
        return false;
    }
    Emit((screen ? "share " : "video ") + Quote(words[0].c_str()) + " " + std::to_string(source->width()) + "x" +
         std::to_string(source->height()) + " rate=" + std::to_string(source->rate()));
    // A rate of 25 gives 40000000 ns. Nanoseconds keep rates such as 30, which is no whole number
    // of milliseconds, from drifting.
    const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(1.0 / source->rate()));
    auto picture = std::make_shared<std::vector<uint8_t>>();
    auto& worker = screen ? m_screenFeed : m_videoFeed;
    auto fed = EndReport(screen ? "share end pictures" : "video end pictures", worker);
    worker.Start(period, [this, source, picture, fed, loop, screen](std::uint64_t k) {
        bool have = source->Next(*picture);
        // Starts over at the end of the file. The test of k lets a source without a single picture
        // end at step 0 instead of being rewound.
        if (!have && loop && k > 0) {
            source->Rewind();
            have = source->Next(*picture);
        }
        if (!have)
            return false;
        const int w = source->width();
        const int h = source->height();
        // The three planes lie one after another in the buffer. With unpadded rows a 640x480
        // picture has rows of 640, 320 and 320 bytes, and its planes start at 0, 307200 and
        // 384000.
        const std::vector<PlaneSize> sizes = PlaneSizes(int(kFormatI420), w, h);
        unsigned char* planes[3];
        int strides[3];
        unsigned char* at = picture->data();
        for (int i = 0; i < 3; ++i) {
            planes[i] = at;
            strides[i] = sizes[std::size_t(i)].rowBytes;
            at += std::size_t(sizes[std::size_t(i)].rowBytes) * std::size_t(sizes[std::size_t(i)].rows);
        }
        if (screen)
            m_library.PutInputScreenImage(planes, strides, unsigned(w), unsigned(h), kFormatI420, kNoMouse, kNoMouse);
        else
            m_library.PutInputVideoImage(planes, strides, unsigned(w), unsigned(h), kFormatI420);
        // Counts pictures handed over, whatever the library answers.
        ++*fed;
        return true;
    });
    return true;
}

bool Host::Audio(const std::string& arguments)
{
    const std::vector<std::string> words = Words(arguments);
    if (words.empty() || words.size() > 2 || (words.size() == 2 && words[1] != "loop"))
        return false;
    const bool loop = words.size() == 2;
    auto source = std::make_shared<WavSource>();
    std::string error;
    if (!source->Open(words[0], error)) {
        Emit("audio: " + error);
        return false;
    }
    Emit("audio " + Quote(words[0].c_str()) + " rate=" + std::to_string(source->rate()) +
         " channels=" + std::to_string(source->channels()));
    // 10 ms blocks; a rate that 100 does not divide carries the remainder.
    auto block = std::make_shared<std::vector<uint8_t>>();
    auto fed = EndReport("audio end blocks", m_audioFeed);
    m_audioFeed.Start(std::chrono::milliseconds(10), [this, source, block, fed, loop](std::uint64_t k) {
        // The difference of two rounded-down totals, so no sample is lost over time. At 22050 Hz
        // the blocks alternate between 220 and 221 frames, 441 for every 20 ms.
        const std::size_t frames = std::size_t((k + 1) * source->rate() / 100 - k * source->rate() / 100);
        // The last block of a file may be shorter. It is passed on with its real length, without
        // padding.
        std::size_t got = source->Read(frames, *block);
        if (got == 0 && loop && k > 0) {
            source->Rewind();
            got = source->Read(frames, *block);
        }
        if (got == 0)
            return false;
        m_library.PutInputAudioSample(reinterpret_cast<const short*>(block->data()), unsigned(got),
                                      source->channels(), source->rate(), source->sampleFormat());
        ++*fed;
        return true;
    });
    return true;
}

// Fetches the mixed audio at a steady pace, as a playback device would, and counts how many calls
// were answered. With a dump directory the result is also written to pulled.wav.
bool Host::Pull(const std::string& arguments)
{
    const std::vector<std::string> words = Words(arguments);
    if (words.size() < 2 || words.size() > 3)
        return false;
    const unsigned rate = unsigned(std::atoi(words[0].c_str()));
    const unsigned channels = unsigned(std::atoi(words[1].c_str()));
    const int periodMs = words.size() == 3 ? std::atoi(words[2].c_str()) : 10;
    // atoi gives 0 for text that is no number, which these limits refuse for all three values.
    if (rate < 1000 || rate > 192000 || channels < 1 || channels > 8 || periodMs < 1 || periodMs > 1000)
        return false;
    auto writer = std::make_shared<WavWriter>();
    if (!m_options.dumpDir.empty() && !writer->Open(m_options.dumpDir + "/pulled.wav", rate, channels))
        return false;
    Emit("pull rate=" + std::to_string(rate) + " channels=" + std::to_string(channels) +
         " period=" + std::to_string(periodMs));
    auto buffer = std::make_shared<std::vector<int16_t>>();
    auto answered = std::make_shared<std::uint64_t>(0);
    // Prints the totals when the step is released, in the same way as EndReport. It holds answered
    // as well, so both counters exist when the line is made.
    auto calls = std::shared_ptr<std::uint64_t>(new std::uint64_t(0), [answered](std::uint64_t* count) {
        Print("pull end calls=" + std::to_string(*count) + " answered=" + std::to_string(*answered));
        delete count;
    });
    m_mixPull.Start(std::chrono::milliseconds(periodMs),
                    [this, writer, calls, answered, buffer, rate, channels, periodMs](std::uint64_t k) {
                        // Carries the remainder as the audio feed does: 11025 Hz at 10 ms gives
                        // 110, 110, 110 and 111 frames.
                        const std::size_t frames = std::size_t((k + 1) * rate * unsigned(periodMs) / 1000 -
                                                               k * rate * unsigned(periodMs) / 1000);
                        buffer->assign(frames * channels, 0);
                        ++*calls;
                        // An unanswered pull leaves silence, so the file keeps real time.
                        if (m_library.GetOutputAudioSample(1, buffer->data(), unsigned(frames), rate, channels, 1) !=
                            0) {
                            // Reported once, with the number of the call, which shows after how
                            // many periods the library first had audio to give.
                            if (++*answered == 1)
                                Emit("pull first answer call=" + std::to_string(*calls));
                        } else {
                            std::fill(buffer->begin(), buffer->end(), int16_t(0));
                        }
                        // Written for each call, answered or not. A pull of 100 periods of 10 ms
                        // therefore makes one second of audio.
                        writer->Write(buffer->data(), frames);
                        return true;
                    });
    return true;
}

// Takes effect before the next command: the worker has ended and its end report is printed when
// this returns. Stopping a feed that is not running is accepted.
bool Host::Stop(const std::string& arguments)
{
    if (arguments == "video")
        m_videoFeed.Stop();
    else if (arguments == "share")
        m_screenFeed.Stop();
    else if (arguments == "audio")
        m_audioFeed.Stop();
    else if (arguments == "pull")
        m_mixPull.Stop();
    else
        return false;
    return true;
}

// Holds up the script's thread alone; workers and callbacks go on meanwhile.
bool Host::Wait(const std::string& arguments)
{
    char* end = nullptr;
    const long ms = std::strtol(arguments.c_str(), &end, 10);
    if (end == arguments.c_str() || ms < 0)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
}

// Waits up to MS for a line that contains the text, and fails the script if none comes. Lines
// printed before the command count too, as long as they follow the last match.
bool Host::Expect(const std::string& arguments)
{
    char* end = nullptr;
    const long ms = std::strtol(arguments.c_str(), &end, 10);
    // Exactly one blank separates the number from the text; further blanks belong to the text.
    if (end == arguments.c_str() || ms < 0 || *end != ' ')
        return false;
    const std::string text = end + 1;
    std::unique_lock lock(m_outputLock);
    const bool found = m_newLine.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        for (std::size_t i = m_expectFrom; i < m_lines.size(); ++i)
            if (m_lines[i].find(text) != std::string::npos) {
                // The next search begins after this line, so successive expects have to match in
                // order. With lines A, B, C, a match of B continues at C, and A is not found
                // again. A miss leaves the position as it was.
                m_expectFrom = i + 1;
                return true;
            }
        return false;
    });
    // Emit takes the same lock, so holding on to it here would deadlock.
    lock.unlock();
    Emit(std::string(found ? "expect met " : "expect missed ") + Quote(text.c_str()));
    return found;
}

bool Host::External(const std::string& arguments)
{
    return PassBytes(arguments, m_library.SendTunnelExternalPacket, "external", "port");
}

bool Host::Save(const std::string& arguments)
{
    return PassBytes(arguments, m_library.SaveExternalPacket, "save", "kind");
}

// Shared by External and Save, whose library functions take the same arguments: data, length and a
// number, which is a port for one and a kind for the other. The library's result is printed, not
// judged.
bool Host::PassBytes(const std::string& arguments, int (*call)(const unsigned char*, int, int), const char* command,
                     const char* numberName)
{
    const std::vector<std::string> words = Words(arguments);
    std::vector<unsigned char> data;
    if (words.size() != 2 || !ReadBytes(words[1], data))
        return false;
    const int result = call(data.data(), int(data.size()), std::atoi(words[0].c_str()));
    Emit(std::string(command) + " " + std::to_string(result) + " " + numberName + "=" + words[0] +
         " length=" + std::to_string(data.size()));
    return true;
}

// Fetches the current picture of a channel as raw bytes. The script has to give the buffer size,
// from 0 to 256 MiB.
bool Host::Grab(const std::string& arguments)
{
    const std::vector<std::string> words = Words(arguments);
    if (words.size() != 2)
        return false;
    const long bytes = std::atol(words[1].c_str());
    if (bytes < 0 || bytes > (1L << 28))
        return false;
    // One byte more than announced, so that the library gets a valid pointer even for a size of 0.
    std::vector<unsigned char> buffer(std::size_t(bytes) + 1);
    const unsigned channel = unsigned(std::atoi(words[0].c_str()));
    const int result = m_library.GetOutputVideoImage(channel, buffer.data(), unsigned(bytes));
    // A result of 1 stands for a picture here. The whole announced size is written, and a later
    // grab of the same channel replaces the file.
    if (result == 1 && !m_options.dumpDir.empty()) {
        std::FILE* f = std::fopen((m_options.dumpDir + "/grab_" + words[0] + ".bin").c_str(), "wb");
        if (f) {
            std::fwrite(buffer.data(), 1, std::size_t(bytes), f);
            std::fclose(f);
        }
    }
    Emit("grab " + std::to_string(result) + " channel=" + words[0]);
    return true;
}

// Asks twice: the first call passes no buffer and learns the length, the second fetches the
// picture into a buffer of that length.
bool Host::Screen(const std::string&)
{
    unsigned length = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned x = 0;
    unsigned y = 0;
    int result = m_library.GetOutputScreenImage(nullptr, &length, &width, &height, &x, &y);
    // A length of 0 or above 256 MiB skips the second call, and the line below then shows the
    // first call's result.
    if (length > 0 && length <= (1u << 28)) {
        std::vector<unsigned char> image(length);
        result = m_library.GetOutputScreenImage(image.data(), &length, &width, &height, &x, &y);
        if (result == 1 && !m_options.dumpDir.empty()) {
            std::FILE* f = std::fopen((m_options.dumpDir + "/grab_screen.bin").c_str(), "wb");
            if (f) {
                std::fwrite(image.data(), 1, image.size(), f);
                std::fclose(f);
            }
        }
    }
    Emit("screen " + std::to_string(result) + " length=" + std::to_string(length) + " " + std::to_string(width) +
         "x" + std::to_string(height) + " mouse=" + std::to_string(x) + "," + std::to_string(y));
    return true;
}

bool Host::Remote(const std::string& arguments)
{
    const std::vector<std::string> words = Words(arguments);
    if (words.size() != 4)
        return false;
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        values[i] = int(std::strtol(words[std::size_t(i)].c_str(), &end, 10));
        // Refuses words that are not entirely a decimal number, such as "12x" or "x".
        if (end == words[std::size_t(i)].c_str() || *end != '\0')
            return false;
    }
    m_library.SendScreenReceiverRemoteControlEvent(values[0], values[1], values[2], values[3]);
    Emit("remote " + arguments);
    return true;
}

// Counts the entries of /proc/self/task, where Linux keeps one directory per thread of the
// process. The script's own thread and running workers are included. 0 means that the directory
// could not be opened.
bool Host::Threads(const std::string&)
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
    }
    Emit("threads " + std::to_string(count));
    return true;
}

// Follows the destructor's order: no worker may call into the library, and no callback may be
// installed, when it goes away. The dumps stay open until the Host is destroyed.
bool Host::Unload(const std::string&)
{
    StopWorkers();
    InstallCallbacks(false);
    m_library.Unload();
    Emit("unloaded");
    return true;
}

} // namespace jovira_host
