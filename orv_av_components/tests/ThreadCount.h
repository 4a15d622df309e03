// The threads of this process, as /proc/self/task lists them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace orv::test {

namespace detail {

// Calls f(tid, name) for each thread of the process that has not begun to
// exit. A joined thread has: pthread_join returns once the kernel clears the
// thread's id, early in its exit, and /proc lists it a little longer, up to
// the end of that exit (microseconds, more on a busy machine). Counted, it
// would make a count taken right after a join one too high. The kernel marks
// an exiting thread PF_EXITING (0x4 in the flags of its stat) before it
// clears the id, so threads without the mark are exactly the ones not
// joined yet.
template <class F>
void ForEachLiveThread(F&& f)
{
    constexpr unsigned kExiting = 0x4;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const int fd = openat(dirfd(dir), (std::string(e->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue; // gone since the listing
        char stat[512];
        const ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0)
            continue;
        stat[n] = '\0';
        // "tid (name) state ppid pgrp session tty tpgid flags ..."; the
        // name may hold spaces and parentheses, so it ends at the last ')'.
        const char* nameStart = std::strchr(stat, '(');
        const char* nameEnd = std::strrchr(stat, ')');
        unsigned flags = 0;
        if (!nameStart || !nameEnd || nameEnd < nameStart ||
            std::sscanf(nameEnd + 1, " %*c %*d %*d %*d %*d %*d %u", &flags) != 1)
            continue;
        if (!(flags & kExiting))
            f(e->d_name, std::string(nameStart + 1, nameEnd));
    }
    closedir(dir);
}

inline void WarmUp()
{
    // A sanitizer runtime starts a thread of its own with the first other
    // thread: one comes and goes first, so counts compare.
    static const bool warmed = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed;
}

} // namespace detail

// Threads of this process not joined yet (nor ending by themselves).
inline int ThreadCount()
{
    detail::WarmUp();
    int n = 0;
    detail::ForEachLiveThread([&](const char*, const std::string&) { ++n; });
    return n;
}

// Those threads by name and id ("jv-audio-recv/1234 ..."), for a failure
// to say which ones are left.
inline std::string ThreadNames()
{
    detail::WarmUp();
    std::string out;
    detail::ForEachLiveThread([&](const char* tid, const std::string& name) {
        out += (out.empty() ? "" : " ") + name + "/" + tid;
    });
    return out;
}

} // namespace orv::test
