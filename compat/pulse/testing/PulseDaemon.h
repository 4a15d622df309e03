// A PulseAudio daemon of a test's own, on a socket in a folder of its own,
// never the machine's: started with the modules a test asks for, driven with
// pactl and recorded with parec, and stopped by its pid. The process's
// clients (PULSE_SERVER) are pointed at it while it runs. The daemon and its
// recorders and players run at the rig's real-time priority where the
// system grants it (RigRealtime.h), else at normal priority.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace orv::testing {

class PulseDaemon {
public:
    // `script` lines are the daemon's start-up commands after the native
    // protocol ("load-module module-null-sink sink_name=spk", ...).
    // `streaming`: tests play into or record from the sinks (see
    // KeepSinksRunning); tests of lists and volumes need not.
    explicit PulseDaemon(const std::vector<std::string>& script, bool streaming = true);
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    bool Running() const { return pid_ > 0 && ready_; }
    // The daemon's process, for a test that stops and continues it.
    pid_t Pid() const { return pid_; }
    const std::string& Folder() const { return folder_; }
    const std::string& Server() const { return server_; }

    // Runs pactl with the arguments (not through a shell); its output, and
    // the exit status in `status` when given.
    std::string Pactl(const std::vector<std::string>& args, int* status = nullptr) const;

    // Records `source` as signed 16-bit mono at `rate` into `file` until
    // stopped. A null sink's monitor delivers in long bursts while nothing
    // plays into the sink: record while something does.
    pid_t StartRecording(const std::string& source, const std::string& file, unsigned rate = 48000) const;
    // Plays `file` (signed 16-bit mono at `rate`) into `sink` until its end or
    // until stopped; Play waits for the end.
    pid_t StartPlaying(const std::string& sink, const std::string& file, unsigned rate = 48000) const;
    bool Play(const std::string& sink, const std::string& file, unsigned rate = 48000) const;
    // Stops a recorder or player (SIGINT) and waits for it.
    void Stop(pid_t process) const;

    // A null sink with no stream renders ahead by its longest latency, about
    // two seconds, so a stream that joins it waits that long and a monitor
    // delivers in bursts. Plays a silent low-latency stream into every sink
    // that has none yet and waits until their latencies are short; a
    // streaming daemon does so at start, a test that loads a sink calls it
    // again.
    void KeepSinksRunning();

    // Writes `seconds` of a sine of `hz` and `amplitude` as signed 16-bit mono.
    static bool WriteTone(const std::string& file, double hz, double amplitude, double seconds,
                          unsigned rate = 48000);

    // The strongest frequency and the level in dBFS of a signed 16-bit mono
    // recording, measured by the Python tone check; false when it fails.
    static bool MeasureTone(const std::string& file, unsigned rate, double& hz, double& dbfs,
                            double skipSeconds = 0.5);

private:
    pid_t Spawn(const std::vector<std::string>& args, const std::string& stdoutFile = "") const;
    static pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err,
                       const std::vector<std::string>& setEnv, const std::vector<std::string>& unsetEnv,
                       int priority);

    std::map<std::string, pid_t> keepers_;  // by sink name
    std::string folder_;
    std::string server_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace orv::testing
