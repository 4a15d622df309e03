/*
 * Finds out once per process which SCHED_FIFO priority the system grants, then applies it to
 * threads of this process or of another one. The probe runs on a short-lived thread and its answer
 * is cached; the functions that raise a priority start from that answer and do nothing when it is
 * 0.
 */
#include "RigRealtime.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace orv::testing {

namespace {

int TrySchedFifo(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

// With a limit of 3 and no privilege, 5 is refused, 3 is tried next and 3 is returned. With a
// limit of 0 there is no second try, and the result is 0 with a message.
int Probe() {
    rlimit limit{};
    getrlimit(RLIMIT_RTPRIO, &limit);
    // Privileged, any priority; else up to RLIMIT_RTPRIO, which may be below
    // ours. A thread of its own: the caller's scheduling stays as it was.
    int error = 0;
    int granted = 0;
    // The thread writes error and granted by reference; join makes them safe to read afterwards
    // without a lock.
    std::thread([&] {
        error = TrySchedFifo(kRigPriority);
        if (error == 0) {
            granted = kRigPriority;
        } else if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0 &&
                   limit.rlim_cur < static_cast<rlim_t>(kRigPriority)) {
            if (TrySchedFifo(static_cast<int>(limit.rlim_cur)) == 0) granted = static_cast<int>(limit.rlim_cur);
        }
    }).join();
    if (granted == 0) {
        const std::string rtprio =
            limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(static_cast<long>(limit.rlim_cur));
        std::fprintf(stderr,
                     "rig: real-time priority refused (SCHED_FIFO %d: %s; RLIMIT_RTPRIO %s), "
                     "programs run at normal priority\n",
                     kRigPriority, std::strerror(error), rtprio.c_str());
        std::fflush(stderr);
    }
    return granted;
}

}  // namespace

int RigRealtimePriority() {
    // A function's static is initialised once even when several threads arrive together, so the
    // probe and its message do not repeat.
    static const int priority = Probe();
    return priority;
}

bool EnterRigRealtime(int priority) {
    const int granted = RigRealtimePriority();
    if (granted == 0) return false;
    // A limit below the rig's priority caps any request.
    return TrySchedFifo(granted < kRigPriority ? std::min(priority, granted) : priority) == 0;
}

void KeepProcessRealtime(pid_t pid) {
    const int granted = RigRealtimePriority();
    if (granted == 0) return;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return;
    sched_param param{};
    param.sched_priority = granted;
    // The entries are named by thread id; "." and ".." turn into 0 and are skipped. Threads that
    // already have another policy keep it, since only SCHED_OTHER ones are changed.
    while (const dirent* entry = readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        // A thread that ended meanwhile refuses; it needs nothing.
        if (tid > 0 && sched_getscheduler(tid) == SCHED_OTHER) sched_setscheduler(tid, SCHED_FIFO, &param);
    }
    closedir(dir);
}

}  // namespace orv::testing
