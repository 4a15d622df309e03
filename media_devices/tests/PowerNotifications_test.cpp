// The power notifications against a private D-Bus bus on which a small
// Python service plays logind (fake_logind.py), and the display kept awake
// against an Xvfb of the test's own, judged by the server's own screen-saver
// report.
#include "PowerManager.h"
#include "ScreenSaverNotifications.h"
#include "SpawnProgram.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

// After gtest, whose names Xlib's macros would take.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for a condition that load may delay but never prevents.
template <typename Condition> bool WaitUntil(Condition condition, std::chrono::seconds limit = 20s)
{
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A program with its output into a log and DBUS_SYSTEM_BUS_ADDRESS set.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log, const std::string& bus)
{
    orv::test::Program program;
    program.argv = args;
    program.outFile = program.errFile = log;
    program.setEnv = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus};
    program.unsetEnv = {"LD_PRELOAD"};
    return orv::test::SpawnProgram(program);
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// A bus of the test's own in a folder of its own; logind's part played on it
// when asked for. The engine's system bus is this one.
class PrivateBus {
public:
    explicit PrivateBus(bool withLogind)
    {
        char pattern[] = "/tmp/orv-power-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        m_folder = pattern;
        m_address = "unix:path=" + m_folder + "/bus";
        m_bus = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_address},
                      m_folder + "/bus.log", m_address);
        if (!WaitUntil([&] { return std::filesystem::exists(m_folder + "/bus"); }))
            return;
        if (withLogind) {
            const char* python = std::getenv("ORV_PYTHON");
            const char* source = std::getenv("ORV_SOURCE_DIR");
            const std::string script = std::string(source ? source : "../..") + "/media_devices/tests/fake_logind.py";
            m_logind = Spawn({python ? python : "python3", script, logPath()}, m_folder + "/logind.out", m_address);
            if (!WaitUntil([&] { return Log().find("ready\n") != std::string::npos; }))
                return;
        }
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
        m_ready = true;
    }
    ~PrivateBus()
    {
        Stop(m_logind);
        Stop(m_bus);
        if (!m_folder.empty() && !std::getenv("ORV_KEEP_TEST_FILES"))
            std::filesystem::remove_all(m_folder);
    }

    // What went wrong in the bus or the service, for a failure's message.
    std::string Why() const
    {
        return "bus: " + ReadFile(m_folder + "/bus.log") + "\nlogind: " + ReadFile(m_folder + "/logind.out") +
               "\nlog: " + Log();
    }
    bool ready() const { return m_ready; }
    std::string Log() const { return ReadFile(logPath()); }
    size_t Count(const std::string& line) const
    {
        std::istringstream in(Log());
        size_t n = 0;
        for (std::string l; std::getline(in, l);)
            n += l == line;
        return n;
    }
    bool WaitFor(const std::string& line, size_t times = 1) const
    {
        return WaitUntil([&] { return Count(line) >= times; });
    }
    void EmitPrepareForSleep(bool start) const { kill(m_logind, start ? SIGUSR1 : SIGUSR2); }

private:
    std::string logPath() const { return m_folder + "/logind.log"; }

    std::string m_folder, m_address;
    pid_t m_bus = -1, m_logind = -1;
    bool m_ready = false;
};

// The callback's reports, in order.
class SleepReports {
public:
    ORV_PowerManager::SleepCallback Callback()
    {
        return [this](bool sleeping) {
            std::lock_guard lock(m_mutex);
            m_reports.push_back(sleeping);
            m_changed.notify_all();
        };
    }
    std::vector<bool> WaitFor(size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 20s, [&] { return m_reports.size() >= count; });
        return m_reports;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<bool> m_reports;
};

const char kIdleLock[] = "inhibit idle block jovira";

