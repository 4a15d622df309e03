// Starting a program from a test rig. Test processes have threads (the
// engine's, the sanitizers'), and fork copies whatever lock one of them held
// at that moment, the allocator's included: between fork and exec the child
// may call only async-signal-safe functions. Everything the child needs (argv,
// environment, the program's path, the files of its output) is therefore made
// here before fork; the child only sets its priority, moves descriptors and
// calls execve.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace orv::test {

struct Program {
    std::vector<std::string> argv;
    // What to execute; empty: argv[0], looked for on PATH unless it has a '/'.
    std::string path;
    // NAME=value items replacing the inherited ones, and NAMEs left out.
    std::vector<std::string> setEnv;
    std::vector<std::string> unsetEnv;
    // Descriptors for standard input, output and error; -1 keeps the test's.
    int in = -1;
    int out = -1;
    int err = -1;
    // Files for standard output and error, opened before fork with these
    // flags; they take precedence over `out` and `err`. One path for both
    // opens one file.
    std::string outFile;
    std::string errFile;
    int outFlags = O_WRONLY | O_CREAT | O_APPEND;
    int errFlags = O_WRONLY | O_CREAT | O_APPEND;
    // Descriptors opened with O_CLOEXEC that the program inherits all the same
    // (a pipe it writes to by number).
    std::vector<int> keep;
    // SCHED_FIFO priority, 0 for none; a refusal leaves the normal priority.
    int priority = 0;
    // SIGTERM when the test process dies, so that a crashed test leaves
    // nothing running.
    bool dieWithParent = false;
};

namespace spawn_detail {

inline bool SameName(const std::string& item, const std::string& name)
{
    const size_t n = name.find('=');
    const size_t length = n == std::string::npos ? name.size() : n;
    return item.size() > length && item.compare(0, length, name, 0, length) == 0 && item[length] == '=';
}

// Where execvp would find `name`, resolved here because execvp is not
// async-signal-safe. A name not found stays as it is: execve fails and the
// child exits with 127, as a shell would.
inline std::string Resolve(const std::string& name, const std::vector<std::string>& env)
{
    if (name.find('/') != std::string::npos)
        return name;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& e : env)
        if (SameName(e, "PATH"))
            path = e.substr(5);
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string dir = end == start ? "." : path.substr(start, end - start);
        const std::string candidate = dir + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name;
}

} // namespace spawn_detail

// Starts the program; its pid, or -1 where fork failed.
inline pid_t SpawnProgram(const Program& program)
{
    using spawn_detail::SameName;
    if (program.argv.empty())
        return -1;
    std::vector<std::string> env(program.setEnv);
    for (char** e = environ; *e; ++e) {
        const std::string item(*e);
        bool replaced = false;
        for (const std::string& name : program.setEnv)
            replaced = replaced || SameName(item, name);
        for (const std::string& name : program.unsetEnv)
            replaced = replaced || SameName(item, name);
        if (!replaced)
            env.push_back(item);
    }
    const std::string path = program.path.empty() ? spawn_detail::Resolve(program.argv[0], env) : program.path;
    std::vector<char*> argv;
    for (const std::string& a : program.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Opened with O_CLOEXEC so that programs other threads start meanwhile
    // do not inherit them; dup2 clears the flag on the copy.
    const int out = program.outFile.empty() ? -1 : ::open(program.outFile.c_str(), program.outFlags | O_CLOEXEC, 0600);
    const int err = program.errFile.empty()          ? -1
                    : program.errFile == program.outFile ? out
                                                         : ::open(program.errFile.c_str(), program.errFlags | O_CLOEXEC, 0600);
    int streams[3] = {program.in, out >= 0 ? out : program.out, err >= 0 ? err : program.err};

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (program.dieWithParent)
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (program.priority > 0) {
            sched_param param{};
            param.sched_priority = program.priority;
            ::sched_setscheduler(0, SCHED_FIFO, &param); // kept by exec and the threads it starts
        }
        // A source among 0-2 (the test's own were closed) moves out of the way
        // first, so that no dup2 overwrites another's source.
        for (int& fd : streams)
            if (fd >= 0 && fd <= 2)
                fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        for (int i = 0; i < 3; ++i)
            if (streams[i] >= 0)
                ::dup2(streams[i], i);
        for (int fd : program.keep)
            ::fcntl(fd, F_SETFD, 0);
        ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (out >= 0)
        ::close(out);
    if (err >= 0 && err != out)
        ::close(err);
    return pid;
}

} // namespace orv::test
