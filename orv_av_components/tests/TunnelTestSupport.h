// Helpers of the network and tunnel tests: child processes (the Python peer,
// real proxies), temporary folders, free loopback ports, open descriptors.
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

// A child process with its stdin and stdout on pipes.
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
bool ProgramExists(const std::string& path);
std::string ReadFile(const std::string& path);

// Runs the Python ".ivc" reader on a file: its exit status and its JSON
// summary line (stderr joins the output after it).
int RunIvcReader(const std::string& file, const std::vector<std::string>& options, std::string& output);

} // namespace orv::test
