/*
 * Moves the calling thread to SCHED_FIFO and hands back the priority asked for, the limit in force
 * and the error code, so a refusal is reported to the caller and not thrown.
 */
#include "Realtime.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace orv::pulse {

RealtimeResult EnterRealtime() {
    RealtimeResult result;
    rlimit limit{};
    getrlimit(RLIMIT_RTPRIO, &limit);
    result.limit = limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
    // With RLIMIT_RTPRIO 5, the 10 that leaves the clamp is lowered to 5 below. With 0 it stays
    // 10, and error tells whether the system granted it.
    result.priority =
        std::clamp(kAudioThreadPriority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
    // Unprivileged, the limit caps the priority; 0 leaves nothing to ask.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        result.priority = std::min(result.priority, static_cast<int>(limit.rlim_cur));
    sched_param param{};
    param.sched_priority = result.priority;
    result.error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    return result;
}

}  // namespace orv::pulse
