/*
 * Runs a private PulseAudio daemon for tests, along with the command-line clients that talk to it.
 * The constructor makes a temporary folder, writes the start-up script, spawns the daemon and
 * polls it with pactl; once it answers, its threads get real-time priority and, for streaming
 * tests, its sinks are fed silence. The recorders, players and pactl calls go through one Spawn
 * overload that points them at this daemon's socket. The destructor stops the keepers, then the
 * daemon, and then clears the environment variable and the folder. PULSE_SERVER belongs to the
 * whole process, so only one instance at a time can own it.
 */
#include "PulseDaemon.h"

#include "RigRealtime.h"
#include "SpawnProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace orv::testing {

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child killed by a signal gives -1, so callers that compare with 0 count it as a failure. A
// signal that reaches this process meanwhile interrupts waitpid with EINTR, and the wait is simply
// repeated.
int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

PulseDaemon::PulseDaemon(const std::vector<std::string>& script, bool streaming) {
    char pattern[] = "/tmp/orv-pulse-XXXXXX";
    // On failure folder_ stays empty, which tells the destructor there is nothing to remove. This
    // and the other early returns leave ready_ false, so a test learns of a failed start from
    // Running().
    if (!mkdtemp(pattern)) return;
    folder_ = pattern;
    std::filesystem::create_directories(folder_ + "/runtime");
    std::filesystem::create_directories(folder_ + "/home");
    chmod((folder_ + "/runtime").c_str(), 0700);
    // The native protocol module puts its socket, named native, into the daemon's runtime folder.
    // This address must therefore stay in step with the PULSE_RUNTIME_PATH passed to Spawn below.
    server_ = "unix:" + folder_ + "/runtime/native";
    {
        // The enclosing block closes the stream, so the script is completely written before the
        // daemon reads it.
        std::ofstream pa(folder_ + "/default.pa");
        pa << "load-module module-native-protocol-unix auth-anonymous=1\n";
        for (const auto& line : script) pa << line << "\n";
    }
    const std::string runtime = folder_ + "/runtime";
    // With -n the system's default script is skipped and only the one given by -F is run.
    // --exit-idle-time=-1 keeps the daemon alive while no client is connected. --daemonize=no
    // keeps it in the spawned process; if it forked away, pid_ would name the wrong process for
    // waitpid and kill.
    pid_ = Spawn({"pulseaudio", "-n", "--exit-idle-time=-1", "--disallow-exit", "--daemonize=no", "--use-pid-file=no",
                  "--disable-shm=yes", "-F", folder_ + "/default.pa", "--log-target=stderr"},
                 folder_ + "/daemon.log", folder_ + "/daemon.log",
                 {"HOME=" + folder_ + "/home", "XDG_RUNTIME_DIR=" + runtime, "PULSE_RUNTIME_PATH=" + runtime},
                 {"PULSE_SERVER=", "DBUS_SESSION_BUS_ADDRESS="}, RigRealtimePriority());
    if (pid_ < 0) return;
    // This serves clients inside the test process; the spawned tools get the address from Spawn.
    setenv("PULSE_SERVER", server_.c_str(), 1);
    // Up to 100 rounds with a 50 ms pause each, so at least five seconds before giving up. A
    // daemon that exits early is reaped here, and pid_ goes back to -1 so that the destructor does
    // not signal a number the system may have reused.
    for (int i = 0; i < 100 && !ready_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        int status = -1;
        Pactl({"info"}, &status);
        ready_ = status == 0;
    }
    // Has to follow the first answer: done earlier, PulseAudio's own start-up could still undo it
    // for the main thread.
    if (ready_) KeepProcessRealtime(pid_);
    if (ready_ && streaming) KeepSinksRunning();
}

