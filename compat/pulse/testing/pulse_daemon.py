"""A PulseAudio daemon of a test's own, for tests written in Python: the same
daemon as PulseDaemon.cpp (a socket in a folder of its own, never the
machine's audio), started with the test's module lines, driven with pactl,
recorded with parec and stopped by its pid (stop or close). Every program
it starts ends with the test's process (start_program, run_program).

    with PulseDaemon(folder, ["load-module module-null-sink sink_name=spk"]) as pulse:
        start_program([...], env=pulse.environment())
        recorder = pulse.record("spk.monitor", path)
        ...
        pulse.end(recorder)
"""

import concurrent.futures
import ctypes
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time

# The programs it runs, found on PATH.
TOOLS = ("pulseaudio", "pactl", "parec", "pacat")
AVAILABLE = all(shutil.which(tool) for tool in TOOLS)

# The rig's own real-time priority (SCHED_FIFO): its daemon, recorders,
# players and feeders keep real time beside other work, below the engine's
# audio threads (10). Where the system refuses it (root without
# CAP_SYS_NICE, as in a container; a user with RLIMIT_RTPRIO 0) the rig runs
# its programs at normal priority and says so once. The C++ rig has the same
# probe (RigRealtime.h).
RIG_PRIORITY = 5

_probe_lock = threading.Lock()
_probed = None

# A rig's programs end with its process, however it dies (a test that CTest
# stops on its time-out is killed): the kernel sends them SIGKILL then (the
# C++ rig's SpawnProgram asks for SIGTERM). Nobody is left to read what they
# would finish, and none can ignore SIGKILL.
_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)
# The kernel sends it when the thread that started the program ends, not
# the process: a thread other than the main one has its programs started
# by this one, which lasts as long as the process.
_starter = concurrent.futures.ThreadPoolExecutor(1, "rig-starter")


def _dies_with(rig):
    """What the program's process does before exec: asks for SIGKILL at
    its parent's death, or ends at once where the rig (pid) died already."""
    def set_up():
        _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        if os.getppid() != rig:
            os._exit(127)
    return set_up


def start_program(argv, **options):
    """subprocess.Popen(argv, **options) for a program that ends with the
    rig's process."""
    options["preexec_fn"] = _dies_with(os.getpid())
    if threading.current_thread() is threading.main_thread():
        return subprocess.Popen(argv, **options)
    return _starter.submit(subprocess.Popen, argv, **options).result()


def run_program(argv, **options):
    """subprocess.run(argv, **options) for a program that ends with the
    rig's process (from any thread: the caller's waits for the program)."""
    return subprocess.run(argv, preexec_fn=_dies_with(os.getpid()), **options)


def _probe_realtime():
    """Starts `chrt -f P true` as the rig would start its programs: the
    priority it took, 0 with a line on standard error when refused."""
    chrt = shutil.which("chrt")
    soft = resource.getrlimit(resource.RLIMIT_RTPRIO)[0]
    if not chrt:
        reason = "no chrt on PATH"
    else:
        # Privileged, any priority; else up to RLIMIT_RTPRIO, which may be below ours.
        tries = [RIG_PRIORITY] + ([soft] if soft != resource.RLIM_INFINITY and 0 < soft < RIG_PRIORITY else [])
        for priority in tries:
            run = run_program([chrt, "-f", str(priority), "true"], capture_output=True, text=True)
            if run.returncode == 0:
                return priority
            if priority == RIG_PRIORITY:
                reason = (run.stderr.strip().splitlines() or ["chrt ended with %d" % run.returncode])[-1]
    limit = "unlimited" if soft == resource.RLIM_INFINITY else str(soft)
    print("rig: real-time priority refused (%s; RLIMIT_RTPRIO %s), programs run at normal priority"
          % (reason, limit), file=sys.stderr, flush=True)
    return 0


def realtime_priority():
    """The SCHED_FIFO priority the rig's processes take here, 0 for none;
    asked of the system once in the process."""
    global _probed
    with _probe_lock:
        if _probed is None:
            _probed = _probe_realtime()
        return _probed


def keep_realtime(pid):
    """Gives every thread of process pid that runs at normal priority the
    rig's real-time priority, where granted. PulseAudio puts its main thread
    back to normal priority as it starts, whatever it was started with, and
    that thread carries every client's audio (no shared memory here): held
    back by other work, it starves the sinks."""
    priority = realtime_priority()
    if not priority:
        return
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return
    for tid in tids:
        try:
            if os.sched_getscheduler(int(tid)) == os.SCHED_OTHER:
                os.sched_setscheduler(int(tid), os.SCHED_FIFO, os.sched_param(priority))
        except OSError:
            continue  # ended meanwhile


def realtime_command(argv):
    """argv started under chrt at the rig's priority where granted, so that
    all its threads run real time from the start; argv as it is where not."""
    priority = realtime_priority()
    return [shutil.which("chrt"), "-f", str(priority)] + list(argv) if priority else list(argv)