TEST(PowerManagerTest, HoldsTheIdleLockAndReportsSleepWhileRegistered)
{
    PrivateBus bus(true);
    ASSERT_TRUE(bus.ready()) << bus.Why();
    SleepReports reports;
    {
        ORV_PowerManager power;
        ASSERT_TRUE(power.Register(reports.Callback())) << power.LastError() << "\n" << bus.Why();
        EXPECT_TRUE(power.Register()) << "a second Register takes no second lock";
        // Idle sleep blocked; no "sleep" lock, so a sleep asked for goes ahead.
        EXPECT_EQ(bus.Log(), std::string("ready\n") + kIdleLock + "\n");

        bus.EmitPrepareForSleep(true);
        ASSERT_TRUE(bus.WaitFor("emitted true")) << bus.Why();
        bus.EmitPrepareForSleep(false);
        EXPECT_EQ(reports.WaitFor(2), (std::vector<bool>{true, false})) << bus.Why();

        power.Unregister();
        EXPECT_FALSE(power.IsRegistered());
        EXPECT_TRUE(bus.WaitFor("released")) << "the lock outlived Unregister\n" << bus.Why();

        // Registered anew, the lock is taken anew and given back at destruction.
        ASSERT_TRUE(power.Register()) << power.LastError();
        EXPECT_TRUE(bus.WaitFor(kIdleLock, 2)) << bus.Why();
        EXPECT_EQ(bus.Count("released"), 1u) << bus.Why();
    }
    EXPECT_TRUE(bus.WaitFor("released", 2)) << "the lock outlived the manager\n" << bus.Why();
    EXPECT_EQ(reports.WaitFor(2).size(), 2u);
}

TEST(PowerManagerTest, FailsWithoutLogindOrBus)
{
    struct Case {
        const char* name;
        bool bus;
        const char* error;
    };
    for (const Case& c : {Case{"a bus without logind", true, "logind refused the idle lock"},
                          Case{"no bus", false, "no system bus"}}) {
        SCOPED_TRACE(c.name);
        PrivateBus bus(false);
        if (c.bus)
            ASSERT_TRUE(bus.ready()) << bus.Why();
        else
            setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orv-power-bus", 1);
        ORV_PowerManager power;
        EXPECT_FALSE(power.Register());
        EXPECT_FALSE(power.IsRegistered());
        EXPECT_EQ(power.LastError().rfind(c.error, 0), 0u) << power.LastError();
    }
}

// The server's own report of its screen saver, through a connection of the
// test's own.
class ScreenSaverJudge {
public:
    ScreenSaverJudge() : m_display(XOpenDisplay(nullptr)), m_info(XScreenSaverAllocInfo()) {}
    ~ScreenSaverJudge()
    {
        XFree(m_info);
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const { return m_display && m_info; }
    // The saver comes on after a second without input.
    void SetTimeoutOneSecond()
    {
        XSetScreenSaver(m_display, 1, 0, DontPreferBlanking, DefaultExposures);
        XSync(m_display, False);
    }
    // As input would: the saver goes off and its timer starts anew.
    void Reset()
    {
        XForceScreenSaver(m_display, ScreenSaverReset);
        XSync(m_display, False);
    }
    int State()
    {
        XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), m_info);
        return m_info->state;
    }
    bool WaitForState(int state) { return WaitUntil([&] { return State() == state; }); }

private:
    Display* m_display;
    XScreenSaverInfo* m_info;
};

TEST(ScreenSaverNotificationsTest, KeepsTheDisplayAwakeFromBeginToEnd)
{
    XvfbServer server(320, 240);
    ASSERT_TRUE(server.running());
    ScreenSaverJudge judge;
    ASSERT_TRUE(judge.ok());
    judge.SetTimeoutOneSecond();
    ASSERT_TRUE(judge.WaitForState(ScreenSaverOn)) << "the server's saver never came on by itself";

    ORV_ScreenSaverNotifications awake;
    ASSERT_TRUE(awake.Begin()) << awake.LastError();
    EXPECT_TRUE(awake.Begin());
    judge.Reset();
    EXPECT_TRUE(judge.WaitForState(ScreenSaverOff));
    // Three times the timeout: a late timer can only make this easier.
    const auto end = Clock::now() + 3s;
    while (Clock::now() < end) {
        ASSERT_NE(judge.State(), ScreenSaverOn) << "the saver came on during the activity";
        std::this_thread::sleep_for(50ms);
    }

    awake.End();
    EXPECT_FALSE(awake.IsActive());
    EXPECT_TRUE(judge.WaitForState(ScreenSaverOn)) << "the saver stayed off after End";
}

TEST(ScreenSaverNotificationsTest, BeginFailsWithoutADisplay)
{
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    setenv("DISPLAY", ":65000", 1);
    ORV_ScreenSaverNotifications awake;
    EXPECT_FALSE(awake.Begin());
    EXPECT_FALSE(awake.IsActive());
    EXPECT_EQ(awake.LastError(), "no X display");
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

} // namespace
