#!/usr/bin/env python3
"""Calls between two test hosts (tools/jovira_host) through libjovira's C API.

One host sends a picture file and a 1 kHz tone (fed through its "external"
microphone), the other receives them, dumps what it renders and plays the
sound on its audio device, whose speaker is a null sink of a PulseAudio daemon
of the call's own, recorded with parec. A call runs in one of
four modes:
  udp        plain UDP: the hosts address each other
  tunnel-udp the encrypted tunnel over UDP, through tools/tunnel_relay.py
  tunnel-tcp the tunnel over TCP, through the relay
  proxy      the tunnel over TCP through tinyproxy to the relay
Every service listens on loopback, in a folder of its own, and is stopped by
its pid. The judges: PSNR of every rendered picture against the source picture
it shows (FFmpeg's psnr filter), the render rate, the tone's frequency (FFT)
and the share of its duration missing, and the receiver's packet-loss counts
against the packets the relay dropped on purpose.

As a program it runs the whole matrix (modes x VP8/H.264 x 352x288/640x480 x
Opus/Speex), or the cases named by --mode/--video/--size/--audio, and prints
one line of figures per call:
  call_driver.py [--mode M] [--video vp8|h264] [--size WxH] [--audio opus|speex]
                 [--backend 1|0] [--drop N] [--keep DIR]
Environment: JOVIRA_HOST, JOVIRA_LIBRARY (the host's default library when unset),
and for recorded calls IVC_SAMPLE and REWINDER.
"""

import argparse
import fcntl
import itertools
import json
import math
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave

