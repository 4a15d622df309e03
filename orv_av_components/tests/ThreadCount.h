// The threads of this process, as /proc/self/task lists them.
#pragma once

#include <dirent.h>

#include <thread>

namespace orv::test {

// A sanitizer runtime starts a thread of its own with the first other
// thread: one comes and goes first, so counts compare.
inline int ThreadCount()
{
    static const bool warmed = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed;
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

} // namespace orv::test
