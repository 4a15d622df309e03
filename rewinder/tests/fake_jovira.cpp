// A stand-in for libjovira, built only for the tests, with the five functions
// Rewinder calls. It records every property string it receives and, for each
// session-tool job started, plays a script of callbacks on a thread of the
// job's own, as the engine does.
//
// Environment:
//   FAKE_JOVIRA_LOG           file that receives each property string as a line,
//                             marked when sent from inside a job's callback
//   FAKE_JOVIRA_JOBS          the jobs' scripts in start order, separated by
//                             "|"; the last one serves every later job. A
//                             script is steps separated by ";":
//                               start, progress=<percent>, end, end=<path>,
//                               error=<text>, as=<source> (the following
//                               callbacks name that source; empty: the
//                               job's own), stdout=<text>
//                             "\n" in a text stands for a line break.
//   FAKE_JOVIRA_START_RESULT  what "jv_st_start" returns; other than 0, no job
//                             starts.
// Every call also prints the property string on the standard output, as an
// engine's chatter.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#pragma GCC visibility push(default)
#include "JoviraApi.h"
#pragma GCC visibility pop

#include "ORV_EngineServices.h"

// The declarations Rewinder uses must take libjovira's own callback types.
static_assert(std::is_same_v<decltype(&ORV_AVC_SetSessionToolOnStart),
                             void (*)(ORV_SessionToolStartFunction)>);
static_assert(std::is_same_v<decltype(&ORV_AVC_SetSessionToolOnEnd),
                             void (*)(ORV_SessionToolTextFunction)>);
static_assert(std::is_same_v<decltype(&ORV_AVC_SetSessionToolOnProgress),
                             void (*)(ORV_SessionToolTextFunction)>);
static_assert(std::is_same_v<decltype(&ORV_AVC_SetSessionToolOnError),
                             void (*)(ORV_SessionToolTextFunction)>);

namespace {

const char* const kDefaultScript = "start;progress=0;progress=100;progress=100;end";

struct Settings {
    std::string source;
    std::string destination;
    std::string format = "mp4";
};

struct Fake {
    std::mutex lock; // guards everything below
    Settings settings;
    std::vector<std::thread> jobs;
    std::size_t started = 0;
    ORV_AVC_SessionToolStartFunction onStart = nullptr;
    ORV_AVC_SessionToolTextFunction onEnd = nullptr;
    ORV_AVC_SessionToolTextFunction onProgress = nullptr;
    ORV_AVC_SessionToolTextFunction onError = nullptr;
};

Fake& fake()
{
    static Fake* instance = new Fake; // outlives the threads at exit
    return *instance;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::string unescape(const std::string& text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            result += '\n';
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::string scriptOfJob(std::size_t job)
{
    const char* jobs = std::getenv("FAKE_JOVIRA_JOBS");
    if (!jobs)
        return kDefaultScript;
    const std::vector<std::string> scripts = split(jobs, '|');
    return scripts[std::min(job, scripts.size() - 1)];
}

std::string replaceExtension(const std::string& path, const std::string& extension)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool hasDot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasDot ? path.substr(0, dot) : path) + "." + extension;
}

// Set on the jobs' threads: a property string that comes from one was sent
// from inside a callback.
thread_local bool t_onJobThread = false;

void runJob(std::string script, std::string source, std::string destination)
{
    t_onJobThread = true;
    Fake& f = fake();
    std::string named = source;
    for (const std::string& step : split(script, ';')) {
        const std::size_t equals = step.find('=');
        const std::string word = step.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : unescape(step.substr(equals + 1));
        ORV_AVC_SessionToolStartFunction onStart;
        ORV_AVC_SessionToolTextFunction onEnd, onProgress, onError;
        {
            std::lock_guard guard(f.lock);
            onStart = f.onStart;
            onEnd = f.onEnd;
            onProgress = f.onProgress;
            onError = f.onError;
        }
        if (word == "start" && onStart)
            onStart(named.c_str());
        else if (word == "progress" && onProgress)
            onProgress(named.c_str(), value.c_str());
        else if (word == "end" && onEnd)
            onEnd(named.c_str(), equals == std::string::npos ? destination.c_str() : value.c_str());
        else if (word == "error" && onError)
            onError(named.c_str(), value.c_str());
        else if (word == "as")
            named = value.empty() ? source : value;
        else if (word == "stdout")
            std::printf("%s", value.c_str());
    }
}

void record(const char* properties)
{
    if (const char* log = std::getenv("FAKE_JOVIRA_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%s%s\n", t_onJobThread ? "(from a job's callback) " : "", properties);
            std::fclose(file);
        }
    }
    std::printf("fake libjovira: %s\n", properties);
    std::fflush(stdout);
}

int startJob(const std::string& command)
{
    if (const char* result = std::getenv("FAKE_JOVIRA_START_RESULT"); result && std::atoi(result))
        return std::atoi(result);
    Fake& f = fake();
    std::lock_guard guard(f.lock);
    Settings job = f.settings;
    f.settings = Settings{};
    if (job.destination.empty())
        job.destination = replaceExtension(job.source, job.format);
    std::string script = scriptOfJob(f.started++);
    if (command != "convert" && command != "audio" && command != "save")
        script = "error=Unknown command";
    f.jobs.emplace_back(runJob, std::move(script), job.source, job.destination);
    return 0;
}

void quit()
{
    std::vector<std::thread> jobs;
    {
        std::lock_guard guard(fake().lock);
        jobs.swap(fake().jobs);
    }
    for (std::thread& job : jobs) {
        if (job.get_id() != std::this_thread::get_id())
            job.join();
        else
            job.detach();
    }
}

} // namespace

int ORV_AVC_SetProperties(const char* properties)
{
    record(properties);
    Fake& f = fake();
    for (const std::string& item : split(properties, '?')) {
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos)
            return -1;
        const std::string key = item.substr(0, equals);
        const std::string value = item.substr(equals + 1);
        if (key == "jv_st_start") {
            if (const int result = startJob(value))
                return result;
        } else if (key == "jv_quit") {
            quit();
        } else {
            std::lock_guard guard(f.lock);
            if (key == "jv_st_source_file")
                f.settings.source = value;
            else if (key == "jv_st_destination_file")
                f.settings.destination = value;
            else if (key == "jv_st_destination_file_format")
                f.settings.format = value;
        }
    }
    return 0;
}

void ORV_AVC_SetSessionToolOnStart(ORV_AVC_SessionToolStartFunction function)
{
    std::lock_guard guard(fake().lock);
    fake().onStart = function;
}

void ORV_AVC_SetSessionToolOnEnd(ORV_AVC_SessionToolTextFunction function)
{
    std::lock_guard guard(fake().lock);
    fake().onEnd = function;
}

void ORV_AVC_SetSessionToolOnProgress(ORV_AVC_SessionToolTextFunction function)
{
    std::lock_guard guard(fake().lock);
    fake().onProgress = function;
}

void ORV_AVC_SetSessionToolOnError(ORV_AVC_SessionToolTextFunction function)
{
    std::lock_guard guard(fake().lock);
    fake().onError = function;
}
