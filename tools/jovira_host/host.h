// The test host: runs a script against libjovira.so, feeds pictures and sound
// at real-time pace, pulls the mix, prints every callback with the monotonic
// time and dumps what the library renders.
#pragma once

#include "jovira_exports.h"
#include "media_files.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace jovira_host {

// Calls a step at a fixed period on a thread of its own, from the time of
// Start, until the step returns false or Stop is called. A step that starts
// after its time (a busy machine) is counted: the most any step of the run
// was late tells whether the feed kept real time.
class PacedWorker
{
public:
    ~PacedWorker() { Stop(); }
    void Start(std::chrono::nanoseconds period, std::function<bool(std::uint64_t)> step);
    void Stop();
    std::chrono::milliseconds MostLate() const { return std::chrono::milliseconds(m_mostLateMs.load()); }

private:
    static void KeepRealTime();

    std::atomic<std::int64_t> m_mostLateMs{0};
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};

// Waits until the library has handed every error text queued so far to the
// host's error callback. Its message thread delivers the queued texts in
// order, and a property it does not know queues one more text behind them
// ("-1 : Invalid property : KEY=VALUE"): a key of the host's own marks the
// end of what was queued before it. A refused command queues its reason at
// once, so a host that waits here after the refusal prints the reason
// before it goes on or quits (which drops the texts still queued).
class ErrorTextDrain
{
public:
    static constexpr const char* kMarkKey = "host_error_mark";
    // Ample for the 51 texts the library's queue holds at most, one per pass.
    static constexpr std::chrono::milliseconds kLimit{5000};

    // From the error callback: true for a mark, which the host leaves out of
    // its printout.
    bool IsMark(const char* text);
    // Queues a mark and waits for it at most `limit`; false when it did not
    // come (the texts before it may be lost).
    bool Wait(int (*setProperties)(const char*), std::chrono::milliseconds limit);

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    unsigned m_queued = 0;
    unsigned m_delivered = 0;
};

struct HostOptions
{
    std::string dumpDir; // empty: nothing is dumped
    bool quietRender = false; // render callbacks are dumped but not printed
    bool injectRemoteControl = false; // no remote-control callback: records are injected
};

class Host
{
public:
    Host(JoviraExports& library, HostOptions options);
    ~Host();
    // Runs the script to its end or to "quit": 0 when every command
    // succeeded, 1 at the first failed command.
    int Run(std::istream& script);

    // A line of output: the monotonic time in seconds, then the text.
    void Emit(const std::string& text);
    // A text of the library's error callback: printed, unless it is a mark
    // of the host's own.
    void ErrorText(const char* text);
    void DumpPicture(const std::string& name, const unsigned char* const* planes, const int* strides, int width,
                     int height, int format);
    // A render callback held the library's render thread this long (its
    // dump and its line): said at the end of the script, for who judges the
    // rendered pictures' timing.
    void RenderHeld(std::chrono::microseconds held);

private:
    using Handler = bool (Host::*)(const std::string& arguments);
    struct Command
    {
        const char* word;
        Handler handler;
        const char* usage;
    };
    static const std::vector<Command>& Commands();

    bool Set(const std::string& arguments);
    bool Get(const std::string& arguments);
    bool Video(const std::string& arguments);
    bool Share(const std::string& arguments);
    bool Feed(const std::string& arguments, bool screen);
    bool Audio(const std::string& arguments);
    bool Pull(const std::string& arguments);
    bool Stop(const std::string& arguments);
    bool Wait(const std::string& arguments);
    bool Expect(const std::string& arguments);
    bool External(const std::string& arguments);
    bool Save(const std::string& arguments);
    // "NUMBER HEX|@FILE" to an export taking bytes, their length and the number.
    bool PassBytes(const std::string& arguments, int (*call)(const unsigned char*, int, int), const char* command,
                   const char* numberName);
    bool Grab(const std::string& arguments);
    bool Snapshot(const std::string& arguments);
    bool Screen(const std::string& arguments);
    bool Remote(const std::string& arguments);
    bool Threads(const std::string& arguments);
    bool Unload(const std::string& arguments);

    void InstallCallbacks(bool on);
    void StopWorkers();
    void CloseDumps();

    JoviraExports& m_library;
    HostOptions m_options;

    std::mutex m_outputLock; // guards the lines and stdout
    std::condition_variable m_newLine;
    std::vector<std::string> m_lines;
    std::size_t m_expectFrom = 0;

    ErrorTextDrain m_errorDrain;

    std::mutex m_dumpLock; // guards the dumps; never held with m_outputLock
    std::map<std::string, std::unique_ptr<PictureDump>> m_dumps;
    bool m_dumpsClosed = false;
    std::atomic<unsigned> m_renders{0};
    std::atomic<unsigned> m_rendersHeldLong{0};
    std::atomic<long long> m_renderHeldMostUs{0};

    // Each worker's step owns its file.
    PacedWorker m_videoFeed;
    PacedWorker m_screenFeed;
    PacedWorker m_audioFeed;
    PacedWorker m_mixPull;
};

} // namespace jovira_host
