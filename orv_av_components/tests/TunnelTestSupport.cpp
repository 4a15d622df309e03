/*
 * Gives the tunnel tests their surroundings: temporary folders, helper processes with piped input
 * and output, free ports, waiting with a time limit, and lookup of external tools. A Child owns
 * its process and the parent's two pipe ends from construction until Terminate, which the
 * destructor also calls. Text read from a child passes through a pending buffer, so one read may
 * serve several ReadLine calls. Most failures come back as an empty value, false or -1, which
 * leaves the verdict to the test.
 */
#include "TunnelTestSupport.h"

#include "SpawnProgram.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace orv::test {

std::string SourceDir()
{
    // Without the variable the scripts are looked up from the current directory, so the tests must
    // then run at the top of the source tree.
    const char* dir = std::getenv("ORV_SOURCE_DIR");
    return dir ? dir : ".";
}

std::string Python()
{
    const char* python = std::getenv("ORV_PYTHON");
    return python ? python : "/usr/bin/python3";
}

TempDir::TempDir()
{
    std::random_device rd;
    for (;;) {
        m_path = std::filesystem::temp_directory_path() / ("orv-test-" + std::to_string(rd()));
        // Gives false when the folder already exists, and then another random name is tried, so
        // two runs never share a folder.
        if (std::filesystem::create_directory(m_path))
            break;
    }
    // Proxies that drop their rights must still write their logs here.
    std::filesystem::permissions(m_path, std::filesystem::perms::all);
}

TempDir::~TempDir()
{
    // With an error code remove_all does not throw for file system errors, which a destructor must
    // not let out.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

Child::Child(const std::vector<std::string>& argv, bool pipeStdout)
{
    int in[2];
    int out[2];
    // Close-on-exec keeps these ends out of other programs started later. A copy of a write end
    // held there would keep the reader from seeing the end of the stream.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    Program program;
    program.argv = argv;
    program.in = in[0];
    if (pipeStdout)
        program.out = out[1];
    else
        program.outFile = "/dev/null";
    // Once the child runs, the parent closes the child's ends. Otherwise its own copy of the write
    // end would keep ReadLine from noticing that the child has gone.
    m_pid = SpawnProgram(program);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
}

Child::~Child()
{
    Terminate();
}

// Asks with SIGTERM, waits up to about 3 seconds (300 times 10 ms), then kills. Either way waitpid
// collects the process, so no zombie stays behind. The pid and descriptors are set to -1, which
// makes a second call, such as the destructor's, do nothing.
void Child::Terminate()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    if (m_in >= 0)
        ::close(m_in);
    if (m_out >= 0)
        ::close(m_out);
    m_in = m_out = -1;
}

// Looks in the pending text before it checks the time, so a line already read is returned even
// with a timeout of 0. If one read brings "a\nb\nc", two calls return "a" and "b" without reading
// again, and "c" stays pending until its newline comes. The end of the stream gives nullopt, as a
// timeout does.
std::optional<std::string> Child::ReadLine(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_out < 0)
            return std::nullopt;
        pollfd p{m_out, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the time left is worked out
        // again.
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0)
            return std::nullopt;
        m_pending.append(buf, size_t(n));
    }
}

void Child::WriteLine(const std::string& line)
{
    const std::string text = line + "\n";
    size_t done = 0;
    // A pipe may take just part of the text, so the rest is sent from where the last write
    // stopped. An error ends the loop without telling the caller.
    while (done < text.size()) {
        const ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// Binds to port 0, reads back the port the system chose and closes the socket. Nothing reserves
// the port afterwards, so it should be put to use soon.
unsigned short FreeTcpPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// The count includes "." and ".." and the descriptor opendir itself holds, so it is good for
// comparing two calls, not as an exact number.
int OpenDescriptors()
{
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (d && ::readdir(d))
        ++n;
    if (d)
        ::closedir(d);
    return n;
}

// Tests the condition before the clock, so it runs at least once even with a timeout of 0. It is
// called again about every 5 ms, so it must bear repetition, and a slow condition can overrun the
// limit.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string FindProgram(const std::string& name)
{
    const auto runnable = [](const std::string& path) {
        // Folders are ruled out because the execute bit on a folder means it may be entered, so
        // access alone would accept one.
        return ::access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path);
    };
    if (name.find('/') != std::string::npos)
        return runnable(name) ? name : "";
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty entry in PATH, as in "/bin::/usr/bin", stands for the current folder.
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (runnable(candidate))
            return candidate;
    }
    return "";
}

std::string MissingTools(const std::vector<std::string>& names)
{
    std::string missing;
    for (const std::string& name : names) {
        if (!FindProgram(name).empty())
            continue;
        const bool onPath = name.find('/') == std::string::npos;
        // For a missing "foo" and "/x/bar" the result is "foo not found on PATH, /x/bar not found"
        // plus the hint about setup. An empty result means that every tool was found.
        missing += (missing.empty() ? "" : ", ") + name + (onPath ? " not found on PATH" : " not found");
    }
    return missing.empty() ? missing : missing + " (scripts/setup installs it)";
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int RunIvcReader(const std::string& file, const std::vector<std::string>& options, std::string& output)
{
    std::string command = Python() + " " + SourceDir() + "/tools/ivc_reader.py";
    // Options go to the shell unquoted, so one string may hold several words. The file name is in
    // single quotes and may contain spaces, but no single quote.
    for (const std::string& o : options)
        command += " " + o;
    command += " '" + file + "' 2>&1";
    output.clear();
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return -1;
    std::array<char, 4096> buf{};
    size_t n = 0;
    // Reads to the end before pclose, so the script can't block on a full pipe while its exit is
    // awaited. Error output is merged in by 2>&1.
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        output.append(buf.data(), n);
    const int status = ::pclose(p);
    // -1 stands for a command that could not be started or did not exit normally; otherwise this
    // is the exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace orv::test

