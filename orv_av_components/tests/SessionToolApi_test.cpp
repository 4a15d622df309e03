// The session-tool commands as a host sends them to libjovira.so: the job
// factory is wired, the job reports through the host's callbacks, and a
// quit stops and removes running jobs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using SetProperties = int (*)(const char*);
using StartSetter = void (*)(void (*)(const char*));
using TextSetter = void (*)(void (*)(const char*, const char*));

std::mutex g_lock;
std::condition_variable g_done;
std::vector<std::string> g_errors;

void onError(const char* source, const char* text)
{
    std::lock_guard l(g_lock);
    g_errors.push_back(std::string(source) + "|" + text);
    g_done.notify_all();
}

} // namespace

TEST(SessionToolApi, StartCommandRunsAJobThatReportsThroughTheCallbacks)
{
    void* library = dlopen(JOVIRA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto set = reinterpret_cast<SetProperties>(dlsym(library, "ORV_AVC_SetProperties"));
    auto setError = reinterpret_cast<TextSetter>(dlsym(library, "ORV_AVC_SetSessionToolOnError"));
    ASSERT_TRUE(set && setError);
    setError(onError);

    const struct {
        const char* items;
        const char* expected;
    } cases[] = {
        // A command word differing in case is unknown (checked after the source).
        {"jv_st_source_file=/nonexistent/a.ivc?jv_st_start=Convert",
         "/nonexistent/a.ivc|Source file open error."},
        {"jv_st_source_file=" JOVIRA_LIBRARY "?jv_st_start=audio",
         JOVIRA_LIBRARY "|Source file opened isn't a ivc session file."},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard l(g_lock);
            g_errors.clear();
        }
        EXPECT_EQ(set(c.items), 0);
        std::unique_lock l(g_lock);
        ASSERT_TRUE(g_done.wait_for(l, std::chrono::seconds(30), [] { return !g_errors.empty(); }));
        EXPECT_EQ(g_errors[0].rfind(c.expected, 0), 0u) << g_errors[0];
        // The raising file is named from the source root, whichever machine built it.
        EXPECT_THAT(g_errors[0],
                    testing::ContainsRegex(
                        "\nSessionTool\norv_av_components/libjovira/src/sessiontool/[A-Za-z]+\\.cpp\\([0-9]+\\)\n"));
    }
    EXPECT_EQ(set("jv_quit=1"), 0);
    setError(nullptr);
}
