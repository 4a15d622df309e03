#!/usr/bin/env python3
"""A whole meeting on this machine: the conference server, the media
reflector and three meeting hosts on loopback, over the encrypted tunnel.

  ann  tunnel over UDP, records the meeting; the miniaudio audio device
  bob  tunnel over UDP; the voice-processing audio device
  cid  tunnel over TCP through squid (the HTTP proxy of connection mode 2);
       the miniaudio audio device

Each host logs in to tools/conference_server.py (its meeting mode, over TLS),
applies the media text of its configuration reply and sends its synthetic
picture and tone through tools/media_reflector.py, which forwards every
participant's packets to the others. The hosts' audio devices use one
PulseAudio daemon of the meeting's own: each host feeds its tone through the
"external" microphone and plays on a null sink of its own, which the test
records with parec. Judged:
  - each host renders the other two participants' pictures, counters in
    order, at 30 dB PSNR or more, and its speaker plays their tones
    (+- 5 Hz) and not its own;
  - the participant list and the screen owner each host's engine reports
    are the server's;
  - the recording passes tools/ivc_reader.py; Rewinder converts it (layout 6
    and MP3): every participant's colour in the movie and its name, read
    by tesseract, in its tile's caption; the three tones in the MP3, both
    durations within 0.2 s of the header's.
  - bob shares a screen for part of the plain meeting and gives cid the
    pointer power: the others see the screen (its marker, 30 dB), cid's
    remote-control events reach bob's host, every engine's screen owner is
    the server's; the movie shows the screen large with "Shared by" bob's
    caption and the participants beside it.

A recovery case (--case) cuts one participant off CUT_AT s into the meeting
for CUT_SECONDS, and judges besides:
  server-drop  the server closes bob's connection and refuses it: bob's
               engine resumes its session without a connection event at the
               host, and the others' loss counts stay where they were;
  tunnel-drop  the reflector closes cid's TCP tunnel and refuses it: cid's
               tunnel redials, its pictures reach the others again within
               5 s of the reflector taking it back; the others' speakers
               lack cid's tone during the cut and play it again after; in the recording cid's
               ports hold no record for about the cut, its tile leaves the
               movie's grid (1001 ms after its last picture) and its tone
               the MP3 meanwhile.

Prints one line per participant (pictures received, audio heard on its
speaker, loss counts).
  meeting_test.py [--seconds S] [--case CASE] [--keep DIR]
Environment: ORV_SOURCE_DIR, ORV_BINARY_DIR (CTest sets both); MEETING_HOST,
JOVIRA_LIBRARY, REWINDER, JVMP_MSGTOOL and JVMP_LIBRARY_DIR (libjvmp.so's
folder) override the build's programs.
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("ORV_SOURCE_DIR", os.path.abspath(os.path.join(HERE, "..", "..")))
BINARY = os.environ.get("ORV_BINARY_DIR", os.path.join(SOURCE, "build"))
sys.path.insert(0, HERE)
import meeting_judges as judges  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE, "compat", "pulse", "testing"))
from pulse_daemon import AVAILABLE as PULSE, PulseDaemon  # noqa: E402

MEETING_HOST = os.environ.get("MEETING_HOST", os.path.join(BINARY, "bin", "meeting_host"))
LIBRARY = os.environ.get("JOVIRA_LIBRARY", "")
REWINDER = os.environ.get("REWINDER", os.path.join(BINARY, "bin", "Rewinder"))
MSGTOOL = os.environ.get("JVMP_MSGTOOL", os.path.join(BINARY, "bin", "jvmp_msgtool"))
# Rewinder reads the recording's conference messages through libjvmp.so.
JVMP_DIR = os.environ.get("JVMP_LIBRARY_DIR", os.path.join(BINARY, "lib"))
SERVER = os.path.join(SOURCE, "tools", "conference_server.py")
REFLECTOR = os.path.join(SOURCE, "tools", "media_reflector.py")
TLS_FIXTURES = os.path.join(SOURCE, "messaging", "tests", "tls_fixtures.sh")
TEST_SECRETS = os.path.join(SOURCE, "messaging", "tests", "crypto_test_secrets.conf")
SQUID = shutil.which("squid")
# The password of the client key the TLS fixtures make (the test secrets' own).
CLIENT_KEY_PASSWORD = "test-tls-key-password"

# name, connection, tone (Hz), records, "jv_audio_backend" (1 miniaudio, 0 the
# voice-processing device)
PARTICIPANTS = [("ann", "udp", 480, True, 1), ("bob", "udp", 720, False, 0), ("cid", "proxy", 1040, False, 1)]
# A steady tone is what noise suppression and gain control change: both off.
# The library's most detailed log but one (6 traces every packet) goes to
# each host's printout.
HOST_SETTINGS = ("s_audio_aec_denoise=0", "jv_audio_agc=0", "jv_log_level=level 5")
# The speaker rate parec records at.
SPEAKER_RATE = 48000


def speaker(name):
    """The null sink a host plays on, and its name in the host's speaker list."""
    return "spk_" + name, name + "_speaker"


