// Helpers of the network and tunnel tests: child processes (the Python peer,
// real proxies), the tools they run, temporary folders, free loopback ports,
// open descriptors.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

// How long to wait for something that hangs on another process starting (a
// proxy, the Python peer) on a machine that may be busy.
constexpr int kSlowMs = 30000;

std::string SourceDir();
std::string Python();

// A temporary folder, removed with its contents at the end of the scope.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// A child process with its stdin and stdout on pipes; a program named
// without a slash is found on PATH.
class Child
{
public:
    explicit Child(const std::vector<std::string>& argv, bool pipeStdout = true);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // One line of the child's stdout, without its line end; none when the
    // child wrote nothing within timeoutMs.
    std::optional<std::string> ReadLine(int timeoutMs);
    void WriteLine(const std::string& line);
    void Terminate();
    int pid() const { return m_pid; }

private:
    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
};

// A loopback TCP port that was free a moment ago.
unsigned short FreeTcpPort();
int OpenDescriptors();
bool WaitFor(const std::function<bool()>& condition, int timeoutMs);

// Where a tool the tests run is: a name without a slash is looked for on PATH
// (the tests' PATH has /usr/sbin and /sbin too), a path (a helper program at
// its package's place) is taken as it is. Empty when it is not there or not
// executable.
std::string FindProgram(const std::string& name);
// The tools among `names` that FindProgram does not find, as the failure of a
// test that needs them says it; empty when all are there.
std::string MissingTools(const std::vector<std::string>& names);
std::string ReadFile(const std::string& path);

// Runs the Python ".ivc" reader on a file: its exit status and its JSON
// summary line (stderr joins the output after it).
int RunIvcReader(const std::string& file, const std::vector<std::string>& options, std::string& output);

} // namespace orv::test

// Fails the running GoogleTest test, naming them, when any of the tools it
// needs is not found: scripts/setup installs them all, so a missing one is a
// broken install, never a reason to pass.
//     ORV_REQUIRE_TOOLS("squid", "/usr/lib/squid/ntlm_fake_auth");
#define ORV_REQUIRE_TOOLS(...) \
    do { \
        const std::string orvMissingTools = ::orv::test::MissingTools({__VA_ARGS__}); \
        if (!orvMissingTools.empty()) \
            FAIL() << orvMissingTools; \
    } while (false)