import numpy

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "compat", "pulse", "testing"))
from pulse_daemon import AVAILABLE as PULSE, PulseDaemon, realtime_command  # noqa: E402
# Every program the rig starts ends with its process.
from pulse_daemon import run_program, start_program  # noqa: E402
RELAY = os.path.join(ROOT, "tools", "tunnel_relay.py")
HOST = os.environ.get("JOVIRA_HOST", "")
REWINDER = os.environ.get("REWINDER", "")
LIBRARY = os.environ.get("JOVIRA_LIBRARY", "")
# A sanitizer build runs the engine several times slower: its calls are
# judged on what arrives, not on the rate the processors allow.
INSTRUMENTED = bool(os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"))
FFMPEG = shutil.which("ffmpeg")
TINYPROXY = shutil.which("tinyproxy")
# What a test may need, by the name a missing one is reported under
# (scripts/setup installs them all).
TOOLS = {
    "jovira_host (JOVIRA_HOST)": bool(HOST),
    "ffmpeg": bool(FFMPEG),
    "PulseAudio (pulseaudio, pactl, parec, pacat)": PULSE,
    "tinyproxy": bool(TINYPROXY),
    "Rewinder (REWINDER)": bool(REWINDER),
    "ivc_sample (IVC_SAMPLE)": bool(os.environ.get("IVC_SAMPLE")),
}
# The library's most detailed log but one (6 traces every packet): what a
# failed case's printouts keep.
LOG_LEVEL = 5
# A feeder of a host that started a step this late did not keep real time
# (ms): the case's media did not flow as a call's would, whatever the engine did.
FEED_LATE_MS = 100
# The speaker's recorder (parec) that wrote this much less than the time
# since its first sample (s) lost sound of its own (its last fragment, some
# 20 ms, is never written): gaps that much could explain are not the engine's.
RECORDER_LOST_S = 0.06
# The share of the tone that may be missing beyond what the receiver's
# playout counted as skipped: the edges of the tone's blocks.
TONE_MISSING = 0.02
# The most of the tone (a share) that the playout's counted skips excuse: a
# stall's standing excess is skipped by design, a playout that throws the
# sound away is not excused by counting it.
PLAYOUT_SKIP_EXCUSED = 0.10


def missing_tools(names):
    """The tools among names (keys of TOOLS or programs on PATH) not found."""
    return [n for n in names if not (TOOLS[n] if n in TOOLS else shutil.which(n))]

MODES = ("udp", "tunnel-udp", "tunnel-tcp", "proxy")
VIDEO_CODECS = {"vp8": 6, "h264": 4}
AUDIO_CODECS = {"opus": 5, "opus-fec": 6, "speex": 2}
FRAME_MS = {"opus": 80, "opus-fec": 20, "speex": 80}
SIZES = ("352x288", "640x480")
FPS = 20
TONE_HZ = 1000
# The tunnel's crypto context: key id 1, a 32-byte master key, a 14-byte salt.
KEY = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
SALT = "a0a1a2a3a4a5a6a7a8a9aaabacad"
# Conference ports as the recordings lay them out: channel c on base + 10 c
# (video), + 2 (audio).
BASE_PORT = 60000
# The hosts' audio server: the receiver plays on the null sink "speaker"
# (the default), whose monitor the driver records; Mic_A gives each
# microphone list a known form, so "external", the last entry, is entry 2 of
# the miniaudio list ("default - Mic_A", "Mic_A") and 1 of the other's.
AUDIO_DAEMON = [
    "load-module module-null-sink sink_name=speaker sink_properties=device.description=Speaker",
    "load-module module-null-sink sink_name=feeder sink_properties=device.description=Feeder",
    "load-module module-remap-source source_name=mic_a master=feeder.monitor channels=1 "
    "source_properties=device.description=Mic_A",
    "set-default-sink speaker",
    "set-default-source mic_a",
]
EXTERNAL_MIC = {1: 2, 0: 1}


def channel_port(base, channel):
    return base + 10 * channel


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The bases this process holds: a lock on a file named after each, in a
# folder every test of the machine shares, kept until the process ends.
_RESERVED_BASES = []


def _reserve_base(base):
    """True when this process now holds `base` against the other tests of
    the machine (whoever runs them: the folder is open to all, as /tmp)."""
    folder = os.path.join(tempfile.gettempdir(), "orv-test-ports")
    try:
        os.mkdir(folder)
        os.chmod(folder, 0o1777)
    except FileExistsError:
        pass
    try:
        fd = os.open(os.path.join(folder, str(base)), os.O_RDONLY | os.O_CREAT, 0o644)
    except OSError:
        return False  # another user's file it cannot open: taken
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return False
    _RESERVED_BASES.append(fd)
    return True


def free_base():
    """A base port whose channel 1 and 2 ports (and +1 to +3) were free a
    moment ago, reserved for this process. Tests run side by side: two that
    probed at once could pick the same base, and as the hosts' receivers bind
    their ports for reuse, both bind: the last one then got both calls'
    pictures, the other none."""
    while True:
        base = free_port(socket.SOCK_DGRAM) // 10 * 10
        if base + 40 > 65535 or base < 1024:
            continue
        if not _reserve_base(base):
            continue
        socks = []
        try:
            for c in (1, 2):
                for k in range(4):
                    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    socks.append(s)
                    s.bind(("127.0.0.1", channel_port(base, c) + k))
            return base
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()


# ------------------------------------------------------------------ sources

def make_sources(folder, size, seconds):
    """A Y4M of FFmpeg's test pattern at FPS and a 48 kHz mono WAV of the tone."""
    video = os.path.join(folder, "source_%s.y4m" % size)
    if not os.path.exists(video):
        run_program([FFMPEG, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=%s:rate=%d" % (size, FPS),
                     "-frames:v", str(int(seconds * FPS)), "-pix_fmt", "yuv420p", video], check=True)
    tone = os.path.join(folder, "tone.wav")
    if not os.path.exists(tone):
        rate = 48000
        t = numpy.arange(int(seconds * rate)) / rate
        samples = (TONE_AMPLITUDE * numpy.sin(2 * math.pi * TONE_HZ * t)).astype("<i2")
        with wave.open(tone, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(samples.tobytes())
    return video, tone


def read_y4m(path):
    """The 4:2:0 pictures of a Y4M file as arrays of bytes, with the size."""
    with open(path, "rb") as f:
        data = f.read()
    header_end = data.index(b"\n")
    fields = data[:header_end].split()
    width = int([x for x in fields if x.startswith(b"W")][0][1:])
    height = int([x for x in fields if x.startswith(b"H")][0][1:])
    size = width * height + 2 * ((width + 1) // 2) * ((height + 1) // 2)
    frames = []
    pos = header_end + 1
    while pos < len(data):
        pos = data.index(b"\n", pos) + 1  # "FRAME" line
        frames.append(numpy.frombuffer(data, dtype=numpy.uint8, count=size, offset=pos))
        pos += size
    return width, height, frames


def write_y4m(path, width, height, frames):
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n" % (width, height, FPS))
        for frame in frames:
            f.write(b"FRAME\n")
            f.write(frame.tobytes())


# ----------------------------------------------------------------- services

class Service:
    """A child process of the rig stopped by its pid, real time where allowed
    (it carries the call's packets)."""

    def __init__(self, argv, folder, name, stdin=False):
        self.log = open(os.path.join(folder, name + ".out"), "w")
        self.process = start_program(realtime_command(argv), cwd=folder, stdout=subprocess.PIPE if stdin else self.log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.PIPE if stdin else None,
                                     text=True)

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, 15)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, 9)
                self.process.wait()
        self.log.close()


class Relay(Service):
    """tools/tunnel_relay.py: UDP and TCP ports, drops on purpose on command."""

    def __init__(self, folder, probe_answer=True, udp=True, tcp=True):
        argv = [sys.executable, RELAY, "--log", os.path.join(folder, "relay.jsonl"),
                "--key", "1:%s:%s" % (KEY, SALT)]
        argv += ["--udp"] if udp else []
        argv += ["--tcp"] if tcp else []
        argv += [] if probe_answer else ["--no-probe-answer"]
        self.folder = folder
        super().__init__(argv, folder, "relay", stdin=True)
        self.udp = self.tcp = None
        for line in self.process.stdout:
            if line.startswith("UDP "):
                self.udp = int(line.split()[1])
            elif line.startswith("TCP "):
                self.tcp = int(line.split()[1])
            elif line.strip() == "READY":
                break
        if not (self.udp or self.tcp):
            raise RuntimeError("the relay did not start")

    def ask(self, command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def stop(self):
        if self.process.poll() is None:
            # Its counts per port stay with the case's files.
            try:
                with open(os.path.join(self.folder, "relay_stats.json"), "w") as f:
                    json.dump(self.ask({"cmd": "stats"}), f, indent=1)
            except (OSError, ValueError):
                pass
            try:
                self.process.stdin.write('{"cmd": "quit"}\n')
                self.process.stdin.flush()
                self.process.wait(3)
            except (OSError, subprocess.TimeoutExpired):
                pass
        super().stop()
        for pipe in (self.process.stdin, self.process.stdout):
            try:
                pipe.close()
            except OSError:
                pass


class Tinyproxy(Service):
    def __init__(self, folder, auth=None):
        """auth: (user, password) that every client must give (Basic)."""
        self.port = free_port()
        conf = os.path.join(folder, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 30\nLogFile \"%s\"\nLogLevel Connect\nMaxClients 20\n"
                    % (self.port, os.path.join(folder, "tinyproxy.log")))
            if auth:
                f.write("BasicAuth %s %s\n" % auth)
        super().__init__([TINYPROXY, "-d", "-c", conf], folder, "tinyproxy")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("tinyproxy did not start")


# -------------------------------------------------------------------- hosts

class HostRun:
    """One jovira_host running a script; its printout kept as (time, text)."""

    def __init__(self, folder, name, script, interactive=False, env=None, options=()):
        """With interactive, the script comes through standard input: the
        lines given now, and those of later say() calls. The host runs in
        env (this process's environment by default) without DISPLAY unless
        env names it: the library's screen capture is then the host-fed one.
        options go to jovira_host before the script."""
        self.folder = os.path.join(folder, name)
        os.makedirs(self.folder, exist_ok=True)
        path = os.path.join(self.folder, "script.txt")
        # Who reads the printout of a failed case finds the library's log
        # beside the commands.
        # (After a first "threads": the count of the host's threads before
        # the library started any.)
        script = list(script)
        at = 1 if script[:1] == ["threads"] else 0
        script[at:at] = ["set jv_log_level=level %d" % LOG_LEVEL]
        self.code = None
        with open(path, "w") as f:
            f.write("\n".join(script) + "\n")
        argv = [HOST, "--dump", self.folder] + list(options) + ["-" if interactive else path]
        if LIBRARY:
            argv[1:1] = ["--library", LIBRARY]
        environment = dict(os.environ if env is None else env)
        if env is None:
            environment.pop("DISPLAY", None)
        self.process = start_program(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     stdin=subprocess.PIPE if interactive else subprocess.DEVNULL,
                                     env=environment)
        if interactive:
            self.say(script)
        self.lines = []
        self.seen = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.err = ""

    def _read(self):
        for line in self.process.stdout:
            stamp, _, text = line.rstrip("\n").partition(" ")
            try:
                when = float(stamp)
            except ValueError:
                # A line the library itself wrote to standard output.
                when, text = (self.lines[-1][0] if self.lines else 0.0), line.rstrip("\n")
            with self.seen:
                self.lines.append((when, text))
                self.seen.notify_all()

    def say(self, lines):
        """More script lines (interactive hosts); the last line "quit" ends it."""
        with open(os.path.join(self.folder, "script.txt"), "a") as f:
            f.write("\n".join(lines) + "\n")
        try:
            self.process.stdin.write("\n".join(lines) + "\n")
            self.process.stdin.flush()
        except OSError:
            pass

    def wait_for(self, prefix, timeout):
        deadline = time.monotonic() + timeout
        with self.seen:
            while not any(t.startswith(prefix) for _, t in self.lines):
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    return False
                self.seen.wait(min(left, 0.1))
        return True

    def finish(self, timeout):
        if self.code is not None:
            return self.code
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            os.kill(self.process.pid, 9)
            self.process.wait()
            self.lines.append((time.monotonic(), "(killed: still running %d s after its script's end was due)"
                               % timeout))
        self.err = self.process.stderr.read()
        self.reader.join(5)
        for pipe in (self.process.stdin, self.process.stdout, self.process.stderr):
            if pipe and not pipe.closed:
                pipe.close()
        with open(os.path.join(self.folder, "printout.txt"), "w") as f:
            f.writelines("%.6f %s\n" % line for line in self.lines)
            f.write("# standard error:\n" + self.err)
        self.code = self.process.returncode
        return self.code

    def texts(self):
        return [t for _, t in self.lines]

    def answer(self, key):
        """The answer of a "get KEY" line."""
        for _, t in self.lines:
            m = re.match(r'get (-?\d+) "%s" "(.*)"$' % re.escape(key), t)
            if m:
                return m.group(2) if m.group(1) == "0" else None
        return None

    def errors(self):
        return [t for t in self.texts() if t.startswith("OnError")]

    def faults(self, answers=(), errors=()):
        """What went wrong on this host that no test asked for: a non-zero
        exit, a command answered with a non-zero code (unless its text
        matches one of the regular expressions `answers`), an error callback
        (unless it matches one of `errors`), and a feeder that fell behind."""
        found = []
        name = os.path.basename(self.folder)
        if self.code:
            found.append("%s ended with %s: %s" % (name, self.code, " | ".join(self.texts()[-3:])))
        for text in self.texts():
            m = re.match(r'(set|get) (-?\d+) ', text)
            if m and m.group(2) != "0" and not any(re.search(a, text) for a in answers):
                found.append("%s: %s" % (name, text))
            if text.startswith("OnError") and not any(re.search(e, text) for e in errors):
                found.append("%s: %s" % (name, text))
        return found

    def feed_late_ms(self):
        """How late its feeders' steps came at most, by feed ("video",
        "share", "audio"), from their end lines."""
        late = {}
        for text in self.texts():
            m = re.match(r"(video|share|audio) end \w+=\d+ late_ms=(\d+)", text)
            if m:
                late[m.group(1)] = max(late.get(m.group(1), 0), int(m.group(2)))
        return late

    def playout(self):
        """What the receivers' playouts counted when they stopped, added up:
        {"skipped_ms", "full_ms", "underruns"}; None when no receiver said."""
        found = None
        for text in self.texts():
            m = re.search(r"JoviraAudioReceiver\[\d+\] playout skipped_ms=(\d+) full_ms=(\d+) underruns=(\d+)", text)
            if m:
                found = found or {"skipped_ms": 0, "full_ms": 0, "underruns": 0}
                for key, value in zip(("skipped_ms", "full_ms", "underruns"), m.groups()):
                    found[key] += int(value)
        return found

    def microphone_dropped_ms(self):
        """What the sender's microphone input dropped while its audio sender
        was behind, as it said when the senders stopped; None unsaid."""
        for text in reversed(self.texts()):
            m = re.search(r"Audio sender microphone dropped_ms=(\d+)", text)
            if m:
                return int(m.group(1))
        return None

    def fed(self, what):
        """The pictures or blocks a feeder gave the library (its end line)."""
        for text in self.texts():
            m = re.match(r"%s end \w+=(\d+)" % what, text)
            if m:
                return int(m.group(1))
        return None


def end_hosts(hosts):
    """Ends the hosts still running (a failed check leaves them) and keeps
    every host's printout."""
    for host in hosts:
        if host.process.poll() is None:
            host.say(["quit"])
        host.finish(10)


class Ticker:
    """A thread of the rig at normal priority, as the library's own media
    threads run without real time, that wakes every period_ms and counts the
    wake-ups the machine held up more than late_ms: the rig's own witness of
    how far a thread of that kind fell behind meanwhile."""

    def __init__(self, period_ms, late_ms):
        self.period, self.late_ms = period_ms / 1000.0, late_ms
        self.ticks = self.late = self.most_late_ms = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        due = time.monotonic() + self.period
        while not self.stopped.wait(max(0.0, due - time.monotonic())):
            now = time.monotonic()
            late_ms = 1000 * (now - due)
            self.ticks += 1
            self.late += late_ms > self.late_ms
            self.most_late_ms = max(self.most_late_ms, int(late_ms))
            # A hold-up longer than a period starts the cadence again, as
            # the library's paced threads do: one hold-up, one late tick.
            due = now + self.period if late_ms > 1000 * self.period else due + self.period

    def stop(self):
        """Its counts: {"ticks", "late", "most_late_ms"}."""
        self.stopped.set()
        self.thread.join()
        return {"ticks": self.ticks, "late": self.late, "most_late_ms": self.most_late_ms}


class CpuWaits:
    """What the kernel counted of each thread of some processes waiting for
    a CPU while runnable (/proc/PID/task/TID/schedstat), from a first look
    to a second: a sound path that missed its deadlines names whom the
    machine held back then, whatever the load. Threads that ended between
    the looks are not counted."""

    def __init__(self, named_pids):
        self.named_pids = named_pids
        self.first = {name: self._look(pid) for name, pid in named_pids.items()}

    @staticmethod
    def _look(pid):
        waits = {}
        try:
            tids = os.listdir("/proc/%d/task" % pid)
        except OSError:
            return waits
        for tid in tids:
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                    waited = int(f.read().split()[1])
                with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                    waits[tid] = (f.read().strip(), waited)
            except (OSError, IndexError, ValueError):
                continue
        return waits

    def longest(self):
        """{name: (thread, ms)}: each process's thread that waited longest
        since the first look."""
        found = {}
        for name, pid in self.named_pids.items():
            before = self.first[name]
            most = ("", 0.0)
            for tid, (thread, waited) in self._look(pid).items():
                ms = (waited - before.get(tid, (thread, 0))[1]) / 1e6
                most = max(most, (thread, ms), key=lambda t: t[1])
            found[name] = (most[0], round(most[1], 1))
        return found


def cpu_waits_text(longest):
    """CpuWaits.longest() as a clause of a failure's message."""
    return "threads kept waiting for a CPU longest: " + ", ".join(
        "%s's %s %.0f ms" % (name, thread or "-", ms) for name, (thread, ms) in sorted(longest.items()))


def behind(hosts):
    """The feeders among hosts that fell behind real time, as a text; empty
    when they all kept it."""
    late = ["%s's %s feeder %d ms late" % (os.path.basename(h.folder), feed, ms)
            for h in hosts for feed, ms in sorted(h.feed_late_ms().items()) if ms > FEED_LATE_MS]
    return "; ".join(late)


class HostsTestCase(unittest.TestCase):
    """A test of hosts and services in a folder of its own. A test that
    fails keeps its folder (the hosts' printouts with the library's log, the
    services' logs and counts) and prints where it is; one that passes checks
    that no host ended badly, had a command refused or got an error it did
    not expect (ANSWERS and ERRORS: regular expressions of those expected).
    A tool in TOOLS that is missing fails the test with its name.
    KEEP_CALL_TESTS=1 in the environment keeps every test's folder."""
    PREFIX = "hosts-"
    TOOLS = ("jovira_host (JOVIRA_HOST)",)
    ANSWERS = ()
    ERRORS = ()

    def setUp(self):
        self.require(*self.TOOLS)
        self.folder = tempfile.mkdtemp(prefix=self.PREFIX)
        self.hosts = []
        self.services = []

    def failed(self):
        """Whether this test (or one of its subtests) has failed so far."""
        result = getattr(self._outcome, "result", None)
        found = (result.failures + result.errors) if result else []
        return any(test is self or getattr(test, "test_case", None) is self for test, _ in found)

    def require(self, *tools):
        missing = missing_tools(tools)
        if missing:
            self.fail("missing: %s (scripts/setup installs it)" % ", ".join(missing))

    def host(self, name, script, **options):
        run = HostRun(self.folder, name, script, **options)
        self.hosts.append(run)
        return run

    def tearDown(self):
        end_hosts(self.hosts)
        for service in reversed(self.services):
            service.stop()
        passed = not self.failed()
        faults = [f for h in self.hosts for f in h.faults(self.ANSWERS, self.ERRORS)] if passed else []
        if not passed or faults or os.environ.get("KEEP_CALL_TESTS"):
            print("\n%s: kept %s" % (self.id(), self.folder), flush=True)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)
        self.assertEqual(faults, [], "the hosts in %s" % self.folder)


def tunnel_properties(mode, relay, proxy):
    crypto = "?t_crypto_type=8?t_crypto_context=1 %s %s 0" % (KEY, SALT)
    if mode == "tunnel-udp":
        return "enable_tunnel=1?t_connection_mode=udp?t_dest_addr=127.0.0.1?t_dest_port=%d" % relay.udp + crypto
    tcp = "enable_tunnel=1?t_local_address=127.0.0.1?t_tcp_server_addr=127.0.0.1?t_tcp_server_port=%d" % relay.tcp
    if mode == "tunnel-tcp":
        return tcp + "?t_connection_mode=tcp" + crypto
    return tcp + "?t_connection_mode=proxy?t_tcp_proxy_addr=127.0.0.1?t_tcp_proxy_port=%d" % proxy.port + crypto


class Case:
    def __init__(self, mode, video="vp8", size="352x288", audio="opus", drop=0, seconds=4.0, record=False,
                 messages=(0, 1, 2), backend=1, conference_base=False):
        self.mode, self.video, self.size, self.audio = mode, video, size, audio
        self.backend = backend  # "jv_audio_backend" of both hosts
        self.drop, self.seconds, self.record = drop, seconds, record
        self.messages = messages
        # The hosts get a free base port as the server's configuration gives
        # it ("conference_base_port", the recorded messages alike) and leave
        # the channel ports at their defaults, instead of setting each port.
        self.conference_base = conference_base

    def name(self):
        return "%s %s %s %s%s%s%s" % (self.mode, self.video, self.size, self.audio,
                                     " drop=%d" % self.drop if self.drop else "", " recorded" if self.record else "",
                                     " audio backend %d" % self.backend) + (
            " on the conference base port" if self.conference_base else "")


class Call:
    """Runs one case in its own folder and judges the dumps."""

    def __init__(self, case, folder):
        self.case = case
        self.folder = folder
        self.services = []
        self.figures = {}
        self.faults = []
        self.recording = os.path.join(folder, "call.ivc")
        self.base = BASE_PORT
        self.heard = os.path.join(folder, "heard.raw")
        self.pulse = None
        self.behind = ""
        self.recorder_lost = None  # seconds the speaker's recorder lost
        self.cpu_waits = None  # CpuWaits.longest() over the sender's run

    def fault(self, text):
        self.faults.append(text)

    def run(self):
        case = self.case
        video_file, tone_file = make_sources(os.path.dirname(self.folder), case.size, case.seconds)
        relay = proxy = None
        try:
            if case.mode != "udp":
                relay = Relay(self.folder)
                self.services.append(relay)
            if case.mode == "proxy":
                proxy = Tinyproxy(self.folder)
                self.services.append(proxy)
            self.pulse = PulseDaemon(self.folder, AUDIO_DAEMON)
            self.services.append(self.pulse)
            self.pulse.start()
            listener = self.pulse.record("speaker.monitor", self.heard)
            self.base = BASE_PORT if case.record and not case.conference_base else free_base()
            width, height = case.size.split("x")
            ports = ("conference_base_port=%d" % self.base if case.conference_base else
                     "r_local_port=1 %d?r_local_port=2 %d" % (channel_port(self.base, 1), channel_port(self.base, 2)))
            common = ("audio_codec_idx=%d?video_codec_idx=%d?video_bitrate=%d?conference_channels=2"
                      "?r_image_width=%s?r_image_height=%s?r_image_fourcc=4?r_image_fps=%d"
                      "?r_local_address=127.0.0.1?s_dest_address=127.0.0.1?%s?jv_audio_backend=%d") % (
                AUDIO_CODECS[case.audio], VIDEO_CODECS[case.video], 1500 if width == "352" else 3000,
                width, height, FPS, ports, case.backend)
            if relay:
                common += "?" + tunnel_properties(case.mode, relay, proxy)
            self.receiver = self.start_receiver(common)
            self.sender = self.start_sender(common, video_file, tone_file)
            # (The sender has ended by the second look; its feeders say
            # themselves how late they were.)
            waits = CpuWaits({"receiver": self.receiver.process.pid, "rig's sound server": self.pulse.process.pid})
            self.sender.finish(case.seconds + 30)
            self.figures["cpu waits"] = self.cpu_waits = waits.longest()
            self.end_receiver()
            self.receiver.finish(30)
            self.recorder_lost = self.pulse.recorder_lost(listener, time.monotonic())
            self.pulse.end(listener)
            if relay:
                self.figures["relay"] = relay.ask({"cmd": "stats"}).get("stats")
        finally:
            for s in reversed(self.services):
                s.stop()
        self.judge(video_file)
        if case.record:
            self.judge_recording(video_file)
        return self

    def start_receiver(self, common):
        case = self.case
        script = ["set " + common,
                  "get jv_speaker_counter",
                  "set jv_start_audio_render=1",
                  "set jv_start_receiver=1 1",
                  "set jv_receiver_clear_window=1 0"]
        if case.record:
            script += ["set jv_session_writter_filename=" + self.recording,
                       "set jv_start_session_writter=1"]
            script += ["save 1 @" + path for path in conference_messages(self.folder, self.case.messages, self.base)]
        if case.mode == "tunnel-udp":
            # The relay learns this client from what it sends.
            script += ["external 7000 68656c6c6f"]
        # The rest of its script comes when the sender has ended.
        return HostRun(self.folder, "receiver", script, interactive=True, env=self.pulse.environment())

    def end_receiver(self):
        lines = ["wait 600",
                 "get jv_receiver_video_packet_lost=1",
                 "get jv_receiver_audio_packet_lost=1"]
        if self.case.record:
            lines += ["set jv_start_session_writter=0"]
        # The receivers stopped before quitting say what their playout
        # skipped (the library's log, delivered while it runs).
        lines += ["set jv_start_receiver=1 0", "wait 300"]
        lines += ["threads", "set jv_quit=1", "threads", "quit"]
        self.receiver.say(lines)
        self.receiver.process.stdin.close()

    def start_sender(self, common, video_file, tone_file):
        case = self.case
        if not self.receiver.wait_for('set 0 "jv_receiver_clear_window', 20):
            self.fault("the receiver did not start: " + " | ".join(self.receiver.texts()[-5:]))
        if case.mode != "udp":
            time.sleep(0.3)
        sender = HostRun(self.folder, "sender", [
            "set " + common,
            "get jv_mic_counter",
            "set mic_idx=%d" % EXTERNAL_MIC[case.backend],
            "set jv_start_audio_capture=1",
            "set jv_enable_sender=1 1",
            "wait 500",
            "video %s" % video_file,
            "audio %s" % tone_file,
            "expect %d video end" % int((case.seconds + 10) * 1000),
            "wait 300",
            # The senders stopped say what the microphone dropped while they
            # were behind (the library's log, delivered while it runs).
            "set jv_enable_sender=0 0",
            "wait 300",
            "set jv_quit=1",
            "quit"], env=self.pulse.environment())
        if case.drop:
            relay = self.services[0]
            sender.wait_for("video ", 20)
            time.sleep(0.5)
            video_port = channel_port(self.base, 1)
            # Every fifth packet of each stream, from the middle of the call.
            self.dropped_video = relay.ask({"cmd": "drop", "count": case.drop, "port": video_port, "every": 5})
            self.dropped_audio = relay.ask({"cmd": "drop", "count": case.drop, "port": video_port + 2, "every": 5})
        return sender

    # ---------------------------------------------------------------- judges

    def judge(self, video_file):
        r = self.receiver
        self.figures["receiver errors"] = r.errors()
        self.figures["sender errors"] = self.sender.errors()
        self.faults += r.faults() + self.sender.faults()
        self.behind = "; ".join(filter(None, [behind([self.sender, r]), self.recorder_behind()]))
        if self.behind:
            self.figures["behind"] = self.behind
        self.judge_video(video_file)
        self.judge_audio()
        self.judge_losses()
        threads = [t for t in r.texts() if t.startswith("threads ")]
        if len(threads) == 2 and threads[0] != threads[1] and threads[1] != "threads 1":
            self.figures["threads"] = threads

    def recorder_behind(self):
        """Whether parec lost the speaker's sound: what it wrote against the
        time since its first sample."""
        if self.recorder_lost is None:
            return ""
        lost = self.recorder_lost
        self.figures["recorder lost s"] = round(lost, 3)
        return "the speaker's recorder lost %.2f s" % lost if lost > RECORDER_LOST_S else ""

    def judge_video(self, video_file):
        width, height, source = read_y4m(video_file)
        times = [t for t, text in self.receiver.lines
                 if text.startswith("VideoReceiverOnRender2 channel=1 %dx%d format=4" % (width, height))]
        dump = os.path.join(self.receiver.folder, "video_1.y4m")
        if len(times) < 2 or not os.path.exists(dump):
            self.fault("no pictures rendered")
            return
        span = times[-1] - times[0]
        self.figures["pictures"] = len(times)
        self.figures["fps"] = round((len(times) - 1) / span, 2) if span > 0 else 0
        _, _, received = read_y4m(dump)
        matched, indices = match_pictures(received, source, width, height)
        self.figures["first picture"] = indices[0] if indices else None
        # Host to host: the sender puts picture i in at its feed's start plus
        # i / FPS (both hosts print the same monotonic clock).
        fed = [t for t, text in self.sender.lines if text.startswith('video "')]
        if fed and len(times) == len(indices):
            latencies = sorted(1000 * (t - (fed[0] + i / FPS)) for t, i in zip(times, indices))
            self.figures["latency ms median"] = round(latencies[len(latencies) // 2], 1)
            self.figures["latency ms max"] = round(latencies[-1], 1)
        aligned = os.path.join(self.receiver.folder, "matched_source.y4m")
        write_y4m(aligned, width, height, matched)
        self.figures["psnr"], self.figures["psnr min"] = ffmpeg_psnr(dump, aligned, self.receiver.folder)
        # Packets dropped on purpose damage the pictures until the next key
        # frame and leave gaps in the tone: such calls are judged on the
        # packets counted lost and the tone's frequency.
        if not self.case.drop and self.figures["psnr"] < 30:
            self.fault("PSNR %.1f dB below 30" % self.figures["psnr"])
        if not self.case.drop and self.figures["psnr min"] < MIN_PSNR:
            self.fault("a picture at %.1f dB PSNR, below %d" % (self.figures["psnr min"], MIN_PSNR))
        self.judge_flow(indices)

    def judge_flow(self, indices):
        """The pictures the receiver showed against those the sender fed:
        each a later one than the last (none twice, none backwards), from
        the feed's start to its end, and most of them. The rate they came
        at is a benchmark's figure: load moves it, not a fault."""
        fed = self.sender.fed("video")
        self.figures["fed"] = fed
        if fed is None:
            self.fault("the sender fed no pictures: " + " | ".join(self.sender.texts()[-3:]))
            return
        # (Packets dropped on purpose leave damaged pictures, which match
        # their neighbours' sources as well.)
        backwards = sum(1 for a, b in zip(indices, indices[1:]) if b <= a)
        if backwards and not self.case.drop:
            self.fault("%d pictures shown again or out of order: %s" % (backwards, indices))
        if indices[0] > 2 * FPS or indices[-1] < fed - 2 * FPS:
            self.fault("the pictures shown run from %d to %d of the %d fed" % (indices[0], indices[-1], fed))
        # Over a lossless path the receiver shows what came; a sender short
        # of time may skip a picture, not half of them.
        least = 2 if INSTRUMENTED or self.case.drop else fed // 2
        if len(indices) < least:
            self.fault("%d pictures shown of the %d fed" % (len(indices), fed))

    def judge_audio(self):
        # What the receiver's device played on the speaker sink.
        if not os.path.exists(self.heard) or not os.path.getsize(self.heard):
            self.fault("nothing heard on the receiver's speaker")
            return
        rate = 48000
        samples = numpy.fromfile(self.heard, dtype="<i2").astype(numpy.float64)
        frequency, heard, drop = tone_figures(samples, rate, HEARD_RMS)
        self.figures["tone level drop dB"] = drop
        self.figures["tone level dBFS"] = level_dbfs(samples, rate)
        self.figures["tone Hz"] = round(frequency, 1)
        self.figures["tone heard s"] = round(heard, 3)
        # The microphone's last codec frame stays incomplete in the
        # resampler when the feed stops: the tone can last one frame less.
        carried = self.case.seconds - FRAME_MS[self.case.audio] / 1000.0
        missing = max(0.0, 1 - heard / carried)
        self.figures["tone missing %"] = round(100 * missing, 2)
        if abs(frequency - TONE_HZ) > 5:
            self.fault("tone at %.1f Hz" % frequency)
        if not self.case.drop:
            self.judge_missing(carried, missing * carried)

    def judge_missing(self, carried, missing_s):
        playout = self.receiver.playout()
        self.figures["playout"] = playout
        # (A recorder that lost sound already counts as the rig behind.)
        dropped = self.sender.microphone_dropped_ms()
        self.figures["microphone dropped ms"] = dropped
        fault, _ = missing_sound(missing_s, carried, playout, self.recorder_lost or 0.0, dropped)
        if fault:
            self.fault(fault + "; " + cpu_waits_text(self.cpu_waits) if self.cpu_waits else fault)

    def judge_recording(self, video_file):
        """The reader accepts the recording; Rewinder converts it to an MP4
        whose pictures and tone are those sent."""
        reader = run_program([sys.executable, os.path.join(ROOT, "tools", "ivc_reader.py"), self.recording],
                             capture_output=True, text=True, timeout=60)
        if reader.returncode != 0:
            self.fault("ivc_reader refuses the recording: " + reader.stderr.strip()[-300:])
            return
        summary = json.loads(reader.stdout.strip().splitlines()[-1])
        self.figures["recording"] = {k: summary.get(k) for k in ("duration", "records", "external", "ports")
                                     if k in summary}
        movie = os.path.join(self.folder, "call.mp4")
        done = run_program([REWINDER, "-i", self.recording, "-o", movie], capture_output=True, text=True,
                           timeout=120)
        if done.returncode != 0 or not os.path.exists(movie):
            self.fault("Rewinder failed (%d): %s" % (done.returncode, (done.stdout + done.stderr).strip()[-300:]))
            return
        # One conference picture fills the movie's height, centred; the
        # movie and the source are compared at a quarter of the source's
        # size, where the composition's scaling leaves the picture alone.
        width, height, _ = read_y4m(video_file)
        small = "scale=%d:%d:flags=area" % (width // 2, height // 2)
        pictures = os.path.join(self.folder, "movie.y4m")
        run_program([FFMPEG, "-v", "error", "-y", "-i", movie, "-vf",
                     "crop=ih*%d/%d:ih,%s" % (width, height, small), "-pix_fmt", "yuv420p", pictures], check=True)
        reference = os.path.join(self.folder, "source_small.y4m")
        run_program([FFMPEG, "-v", "error", "-y", "-i", video_file, "-vf", small, "-pix_fmt", "yuv420p",
                     reference], check=True)
        width, height, source = read_y4m(reference)
        _, _, converted = read_y4m(pictures)
        # The movie starts with the recording: pictures before the first
        # received one show the background.
        shown = [p for p in converted if numpy.std(p[:width * height]) > 10]
        if not shown:
            self.fault("the movie shows no picture")
            return
        matched, _ = match_pictures(shown, source, width, height)
        aligned = os.path.join(self.folder, "movie_source.y4m")
        write_y4m(aligned, width, height, matched)
        kept = os.path.join(self.folder, "movie_shown.y4m")
        write_y4m(kept, width, height, shown)
        self.figures["movie pictures"] = len(shown)
        # Luma only: the composition passes through RGB, which moves the
        # chroma by a few levels.
        self.figures["movie luma psnr"], _ = ffmpeg_psnr(kept, aligned, self.folder, "y")
        if self.figures["movie luma psnr"] < MOVIE_PSNR:
            self.fault("the movie's pictures at %.1f dB luma PSNR" % self.figures["movie luma psnr"])
        sound = run_program([FFMPEG, "-v", "error", "-i", movie, "-ac", "1", "-ar", "48000", "-f", "s16le", "-"],
                            capture_output=True, check=True).stdout
        frequency, heard, _ = tone_figures(numpy.frombuffer(sound, dtype="<i2").astype(numpy.float64), 48000,
                                           HEARD_RMS)
        self.figures["movie tone Hz"] = round(frequency, 1)
        self.figures["movie tone s"] = heard
        if abs(frequency - TONE_HZ) > 5 or heard < self.case.seconds * 0.9:
            # The recording's audio packets (channel 1's audio port) tell
            # whether the tone was recorded whole: then the conversion lost it.
            ports = (summary.get("ports") or {}) if isinstance(summary, dict) else {}
            packets = ports.get(str(channel_port(self.base, 1) + 2), 0)
            recorded = packets * FRAME_MS[self.case.audio] / 1000.0
            who = ("the product's conversion lost tone: the recording holds %.2f s of audio packets" % recorded
                   if recorded >= self.case.seconds * 0.9 else
                   "the recording holds only %.2f s of audio packets" % recorded)
            self.fault("the movie's tone: %.1f Hz for %.2f s; %s" % (frequency, heard, who))

    def judge_losses(self):
        video = self.receiver.answer("jv_receiver_video_packet_lost=1")
        audio = self.receiver.answer("jv_receiver_audio_packet_lost=1")
        self.figures["lost video/audio"] = "%s/%s" % (video, audio)
        if not self.case.drop:
            # Over loopback nothing is lost: the receiver got every packet
            # the sender numbered.
            if video != "0" or audio != "0":
                self.fault("the receiver counted video/audio packets lost %s/%s on a lossless path" % (video, audio))
            return
        stats = self.figures.get("relay") or {}
        self.figures["relay dropped"] = stats.get("dropped")
        if video is None or int(video) != self.case.drop:
            self.fault("video packets lost %s, the relay dropped %d" % (video, self.case.drop))
        if audio is None or int(audio) != self.case.drop:
            self.fault("audio packets lost %s, the relay dropped %d" % (audio, self.case.drop))


def missing_sound(missing_s, carried_s, playout, recorder_lost, microphone_dropped_ms=None):
    """Judges sound missing from a recording of `carried_s` seconds against
    what the receiver's playout chose to skip (a standing excess after a
    stall, by design, excused up to PLAYOUT_SKIP_EXCUSED of the tone, a
    fault past that; `playout` as HostRun.playout gives it) and what the
    rig's recorder lost. Returns the fault ("" for none), naming the
    product's playout, the rest of the product or the rig with the figures,
    and what of the rig fell behind ("" when it kept up)."""
    if playout is None:
        return "the product's playout reported nothing of what it skipped", ""
    skipped = playout["skipped_ms"] / 1000.0
    bound = PLAYOUT_SKIP_EXCUSED * carried_s
    excused = min(skipped, bound)
    unexplained = missing_s - TONE_MISSING * carried_s - excused
    playout_said = ("its playout skipped %.2f s, its ring overflowed %d ms and ran dry %d times"
                    % (skipped, playout["full_ms"], playout["underruns"]))
    if skipped > bound:
        # Whatever was heard: a playout that throws that much away is not
        # keeping the call's sound, and its count says so.
        return ("the product's playout skipped too much: %s, past the %.2f s (%d %% of the tone) a skip may "
                "excuse; %.2f s of the %.2f s tone missing, the rig's recorder lost %.2f s"
                % (playout_said, bound, 100 * PLAYOUT_SKIP_EXCUSED, missing_s, carried_s, recorder_lost)), ""
    if unexplained <= 0:
        return "", ""
    said = ("%.2f s of the %.2f s tone missing, %.2f s more than %d %% of the tone and the playout's skip "
            "(%.2f s) allow" % (missing_s, carried_s, unexplained, 100 * TONE_MISSING, excused))
    if recorder_lost > RECORDER_LOST_S and recorder_lost >= unexplained:
        rig = "the speaker's recorder lost %.2f s" % recorder_lost
        return "the rig fell behind: %s; %s" % (said, rig), rig
    sender = (", the sender's microphone input dropped %d ms (its audio sender fell behind)" % microphone_dropped_ms
              if microphone_dropped_ms else "")
    return ("the product lost sound: %s; %s%s, the rig's recorder lost %.2f s"
            % (said, playout_said, sender, recorder_lost)), ""


def conference_messages(folder, which, base=BASE_PORT):
    """Conference messages as a recording holds them, one file each: those
    ivc_sample writes for a meeting of 2 (log-in reply 0, configuration reply
    1 — VP8 352x288 at 20 fps, Opus, the base port given —, participant list
    2), the indices given."""
    recording = os.path.join(folder, "sample.ivc")
    run_program([os.environ.get("IVC_SAMPLE"), "-o", recording, "-p", "2", "-d", "200", "--messages", "3",
                 "--base-port", str(base),
                 "--size", "352x288", "--fps", str(FPS), "--video-codec", "6", "--audio-codec", "5"],
                check=True, capture_output=True, timeout=60)
    messages = [payload for kind, _, _, payload in ivc_records(recording) if kind == 1]
    paths = []
    for i in which:
        paths.append(os.path.join(folder, "message%d.bin" % i))
        with open(paths[-1], "wb") as f:
            f.write(messages[i])
    return paths


def ivc_records(path):
    import struct
    with open(path, "rb") as f:
        data = f.read()
    pos = 32
    while pos + 16 <= len(data):
        kind, stamp, value, length = struct.unpack_from("<IIiI", data, pos)
        yield kind, stamp, value, data[pos + 16:pos + 16 + length]
        pos += 16 + length


def match_pictures(received, source, width, height):
    """For each received picture, the source picture it shows (the closest in
    luma among those not before the previous match), in order."""
    luma = width * height
    src = [s[:luma].astype(numpy.int32)[::7] for s in source]
    matched, indices = [], []
    start = 0
    for picture in received:
        y = picture[:luma].astype(numpy.int32)[::7]
        window = range(start, min(len(source), start + 3 * FPS))
        errors = [numpy.mean((y - src[i]) ** 2) for i in window]
        best = window[int(numpy.argmin(errors))] if errors else len(source) - 1
        matched.append(source[best])
        indices.append(best)
        start = best
    return matched, indices


def ffmpeg_psnr(received, reference, folder, plane="avg"):
    """Average and lowest per-picture PSNR of FFmpeg's psnr filter, of all
    planes ("avg") or of one ("y")."""
    stats = os.path.join(folder, "psnr.log")
    done = run_program([FFMPEG, "-v", "info", "-i", received, "-i", reference, "-lavfi",
                        # Paired by position: the dump's header rate is a placeholder.
                        "[0:v]settb=1/20,setpts=N[a];[1:v]settb=1/20,setpts=N[b];[a][b]psnr=stats_file=%s" % stats, "-f", "null", "-"], capture_output=True, text=True)
    values = []
    if os.path.exists(stats):
        with open(stats) as lines:
            for line in lines:
                m = re.search(r"psnr_%s:(\S+)" % plane, line)
                if m:
                    values.append(float("inf") if m.group(1) == "inf" else float(m.group(1)))
    if done.returncode != 0 or not values:
        return 0.0, 0.0
    finite = [v for v in values if v != float("inf")]
    # The mean of the pictures' squared errors, as FFmpeg's own average.
    mse = numpy.mean([10 ** (-v / 10) for v in finite]) if finite else 0.0
    average = -10 * math.log10(mse) if mse > 0 else 100.0
    return round(average, 2), round(min(finite), 2) if finite else 100.0


# The least PSNR of the converted movie's luma, at half the sent size: the
# composition scales the picture up, FFmpeg back down, and the MP4 encoder
# comes between.
MOVIE_PSNR = 28
# The least PSNR of any one picture of a call without losses: a picture
# decoded from a broken reference sinks far below (a mean hides a few).
MIN_PSNR = 25
# A block "sounds" above this RMS (-56 dBFS): the speaker sink holds exact silence
# where nothing was received.
SOUNDING_RMS = 50
# The call's tone (TONE_AMPLITUDE, -11.7 dBFS) is heard where it comes at
# most this far below it: the engine lowers a steady tone by some 25-28 dB
# half a second into the call, a faint leak of it lies far lower.
TONE_AMPLITUDE = 12000
HEARD_BELOW_DB = 35
HEARD_RMS = TONE_AMPLITUDE / math.sqrt(2) * 10 ** (-HEARD_BELOW_DB / 20)


def level_dbfs(samples, rate, block_ms=10):
    """The median level of the sounding 10 ms blocks, in dB of full scale."""
    block = rate * block_ms // 1000
    n = len(samples) // block
    rms = numpy.sqrt(numpy.mean(samples[:n * block].reshape(n, block) ** 2, axis=1))
    loud = rms[rms > SOUNDING_RMS]
    return round(20 * math.log10(numpy.median(loud) / 32768), 1) if len(loud) else -200.0


def tone_figures(samples, rate, floor_rms=SOUNDING_RMS, block_ms=10):
    """The strongest frequency (FFT over the blocks sounding above
    floor_rms, interpolated), the seconds of such 10 ms blocks, and the drop
    of the level from the first to the last quarter of them, in dB."""
    block = rate * block_ms // 1000
    n = len(samples) // block
    blocks = samples[:n * block].reshape(n, block)
    rms = numpy.sqrt(numpy.mean(blocks ** 2, axis=1))
    loud = rms > floor_rms
    sounding = blocks[loud].ravel()
    heard = numpy.count_nonzero(loud) * block_ms / 1000.0
    levels = rms[loud]
    quarter = max(1, len(levels) // 4)
    drop = round(20 * math.log10(levels[:quarter].mean() / levels[-quarter:].mean()), 1) if len(levels) else 0.0
    if len(sounding) < rate // 10:
        return 0.0, heard, drop
    window = sounding * numpy.hanning(len(sounding))
    spectrum = numpy.abs(numpy.fft.rfft(window, n=len(window) * 4))
    k = int(numpy.argmax(spectrum[1:-1])) + 1
    a, b, c = numpy.log(spectrum[k - 1:k + 2] + 1e-12)
    offset = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
    return (k + offset) * rate / (len(window) * 4), heard, drop


def run_case(case, keep=None):
    folder = keep or tempfile.mkdtemp(prefix="call-")
    call_folder = os.path.join(folder, case.name().replace(" ", "_"))
    for attempt in (1, 2):
        folder = call_folder if attempt == 1 else call_folder + "_again"
        os.makedirs(folder, exist_ok=True)
        call = Call(case, folder)
        try:
            call.run()
        except Exception as e:  # a service that did not start: a fault of the call
            call.fault("%s: %s" % (type(e).__name__, e))
        # A feeder of the test's own that fell behind judged nothing of the
        # engine: the case runs again once, and says so if it fails.
        if not (call.faults and call.behind):
            break
        call.fault("(the rig fell behind: %s)" % call.behind)
    return call


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mode", choices=MODES, action="append")
    parser.add_argument("--video", choices=sorted(VIDEO_CODECS), action="append")
    parser.add_argument("--size", choices=SIZES, action="append")
    parser.add_argument("--audio", choices=sorted(AUDIO_CODECS), action="append")
    parser.add_argument("--backend", type=int, choices=(0, 1), action="append",
                        help='"jv_audio_backend": 1 miniaudio, 0 the voice-processing device')
    parser.add_argument("--drop", type=int, default=0, help="packets of each stream the relay drops")
    parser.add_argument("--keep", help="folder for the calls' files (kept)")
    args = parser.parse_args()
    failed = 0
    for mode, video, size, audio, backend in itertools.product(
            args.mode or MODES, args.video or sorted(VIDEO_CODECS), args.size or SIZES,
            args.audio or sorted(AUDIO_CODECS), args.backend or (1, 0)):
        case = Case(mode, video, size, audio, drop=args.drop if mode != "udp" else 0, backend=backend)
        call = run_case(case, args.keep)
        failed += bool(call.faults)
        print("%-40s %s %s" % (case.name(), "FAIL" if call.faults else "ok",
                               json.dumps({k: v for k, v in call.figures.items() if k != "relay"})), flush=True)
        for f in call.faults:
            print("    " + f, flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