def audio_daemon_script():
    """A null sink per host; and a microphone nobody feeds, the default: the
    voice-processing device lists "external" only after a real microphone."""
    return ["load-module module-null-sink sink_name=%s sink_properties=device.description=%s" % speaker(name)
            for name, *_ in PARTICIPANTS] + [
        "load-module module-null-sink sink_name=mic_feed sink_properties=device.description=Mic_Feed",
        "load-module module-remap-source source_name=meeting_mic master=mic_feed.monitor channels=1 "
        "source_properties=device.description=Meeting_Mic",
        "set-default-sink mic_feed",
        "set-default-source meeting_mic"]
# A sanitizer build runs several times slower: its pictures are judged on
# order and quality, not on their number.
INSTRUMENTED = bool(os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class Process:
    """A child whose printout is kept line by line; stopped by its pid."""

    def __init__(self, argv, folder, name, stdin=False, env=None):
        self.name = name
        self.lines = []
        self.seen = threading.Condition()
        self.log = open(os.path.join(folder, name + ".out"), "w")
        self.process = subprocess.Popen(argv, cwd=folder, stdout=subprocess.PIPE, stderr=self.log, text=True,
                                        stdin=subprocess.PIPE if stdin else subprocess.DEVNULL, env=env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.log.write(line)
            self.log.flush()
            with self.seen:
                self.lines.append(line.rstrip("\n"))
                self.seen.notify_all()

    def wait_line(self, test, seconds, start=0):
        """The first line from index `start` on that passes `test`."""
        deadline = time.monotonic() + seconds
        with self.seen:
            while True:
                for line in self.lines[start:]:
                    if test(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None and not self.reader.is_alive():
                    return None
                self.seen.wait(min(left, 0.1))

    def say(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def stop(self, seconds=5):
        if self.process.poll() is None:
            os.kill(self.process.pid, 15)
            try:
                self.process.wait(seconds)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, 9)
                self.process.wait()
        self.reader.join(5)
        for pipe in (self.process.stdin, self.process.stdout):
            if pipe:
                try:
                    pipe.close()
                except OSError:
                    pass
        self.log.close()


class ConferenceServer(Process):
    def __init__(self, folder, fixtures, key_file):
        # --token: the sessions are resumable, as the engine's are.
        argv = [sys.executable, SERVER, "--login", "meeting", "--token", "--msgtool", MSGTOOL,
                "--cm-password-file", TEST_SECRETS, "--reflector-host", "127.0.0.1",
                "--media-key-file", key_file,
                "--cert", os.path.join(fixtures, "server_ip.pem"), "--key", os.path.join(fixtures, "leaf.key")]
        super().__init__(argv, folder, "server")
        ready = self.wait_line(lambda l: '"ready"' in l, 20)
        if not ready:
            self.stop()
            raise RuntimeError("the conference server did not start")
        ready = json.loads(ready)
        self.direct, self.control = ready["direct"], ready["control"]

    def ask(self, command):
        with socket.create_connection(("127.0.0.1", self.control), 5) as s:
            s.sendall((json.dumps(command) + "\n").encode())
            return json.loads(s.makefile().readline())


class Squid(Process):
    """squid on loopback, allowing this machine only. Run as root it works as
    the user "proxy", which gets a folder of its own: the meeting's folder
    is not open to it."""

    def __init__(self, folder):
        self.port = free_port()
        self.own = tempfile.mkdtemp(prefix="meeting-squid-")
        if os.geteuid() == 0:
            shutil.chown(self.own, "proxy", "proxy")
        conf = os.path.join(self.own, "squid.conf")
        with open(conf, "w") as f:
            f.write("http_port 127.0.0.1:%d\npid_filename %s/squid.pid\ncache_log %s/cache.log\n"
                    "access_log stdio:%s/access.log\ncache deny all\ncache_mem 8 MB\ncoredump_dir %s\n"
                    "shutdown_lifetime 0 seconds\nhttp_access allow localhost\nhttp_access deny all\n"
                    % (self.port, self.own, self.own, self.own, self.own))
        super().__init__([SQUID, "-N", "-f", conf], folder, "squid")
        if not wait_listening(self.port):
            self.stop()
            raise RuntimeError("squid did not start")

    def stop(self, seconds=5):
        super().stop(seconds)
        shutil.rmtree(self.own, ignore_errors=True)


class Reflector(Process):
    """tools/media_reflector.py on free ports, which each host is told
    ("t_dest_port", "t_tcp_server_port") over its media text's: the
    product's own ports (UDP 60000, TCP 443) stay free for another suite
    beside this one. The media keep their channels' ports (the
    configuration's "BasePort", 60000), which are the tunnel's own."""

    def __init__(self, folder, key_file):
        self.folder = folder
        super().__init__([sys.executable, REFLECTOR, "--udp", "0", "--tcp", "0", "--key-file", key_file,
                          "--log", os.path.join(folder, "reflector.jsonl")], folder, "reflector", stdin=True)
        if not self.wait_line(lambda l: l.strip() == "READY", 15):
            self.stop()
            raise RuntimeError("the reflector did not start: " + " | ".join(self.lines[-3:]))
        ports = dict(l.split() for l in self.lines if l.startswith(("UDP ", "TCP ")))
        self.udp, self.tcp = int(ports["UDP"]), int(ports["TCP"])
        self.answered = len(self.lines)

    def stop(self, seconds=5):
        # Its counts per participant and port stay with the meeting's files.
        if self.process.poll() is None:
            with open(os.path.join(self.folder, "reflector_stats.json"), "w") as f:
                json.dump(self.ask({"cmd": "stats"}), f, indent=1)
        super().stop(seconds)

    def ask(self, command):
        start = self.answered
        self.say(json.dumps(command))
        line = self.wait_line(lambda l: l.startswith("{"), 10, start)
        with self.seen:
            self.answered = len(self.lines)
        return json.loads(line) if line else {}


def make_tls_fixtures(folder):
    fixtures = os.path.join(folder, "tls")
    os.makedirs(fixtures)
    subprocess.run(["sh", TLS_FIXTURES, fixtures, CLIENT_KEY_PASSWORD], check=True, capture_output=True,
                   timeout=120)
    return fixtures


class Host(Process):
    """One meeting_host; its lines carry the monotonic time first."""

    def __init__(self, folder, name, mode, tone, seconds, server, certificates, pulse, backend, reflector,
                 squid=None, recording=None, share=None):
        self.folder = os.path.join(folder, name)
        os.makedirs(self.folder, exist_ok=True)
        self.tone = tone
        # Its speaker, recorded from before the host starts.
        sink, device = speaker(name)
        self.heard = os.path.join(self.folder, "speaker.raw")
        self.recorder = pulse.record(sink + ".monitor", self.heard, SPEAKER_RATE)
        self.heard_from = time.monotonic()
        argv = [MEETING_HOST, "--server", "127.0.0.1:%d" % server.direct, "--certificates", certificates,
                "--user", name, "--password", name + "-pass", "--mode", mode, "--participants",
                str(len(PARTICIPANTS)), "--seconds", str(seconds), "--tone", str(tone), "--speaker", device]
        if squid:
            argv += ["--proxy", "127.0.0.1:%d" % squid.port]
        if recording:
            argv += ["--record", recording]
        reflector_ports = ("t_dest_port=%d" % reflector.udp, "t_tcp_server_port=%d" % reflector.tcp)
        for item in ("jv_audio_backend=%d" % backend,) + reflector_ports + HOST_SETTINGS:
            argv += ["--set", item]
        if share:
            argv += ["--share", "%g,%g" % (share[0], share[1]), "--give-control", share[2]]
        if LIBRARY:
            argv += ["--library", LIBRARY]
        super().__init__(argv, self.folder, "host", stdin=True, env=pulse.environment())

    def texts(self):
        with self.seen:
            return [line.partition(" ")[2] for line in self.lines]

    def last(self, prefix):
        found = [t for t in self.texts() if t.startswith(prefix)]
        return found[-1] if found else None

    def finish(self, seconds):
        try:
            self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            pass
        code = self.process.poll()
        self.stop()
        return code


# The recovery cases: who is cut off, and how.
CASES = {
    "plain": None,
    # The server closes bob's connection and refuses it for 5 s.
    "server-drop": "bob",
    # The reflector closes cid's TCP tunnel and refuses it for 5 s.
    "tunnel-drop": "cid",
}
CUT_SECONDS = 5
# The pictures a receiver shows of another participant, by the sender's
# counters: no run of STALL_SECONDS' worth missing (a stalled stream), each
# at MIN_PSNR or more (a picture decoded from a broken reference sinks far
# below).
STALL_SECONDS = 2
MIN_PSNR = 25
# A feeder of a host that started a step this late fell behind real time:
# the meeting runs again once (ms).
FEED_LATE_MS = 100
# The channels' ports (channel c's video on BASE_PORT + 10 c, its audio 2
# above), as the server's configuration gives them and the recording keeps them.
BASE_PORT = 60000
# The shared screen's rate (meeting_host's).
SCREEN_FPS = 5
# In the plain meeting bob shares his screen from 8 s after his media
# started, for 12 s, and gives cid the pointer power: (at, for, controller,
# sharer).
SHARE = (8, 12, "cid", "bob")
# When the cut comes, after every host started its media.
CUT_AT = 10


class Meeting:
    def __init__(self, folder, seconds, case="plain"):
        self.folder = folder
        self.seconds = seconds
        self.case = case
        self.cut = None  # monotonic time of the cut
        self.faults = []
        self.behind = []  # the hosts whose feeders fell behind real time
        self.lines = []
        self.services = []
        self.hosts = {}
        self.recording = os.path.join(folder, "meeting.ivc")

    def fault(self, text):
        self.faults.append(text)

    def run(self):
        try:
            self.start_services()
            self.start_hosts()
            self.watch()
            if CASES[self.case]:
                self.cut_off(CASES[self.case])
            else:
                self.watch_sharing()
            for name, host in self.hosts.items():
                code = host.finish(self.seconds + 60)
                if code != 0:
                    self.fault("%s: the host ended with %s" % (name, code))
        finally:
            for host in self.hosts.values():
                host.stop()
            for service in reversed(self.services):
                service.stop()
        self.judge_hosts()
        self.judge_recording()
        if self.case == "server-drop":
            self.judge_server_drop(CASES[self.case])
        return self

    def start_services(self):
        if not PULSE:
            raise RuntimeError("PulseAudio's daemon and tools (pulseaudio, pactl, parec, pacat) are missing")
        missing = [t for t in ("ffmpeg", "ffprobe", "tesseract", "openssl", "squid") if not shutil.which(t)]
        if missing:
            raise RuntimeError("not found on PATH: %s (scripts/setup installs it)" % ", ".join(missing))
        self.pulse = PulseDaemon(self.folder, audio_daemon_script())
        self.services.append(self.pulse)
        self.pulse.start()
        fixtures = make_tls_fixtures(self.folder)
        self.certificates = os.path.join(fixtures, "certs")
        key_file = os.path.join(self.folder, "media.key")
        self.server = ConferenceServer(self.folder, fixtures, key_file)
        self.services.append(self.server)
        self.reflector = Reflector(self.folder, key_file)
        self.services.append(self.reflector)
        self.squid = Squid(self.folder)
        self.services.append(self.squid)

    def start_hosts(self):
        for name, mode, tone, records, backend in PARTICIPANTS:
            # The recorder ends first, while the others still send: its
            # recording holds the three of them to its end.
            seconds = self.seconds - 2 if records else self.seconds
            self.hosts[name] = Host(self.folder, name, mode, tone, seconds, self.server, self.certificates,
                                    self.pulse, backend, self.reflector,
                                    squid=self.squid if mode == "proxy" else None,
                                    recording=self.recording if records else None,
                                    share=SHARE if name == SHARE[3] and self.case == "plain" else None)

    def watch(self):
        """The participant lists, once every host has its three."""
        for name, host in self.hosts.items():
            if not host.wait_line(lambda l: " participants " in l or " participants missing" in l, 60):
                self.fault("%s: no participant list" % name)
        server = self.compare_lists("at the start")
        self.ids = {p["name"]: p["id"] for p in server.get("participants", [])}
        self.active = {p["name"]: p["active"] for p in server.get("participants", [])}
        configured = self.hosts[PARTICIPANTS[0][0]].last("configured ") or ""
        size = re.search(r"video=(\d+)x(\d+)@(\d+)", configured)
        self.picture_size = (int(size.group(1)), int(size.group(2))) if size else (0, 0)
        self.fps = int(size.group(3)) if size else 0

    def compare_lists(self, when, sharer=None):
        """The participant list and screen owner of every host's engine
        against the server's; the server's answer. The sharer's own engine
        names no owner but marks the sharing active."""
        server = self.server.ask({"cmd": "participants"})
        expected = {p["id"]: (p["name"], p["active"]) for p in server.get("participants", [])}
        owner = server.get("screen_owner", -1)
        for name, host in self.hosts.items():
            start = len(host.lines)
            host.say("participants")
            line = host.wait_line(lambda l: " participants " in l, 5, start) or ""
            people, seen_owner, active = judges.parse_participants(line.partition(" ")[2])
            if people != expected:
                self.fault("%s %s: participants %s, the server's %s" % (name, when, people, expected))
            if name == sharer:
                if seen_owner != -1 or not active:
                    self.fault("%s %s: own sharing seen as owner %s, active %s" % (name, when, seen_owner, active))
            elif seen_owner != owner:
                self.fault("%s %s: screen owner %s, the server's %s" % (name, when, seen_owner, owner))
        return server

    def watch_sharing(self):
        """While bob shares: the screen owner everywhere is bob."""
        at, length, _, sharer = SHARE
        host = self.hosts[sharer]
        if not host.wait_line(lambda l: " sharing controller=" in l, at + 30):
            self.fault("%s did not share" % sharer)
            return
        time.sleep(length / 2)
        server = self.compare_lists("while %s shares" % sharer, sharer)
        if server.get("screen_owner") != self.ids[sharer]:
            self.fault("the server's screen owner is %s, not %s" % (server.get("screen_owner"), sharer))

    def cut_off(self, name):
        """Cuts `name` off CUT_AT s into the meeting, for CUT_SECONDS."""
        for host in self.hosts.values():
            host.wait_line(lambda l: " media started " in l, 30)
        time.sleep(CUT_AT)
        victim = self.ids[name]
        others = {n: h for n, h in self.hosts.items() if n != name}
        if self.case == "server-drop":
            self.losses_before = {n: self.losses(h) for n, h in others.items()}
            self.cut = time.monotonic()
            self.server.ask({"cmd": "refuse", "user": victim, "seconds": CUT_SECONDS})
            time.sleep(CUT_SECONDS + 3)
            self.losses_after = {n: self.losses(h) for n, h in others.items()}
            host = self.hosts[name]
            start = len(host.lines)
            host.say("status")
            status = host.wait_line(lambda l: " status " in l, 5, start)
            self.status_after = status.partition(" status ")[2] if status else None
            self.server_after = self.server.ask({"cmd": "participants"})
        else:
            self.cut = time.monotonic()
            self.reflector.ask({"cmd": "close", "tag": victim, "seconds": CUT_SECONDS})

    @staticmethod
    def losses(host):
        """The loss counts a host reports now: {channel: (video, audio)}."""
        start = len(host.lines)
        host.say("lost")
        deadline = time.monotonic() + 5
        found = {}
        while time.monotonic() < deadline and len(found) < len(PARTICIPANTS) - 1:
            time.sleep(0.05)
            for line in host.lines[start:]:
                m = re.search(r" lost channel=(\d+) video=(\S+) audio=(\S+)", line)
                if m:
                    found[int(m.group(1))] = (m.group(2), m.group(3))
        return found

    def judge_server_drop(self, name):
        """The engine resumed without an event at the host; the others lost nothing."""
        host = self.hosts[name]
        errors = [t for t in host.texts() if t.startswith("connection error")]
        figures = judges.parse_summary(host.last("summary ") or "")
        if figures.get("connection_errors", 0):
            self.fault("%s: connection events at the host: %s" % (name, errors))
        if self.status_after != "connection=2":
            self.fault("%s: after the cut the engine is %s, not connected (2)" % (name, self.status_after))
        for other, before in self.losses_before.items():
            # Each of them reports a count for each other participant, or
            # nothing was compared.
            for when, found in (("before", before), ("after", self.losses_after.get(other, {}))):
                if len(found) != len(PARTICIPANTS) - 1:
                    self.fault("%s: loss counts %s the cut for %d channels, not %d: %s"
                               % (other, when, len(found), len(PARTICIPANTS) - 1, found))
            if self.losses_after.get(other) != before:
                self.fault("%s: losses went from %s to %s" % (other, before, self.losses_after.get(other)))
        people = {p["name"]: p for p in self.server_after.get("participants", [])}
        if not people.get(name, {}).get("connected"):
            self.fault("%s: the server does not have it back: %s" % (name, people.get(name)))
        self.lines.append("%s cut off by the server for %d s: %s" % (name, CUT_SECONDS,
                          "resumed" if not errors else "events %s" % errors))

    def judge_hosts(self):
        tones = {name: tone for name, _, tone, *_ in PARTICIPANTS}
        for name, host in self.hosts.items():
            summary = host.last("summary ")
            if not summary:
                self.fault("%s: no summary" % name)
                continue
            figures = judges.parse_summary(summary)
            if figures.get("late_ms", 0) > FEED_LATE_MS:
                self.behind.append("%s's feeders %d ms late" % (name, figures["late_ms"]))
            # The library's error callback and a refused property say what
            # went wrong, whatever else passes.
            self.faults += ["%s: %s" % (name, t) for t in host.texts()
                            if t.startswith("library error:") or re.match(r"set -?[1-9]\d* ", t)]
            # A sanitizer's report goes to the host's standard error, kept in its log.
            with open(os.path.join(host.folder, "host.out"), errors="replace") as log:
                reports = [l.strip() for l in log if "Sanitizer:" in l or "runtime error:" in l]
            if reports:
                self.fault("%s: %d sanitizer reports, the first: %s" % (name, len(reports), reports[0]))
            others = {self.ids.get(n, -1) & 0xFF: n for n in tones if n != name}
            senders = {}
            for channel, f in figures["channels"].items():
                sender = others.get(int(f.get("sender", -1)), "?")
                senders[sender] = f
                if f.get("backwards", 0) or f.get("repeats", 0):
                    self.fault("%s: %d pictures of %s out of order" % (name, f["backwards"] + f["repeats"], sender))
                if f.get("psnr", 0) < 30:
                    self.fault("%s: pictures of %s at %.1f dB" % (name, sender, f.get("psnr", 0)))
                # A cut leaves damaged pictures until the next key frame;
                # without one, each picture is the one sent.
                if not CASES[self.case] and f.get("psnr_min", 0) < MIN_PSNR:
                    self.fault("%s: a picture of %s at %.1f dB" % (name, sender, f.get("psnr_min", 0)))
                if f.get("senders", 0) != 1:
                    self.fault("%s: channel %d showed %d senders" % (name, channel, f.get("senders", 0)))
            for other in others.values():
                f = senders.get(other)
                # A third of the pictures sent: a receiver's pictures before
                # the first key frame it gets are grey, without a marker, a
                # cut costs more until the next one, and a participant cut
                # off sends none.
                sent = self.seconds - (CUT_SECONDS if other == CASES[self.case] else 0)
                least = 2 if INSTRUMENTED else sent * self.fps / 3
                if not f or f["pictures"] - f["unmarked"] < least:
                    self.fault("%s: %s pictures of %s" % (name, f and f["pictures"], other))
                    continue
                # The tunnel's cut stops the victim's pictures to the others
                # and theirs to it.
                cut = self.case == "tunnel-drop" and CASES[self.case] in (name, other)
                self.judge_flow(name, host, other, f, cut)
            if self.case == "plain":
                self.judge_screen(name, figures)
            victim = CASES[self.case]
            if self.case == "tunnel-drop" and name != victim:
                f = senders.get(victim, {})
                back = f.get("gap_end", 0) - (self.cut + CUT_SECONDS)
                if f.get("gap", 0) < CUT_SECONDS - 1 or back > 5:
                    self.fault("%s: %s's pictures stopped %.1f s and came back %.1f s after the reflector took it"
                               " back" % (name, victim, f.get("gap", 0), back))
            lost = [t[len("lost "):] for t in host.texts() if t.startswith("lost ")]
            samples, rate = judges.read_raw(host.heard), SPEAKER_RATE
            heard, _ = judges.sounding(samples, rate)
            tone_figures, tone_faults = judges.judge_tones(heard, rate, [tones[o] for o in others.values()],
                                                           absent=[tones[name]])
            self.faults += ["%s: %s" % (name, t) for t in tone_faults]
            if self.case == "tunnel-drop" and name != victim:
                self.judge_speaker_cut(name, host, samples, rate, victim,
                                       [tones[o] for o in others.values() if o != victim][0], tones[victim])
            self.lines.append("%-4s %s | heard %.1f s %s | lost %s" % (
                name, " ".join("%s=%d pictures %.1f dB" % (s, f["pictures"], f.get("psnr", 0))
                               for s, f in sorted(senders.items())),
                len(heard) / rate, " ".join("%s" % v for v in tone_figures.values()), "; ".join(lost)))

    def judge_flow(self, name, host, other, f, cut):
        """The pictures of `other` on `name`'s screen: every packet of them
        arrived (the receiver's loss count, against the sequence numbers the
        sender gave), and no run of STALL_SECONDS' worth of its counters is
        missing but the cut's. How many pictures a busy sender's encoder
        kept is the machine's; whether they arrived is the engine's."""
        if not cut and f.get("skip", 0) > STALL_SECONDS * self.fps:
            self.fault("%s: %d pictures of %s missing in a row" % (name, f["skip"], other))
        channel = self.active.get(other)
        counts = {}
        for text in host.texts():
            counts.update({int(c): (v, a) for c, v, a in re.findall(r"channel=(\d+) video=(\S+) audio=(\S+)", text)
                           if text.startswith("lost ")})
        if not cut and counts.get(channel) != ("0", "0"):
            self.fault("%s: video and audio packets of %s lost on a lossless path: %s"
                       % (name, other, counts.get(channel)))

    def judge_speaker_cut(self, name, host, samples, rate, victim, kept, cut):
        """The speaker of a host the cut did not touch: the victim's tone
        missing while the reflector refuses it (after the receiver's buffer
        ran out), the other's still there; the victim's back 5 s after the
        reflector took it back."""
        def window(start, end):
            begin = max(0, int((start - host.heard_from) * rate))
            return samples[begin:max(begin, int((end - host.heard_from) * rate))]
        during = window(self.cut + 1, self.cut + CUT_SECONDS - 0.5)
        heard, _ = judges.sounding(during, rate)
        figures, faults = judges.judge_tones(heard, rate, [kept], absent=[cut])
        cut_peak = judges.tone_peaks(heard, rate, [cut])[cut]
        self.faults += ["%s's speaker while %s is away: %s" % (name, victim, t) for t in faults]
        after = window(self.cut + CUT_SECONDS + 5, self.cut - CUT_AT + self.seconds - 1)
        heard, _ = judges.sounding(after, rate)
        back, faults = judges.judge_tones(heard, rate, [kept, cut])
        self.faults += ["%s's speaker after %s came back: %s" % (name, victim, t) for t in faults]
        self.lines.append("%-4s speaker while %s is away: %s, %d Hz at +%.0f dB; after: %s" % (
            name, victim, " ".join(figures.values()), cut, cut_peak[1], back.get("%d Hz" % cut)))

    def judge_recording(self):
        summary, faults = judges.read_recording(self.recording)
        if faults or not summary:
            self.fault("ivc_reader refuses the recording: %s" % "; ".join(faults[:5]))
            return
        duration = summary["duration"] / 1000.0
        movie = os.path.join(self.folder, "meeting.mp4")
        sound = os.path.join(self.folder, "meeting.mp3")
        for argv, path in (([REWINDER, "-i", self.recording, "-l", "6", "-o", movie], movie),
                           ([REWINDER, "-i", self.recording, "-t", "audio", "-o", sound], sound)):
            env = dict(os.environ, LD_LIBRARY_PATH=JVMP_DIR)
            done = subprocess.run(argv, capture_output=True, text=True, timeout=300, env=env)
            if done.returncode != 0 or not os.path.exists(path):
                self.fault("Rewinder: %s" % (done.stdout + done.stderr).strip()[-300:])
                return
        for path in (movie, sound):
            length = judges.probe_duration(path)
            # A movie that runs ahead of the recording's clock after the
            # recorder's bursts shows here (it was 0.5 s and more).
            if abs(length - duration) > 0.2:
                self.fault("%s lasts %.2f s, the recording %.2f s" % (os.path.basename(path), length, duration))
        samples, rate = judges.decode_audio(sound)
        heard, _ = judges.sounding(samples, rate)
        figures, tone_faults = judges.judge_tones(heard, rate, [tone for _, _, tone, *_ in PARTICIPANTS])
        self.faults += ["MP3: %s" % t for t in tone_faults]
        # Late in the recording: a receiver shows its first picture at the
        # first key frame it gets, seconds into the meeting.
        names = {self.ids[name] & 0xFF: name for name, *_ in PARTICIPANTS}
        self.faults += ["movie: %s" % t for t in judges.judge_layout6(movie, duration - 1, names,
                                                                      self.picture_size)]
        if self.case == "tunnel-drop":
            self.judge_recorded_cut(CASES[self.case], movie, samples, rate)
        if self.case == "plain":
            self.judge_recorded_share(movie, names)
        self.lines.append("recording %.2f s, %d records; MP3 %s" % (
            duration, summary.get("records", 0), " ".join(figures.values())))

    def judge_screen(self, name, figures):
        """The viewers saw the sharer's screen; the sharer's mouse moved by
        the controller's events."""
        at, length, controller, sharer = SHARE
        if name == sharer:
            if not figures.get("remote_received"):
                self.fault("%s: no remote-control event arrived" % name)
            return
        if name == controller and not figures.get("remote_sent"):
            self.fault("%s: sent no remote-control event" % name)
        screen = figures.get("screen", {})
        if int(screen.get("sender", -1)) != self.ids[sharer] & 0xFF:
            self.fault("%s: the screen came from %s, not %s" % (name, screen.get("sender"), sharer))
        least = 2 if INSTRUMENTED else length * SCREEN_FPS / 3
        distinct = screen.get("pictures", 0) - screen.get("repeats", 0)
        if distinct < least:
            self.fault("%s: %s screen pictures" % (name, screen.get("pictures")))

        if screen.get("backwards", 0) or screen.get("psnr", 0) < 30:
            self.fault("%s: screen pictures %d out of order, %.1f dB" % (
                name, screen.get("backwards", 0), screen.get("psnr", 0)))
        self.lines.append("%-4s screen of %s: %d pictures %.1f dB%s" % (
            name, sharer, screen.get("pictures", 0) - screen.get("repeats", 0), screen.get("psnr", 0),
            ", %d remote events sent" % figures.get("remote_sent", 0) if name == controller else ""))

    def judge_recorded_share(self, movie, names):
        """The movie in the middle of the sharing: the screen with its
        owner's caption, the participants beside it."""
        sharer = SHARE[3]
        recorder = self.hosts[PARTICIPANTS[0][0]]
        started = [float(l.split()[0]) for l in recorder.lines if " recording /" in l]
        shared = [float(l.split()[0]) for l in self.hosts[sharer].lines if " sharing " in l]
        if not started or len(shared) < 2:
            self.fault("no recording or no sharing to find in the movie")
            return
        at = (shared[0] + shared[1]) / 2 - started[0]
        self.faults += ["movie at %.1f s: %s" % (at, t) for t in judges.judge_layout6_screen(
            movie, at, names, self.picture_size, self.ids[sharer] & 0xFF)]

    def judge_recorded_cut(self, name, movie, samples, rate):
        """In the recording, the participant cut off from the reflector: its
        ports without a record for about the cut, its picture out of the grid
        while it is away, its tone missing from the MP3 meanwhile."""
        port = BASE_PORT + 10 * self.active.get(name, 0)
        start, end = judges.longest_silence(self.recording, {port, port + 2})
        away = (end - start) / 1000.0
        self.lines.append("recording: %s's ports silent %.2f s from %.2f s" % (name, away, start / 1000.0))
        if not CUT_SECONDS - 1 <= away <= CUT_SECONDS + 3:
            self.fault("recording: %s's ports silent %.2f s, not about %d" % (name, away, CUT_SECONDS))
            return
        # Its tile leaves 1001 ms after its last picture.
        others = {self.ids[n] & 0xFF: n for n, *_ in PARTICIPANTS if n != name}
        at = start / 1000.0 + 1.001 + 1.0
        if at < end / 1000.0:
            self.faults += ["movie at %.1f s: %s" % (at, t)
                            for t in judges.judge_layout6(movie, at, others, self.picture_size)]
        tones = {n: tone for n, _, tone, *_ in PARTICIPANTS}
        window = samples[int((start / 1000.0 + 0.5) * rate):int((end / 1000.0 - 0.5) * rate)]
        heard, _ = judges.sounding(window, rate)
        _, faults = judges.judge_tones(heard, rate, [tones[n] for n in tones if n != name], absent=[tones[name]])
        self.faults += ["MP3 while %s is away: %s" % (name, t) for t in faults]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--keep", help="folder for the meeting's files (kept)")
    parser.add_argument("--case", choices=sorted(CASES), default="plain",
                        help="a recovery case: who is cut off for %d s, by whom" % CUT_SECONDS)
    args = parser.parse_args()
    first = args.keep or tempfile.mkdtemp(prefix="meeting-")
    started = time.monotonic()
    # A meeting whose own feeders fell behind judged the machine, not the
    # engine: it runs again once, in a folder of its own.
    for folder in (first, first.rstrip("/") + "-again"):
        os.makedirs(folder, exist_ok=True)
        meeting = Meeting(folder, args.seconds, args.case)
        try:
            meeting.run()
        except Exception as e:  # a service that did not start fails the meeting
            meeting.fault("%s: %s" % (type(e).__name__, e))
        if not (meeting.faults and meeting.behind):
            break
        print("meeting in %s: feeders fell behind (%s), faults %s; again" % (
            folder, "; ".join(meeting.behind), meeting.faults), flush=True)
        meeting.fault("(the test's own feeders fell behind: %s)" % "; ".join(meeting.behind))
    for line in meeting.lines:
        print(line, flush=True)
    for f in meeting.faults:
        print("FAULT " + f, flush=True)
    print("meeting %s in %.0f s (%s)" % ("failed" if meeting.faults else "passed", time.monotonic() - started,
                                          folder), flush=True)
    if not args.keep and not meeting.faults:
        for used in (first, first.rstrip("/") + "-again"):
            shutil.rmtree(used, ignore_errors=True)
    return 1 if meeting.faults else 0


if __name__ == "__main__":
    sys.exit(main())