class PulseDaemon:
    def __init__(self, folder, script):
        self.folder = os.path.join(folder, "pulse")
        self.runtime = os.path.join(self.folder, "runtime")
        self.home = os.path.join(self.folder, "home")
        os.makedirs(self.runtime, mode=0o700)
        os.makedirs(self.home)
        self.server = "unix:" + os.path.join(self.runtime, "native")
        self.helpers = []
        self.process = None
        self.script = script

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.close()

    def start(self):
        config = os.path.join(self.folder, "default.pa")
        with open(config, "w") as f:
            f.write("load-module module-native-protocol-unix auth-anonymous=1\n")
            f.write("".join(line + "\n" for line in self.script))
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.runtime, PULSE_RUNTIME_PATH=self.runtime)
        for name in ("PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        log = open(os.path.join(self.folder, "daemon.log"), "wb")
        self.process = start_program(realtime_command(
            ["pulseaudio", "-n", "--exit-idle-time=-1", "--disallow-exit", "--daemonize=no", "--use-pid-file=no",
             "--disable-shm=yes", "-F", config, "--log-target=stderr"]),
            stdout=log, stderr=log, env=env)
        log.close()
        for _ in range(100):
            if self.process.poll() is not None:
                raise RuntimeError("pulseaudio ended: " + self.log())
            if self.pactl("info", check=False).returncode == 0:
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("pulseaudio did not answer: " + self.log())
        keep_realtime(self.process.pid)
        self.keep_sinks_running()

    def keep_sinks_running(self):
        # A null sink without a stream renders ahead by about two seconds; a
        # silent low-latency stream into each keeps it at a short latency.
        for line in self.pactl("list", "short", "sinks").stdout.splitlines():
            name = line.split("\t")[1]
            self.helpers.append(self.spawn(["pacat", "-d", name, "--raw", "--latency-msec=10", "/dev/zero"]))
        for _ in range(100):
            latencies = re.findall(r"\tLatency: (\d+)", self.pactl("list", "sinks").stdout)
            if all(int(value) < 100000 for value in latencies):
                return
            time.sleep(0.05)

    def environment(self, base=None):
        """The environment of a client of this daemon."""
        return dict(base if base is not None else os.environ, PULSE_SERVER=self.server)

    def spawn(self, args, stdout=subprocess.DEVNULL):
        """A client of the daemon (parec, pacat), real time where allowed."""
        return start_program(realtime_command(args), stdout=stdout, stderr=subprocess.DEVNULL,
                             env=dict(self.environment(), HOME=self.home))

    def spawn_helper(self, args, stdout=subprocess.DEVNULL):
        """A client that close() ends, should the test not end it itself."""
        process = self.spawn(args, stdout)
        self.helpers.append(process)
        return process

    def pactl(self, *args, check=True):
        return run_program(["pactl"] + list(args), capture_output=True, text=True, timeout=20, check=check,
                           env=dict(self.environment(), HOME=self.home))

    def record(self, source, path, rate=48000):
        """Records signed 16-bit mono at `rate` through standard output (parec
        writes a named file only when it ends normally). Returns when the
        first samples came (or after 10 s), with the monotonic time of its
        first sample as the process's `started`: what it wrote against the
        time it ran tells what it lost (recorded_seconds)."""
        out = open(path, "wb")
        try:
            process = self.spawn_helper(["parec", "-d", source, "--raw", "--format=s16le", "--channels=1",
                                         "--rate=%d" % rate, "--latency-msec=20"], stdout=out)
        finally:
            out.close()
        process.rate = rate
        process.path = path
        process.started = time.monotonic()
        deadline = process.started + 10
        while time.monotonic() < deadline and process.poll() is None:
            size = os.path.getsize(path)
            if size:
                process.started = time.monotonic() - size / 2 / rate
                break
            time.sleep(0.002)
        return process

    @staticmethod
    def recorder_lost(process, ended):
        """Seconds a recorder that ran until `ended` (monotonic) lost: the
        time since its first sample less what it wrote."""
        written = os.path.getsize(process.path) / 2 / process.rate if os.path.exists(process.path) else 0.0
        return max(0.0, ended - process.started - written)

    def play(self, sink, path, rate=48000):
        """Plays signed 16-bit mono raw samples into `sink`."""
        return self.spawn_helper(["pacat", "-d", sink, "--raw", "--format=s16le", "--channels=1", "--rate=%d" % rate,
                           "--latency-msec=20", path])

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def log(self):
        with open(os.path.join(self.folder, "daemon.log"), errors="replace") as f:
            return f.read()[-2000:]

    def stop(self):
        self.close()

    def close(self):
        for helper in self.helpers:
            self.end(helper)
        self.helpers = []
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