// Silence changes nothing of what the tests play.
void PulseDaemon::KeepSinksRunning() {
    // The short list has one line per sink, beginning with its index and name; the other fields
    // are ignored.
    std::string sinks = Pactl({"list", "short", "sinks"});
    std::istringstream lines(sinks);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        if (name.empty()) continue;
        // With WNOHANG, waitpid returns 0 while the keeper is still running. For one that has
        // ended it returns the pid and reaps it, and the entry is then replaced.
        auto kept = keepers_.find(name);
        // A keeper ends with its sink: a sink loaded again under that name
        // gets a new one.
        if (kept != keepers_.end() && waitpid(kept->second, nullptr, WNOHANG) == 0) continue;
        // /dev/zero has no end, so the stream lasts until Stop or until its sink goes away.
        keepers_[name] = Spawn({"pacat", "-d", name, "--raw", "--latency-msec=10", "/dev/zero"});
    }
    // Gives up quietly after 100 rounds. pactl prints latencies in microseconds, and the number
    // starts 10 characters after the tab: 25000 (25 ms) counts as settled, 2000000 (2 s) does not.
    // With no sinks listed, the first round ends the wait.
    for (int i = 0; i < 100; ++i) {
        std::string out = Pactl({"list", "sinks"});
        bool settled = true;
        for (std::size_t at = out.find("\tLatency: "); at != std::string::npos; at = out.find("\tLatency: ", at + 1))
            settled = settled && std::strtol(out.c_str() + at + 10, nullptr, 10) < 100000;
        if (settled) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

PulseDaemon::~PulseDaemon() {
    for (const auto& [sink, keeper] : keepers_) Stop(keeper);
    // Waiting for the exit matters: the daemon must have stopped using the folder before it is
    // removed.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        WaitFor(pid_);
    }
    unsetenv("PULSE_SERVER");
    if (!folder_.empty()) {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

pid_t PulseDaemon::Spawn(const std::vector<std::string>& args, const std::string& stdoutFile) const {
    return Spawn(args, stdoutFile.empty() ? "/dev/null" : stdoutFile, folder_ + "/tools.log",
                 {"PULSE_SERVER=" + server_, "HOME=" + folder_ + "/home"}, {}, RigRealtimePriority());
}

pid_t PulseDaemon::Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err,
                         const std::vector<std::string>& setEnv, const std::vector<std::string>& unsetEnv,
                         int priority) {
    // args must hold at least the program's name, which is looked up in /usr/bin and not on PATH.
    orv::test::Program program;
    program.argv = args;
    program.path = "/usr/bin/" + args[0];
    program.setEnv = setEnv;
    program.unsetEnv = unsetEnv;
    program.outFile = out;
    // O_TRUNC drops what an earlier run left. O_APPEND puts each write at the current end of the
    // file, which matters where out and err name the same log, as they do for the daemon.
    program.outFlags = O_WRONLY | O_CREAT | O_TRUNC | O_APPEND;
    program.errFile = err;
    program.priority = priority;
    program.dieWithParent = true;
    return orv::test::SpawnProgram(program);
}

// Each call reuses the same pactl.out, so calls on one daemon must not overlap. The output is read
// only after pactl has ended and the file is complete.
std::string PulseDaemon::Pactl(const std::vector<std::string>& args, int* status) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = folder_ + "/pactl.out";
    pid_t pid = Spawn(argv, out);
    int rc = pid > 0 ? WaitFor(pid) : -1;
    if (status) *status = rc;
    return ReadFile(out);
}

pid_t PulseDaemon::StartRecording(const std::string& source, const std::string& file, unsigned rate) const {
    // Through standard output: parec writes a named file only when it ends
    // normally, and SIGINT loses it.
    return Spawn({"parec", "-d", source, "--raw", "--format=s16le", "--channels=1", "--rate=" + std::to_string(rate),
                  "--latency-msec=20"},
                 file);
}

pid_t PulseDaemon::StartPlaying(const std::string& sink, const std::string& file, unsigned rate) const {
    return Spawn({"pacat", "-d", sink, "--raw", "--format=s16le", "--channels=1", "--rate=" + std::to_string(rate),
                  "--latency-msec=20", file});
}

void PulseDaemon::Stop(pid_t process) const {
    // kill with 0 would signal the whole process group, and with -1 every process it may reach, so
    // the pid of a failed start must stop here.
    if (process <= 0) return;
    kill(process, SIGINT);
    WaitFor(process);
}

bool PulseDaemon::Play(const std::string& sink, const std::string& file, unsigned rate) const {
    pid_t pid = StartPlaying(sink, file, rate);
    return pid > 0 && WaitFor(pid) == 0;
}

// The amplitude is in sample units and must stay within 32767 to fit 16 bits. At 48000 frames a
// second, 1000 Hz repeats every 48 frames and first peaks at frame 12; half a second gives 24000
// frames.
bool PulseDaemon::WriteTone(const std::string& file, double hz, double amplitude, double seconds, unsigned rate) {
    std::ofstream out(file, std::ios::binary);
    const auto frames = static_cast<std::size_t>(seconds * rate);
    for (std::size_t i = 0; i < frames; ++i) {
        auto s = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
        out.write(reinterpret_cast<const char*>(&s), sizeof s);
    }
    return static_cast<bool>(out);
}

// The path goes to a shell between single quotes, so it must not contain one itself. Success needs
// both numbers and exit status 0; on false, hz and dbfs may already have been overwritten.
bool PulseDaemon::MeasureTone(const std::string& file, unsigned rate, double& hz, double& dbfs, double skipSeconds) {
    const char* python = std::getenv("ORV_PYTHON");
    std::string command = std::string(python ? python : "/usr/bin/python3") + " " ORV_TONE_CHECK " '" + file +
                          "' " + std::to_string(rate) + " " + std::to_string(skipSeconds);
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    int n = std::fscanf(p, "%lf %lf", &hz, &dbfs);
    return pclose(p) == 0 && n == 2;
}

}  // namespace orv::testing
