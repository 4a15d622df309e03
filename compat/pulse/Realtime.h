// Real-time scheduling for the threads that carry audio: SCHED_FIFO at a
// fixed priority, above ordinary threads and below what system audio
// services use, capped by RLIMIT_RTPRIO for an unprivileged process. The
// audio devices' I/O threads and the PulseAudio connection's mainloop thread
// (through which every captured fragment and every playback request passes)
// ask for it.
#pragma once

namespace orv::pulse {

constexpr int kAudioThreadPriority = 10;

struct RealtimeResult {
    int error = 0;     // 0 granted, else the errno of the refusal
    int priority = 0;  // asked for
    long limit = -1;   // RLIMIT_RTPRIO; -1 unlimited
};

// Asks for real-time scheduling for the calling thread.
RealtimeResult EnterRealtime();

}  // namespace orv::pulse
