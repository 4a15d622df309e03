// The test rig's own real-time priority: its PulseAudio daemon, recorders,
// players and feed threads keep pace beside other work at SCHED_FIFO, below
// the engine's audio threads (10). Where the system refuses real time (root
// without CAP_SYS_NICE, as in a container; a user with RLIMIT_RTPRIO 0) the
// rig runs at normal priority and the test says so once. Python's rig has
// the same probe (pulse_daemon.py, realtime_priority).
#pragma once

#include <sys/types.h>

namespace orv::testing {

constexpr int kRigPriority = 5;

// The SCHED_FIFO priority the rig's programs and threads take here, 0 where
// refused. The first call asks the system once, from a thread of its own,
// and prints a refusal on standard error; later calls return the answer.
int RigRealtimePriority();

// Gives the calling thread SCHED_FIFO at `priority` (capped by what the
// probe found) where real time is granted; whether it got it.
bool EnterRigRealtime(int priority = kRigPriority);

// Gives every thread of process `pid` that runs at normal priority the
// rig's real-time priority, where granted. PulseAudio puts its main thread
// back to normal priority as it starts, whatever it was started with, and
// that thread carries every client's audio (no shared memory here): held
// back by other work, it starves the sinks.
void KeepProcessRealtime(pid_t pid);

}  // namespace orv::testing
