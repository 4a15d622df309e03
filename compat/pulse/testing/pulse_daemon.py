"""A PulseAudio daemon of a test's own, for tests written in Python: the same
daemon as PulseDaemon.cpp (a socket in a folder of its own, never the
machine's audio), started with the test's module lines, driven with pactl,
recorded with parec and stopped by its pid (stop or close).

    with PulseDaemon(folder, ["load-module module-null-sink sink_name=spk"]) as pulse:
        subprocess.Popen([...], env=pulse.environment())
        recorder = pulse.record("spk.monitor", path)
        ...
        pulse.end(recorder)
"""

import os
import re
import shutil
import signal
import subprocess
import time

# The programs it runs, found on PATH.
TOOLS = ("pulseaudio", "pactl", "parec", "pacat")
AVAILABLE = all(shutil.which(tool) for tool in TOOLS)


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
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--exit-idle-time=-1", "--disallow-exit", "--daemonize=no", "--use-pid-file=no",
             "--disable-shm=yes", "-F", config, "--log-target=stderr"],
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
        return subprocess.Popen(args, stdout=stdout, stderr=subprocess.DEVNULL,
                                env=dict(self.environment(), HOME=self.home))

    def spawn_helper(self, args, stdout=subprocess.DEVNULL):
        """A client that close() ends, should the test not end it itself."""
        process = self.spawn(args, stdout)
        self.helpers.append(process)
        return process

    def pactl(self, *args, check=True):
        return subprocess.run(["pactl"] + list(args), capture_output=True, text=True, timeout=20, check=check,
                              env=dict(self.environment(), HOME=self.home))

    def record(self, source, path, rate=48000):
        """Records signed 16-bit mono at `rate` through standard output (parec
        writes a named file only when it ends normally)."""
        out = open(path, "wb")
        try:
            return self.spawn_helper(["parec", "-d", source, "--raw", "--format=s16le", "--channels=1",
                               "--rate=%d" % rate, "--latency-msec=20"], stdout=out)
        finally:
            out.close()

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
