#!/usr/bin/env python3
"""The test host (jovira_host) checked from outside: Python's wave module and
FFmpeg read what it writes.

- Against today's libjovira.so: properties, the error callback, the answers of
  the data exports without a session, a session-tool job on a recording of
  ivc_sample, and the library's threads gone after "jv_quit".
- Against a loopback stand-in of the library that renders each picture put in
  and returns the sound put in from the mix pull: pictures fed at real-time
  pace come back identical in the dump (also at odd sizes), and a fed tone comes
  back at its frequency in the pulled WAV.

Environment: JOVIRA_HOST, JOVIRA_LIBRARY, JOVIRA_LOOPBACK, IVC_SAMPLE (CTest sets them).
"""

import math
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import wave

HOST = os.environ.get("JOVIRA_HOST", "")
LIBRARY = os.environ.get("JOVIRA_LIBRARY", "")
LOOPBACK = os.environ.get("JOVIRA_LOOPBACK", "")
IVC_SAMPLE = os.environ.get("IVC_SAMPLE", "")
FFMPEG = shutil.which("ffmpeg")


def require(test, tools=(), **variables):
    """Fails test, naming what is missing, unless the environment variables
    (name=value; CTest sets them) are set and the tools are on PATH
    (scripts/setup installs them)."""
    missing = [name + " not set" for name, value in variables.items() if not value]
    missing += [tool + " not found on PATH" for tool in tools if not shutil.which(tool)]
    if missing:
        test.fail("missing: %s" % ", ".join(missing))


def run_host(directory, library, script, timeout=120):
    path = os.path.join(directory, "script.txt")
    with open(path, "w") as f:
        f.write(script)
    done = subprocess.run([HOST, "--library", library, "--dump", directory, path],
                          capture_output=True, text=True, timeout=timeout)
    lines = done.stdout.splitlines()
    for line in lines:
        assert re.match(r"^\d+\.\d{6} ", line), "every line starts with the monotonic time: " + line
    return done.returncode, lines, done.stderr


def texts(lines):
    """The lines without their times."""
    return [line.split(" ", 1)[1] for line in lines]


def time_of(lines, prefix):
    for line in lines:
        stamp, text = line.split(" ", 1)
        if text.startswith(prefix):
            return float(stamp)
    raise AssertionError("no line " + prefix)


def write_tone(path, seconds, frequency=1000, rate=48000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * frequency * i / rate)))
                               for i in range(int(seconds * rate))))


def frame_digests(path):
    out = subprocess.run([FFMPEG, "-v", "error", "-i", path, "-f", "framemd5", "-"],
                         capture_output=True, text=True, check=True).stdout
    digests = [line.rsplit(",", 1)[1].strip() for line in out.splitlines() if line and not line.startswith("#")]
    assert digests, "FFmpeg read no picture of " + path
    return digests


def tone_frequency(samples, rate, block=480):
    """Frequency from the rising zero crossings inside each run of sounding
    blocks: a pull left unanswered on a busy machine is a silent block, which
    must not count as part of a period."""
    crossings = span = 0
    run = []
    blocks = [samples[i:i + block] for i in range(0, len(samples), block)] + [[0] * block]
    for b in blocks:
        if any(b):
            run.extend(b)
            continue
        rising = [i for i in range(1, len(run)) if run[i - 1] < 0 <= run[i]]
        if len(rising) >= 2:
            crossings += len(rising) - 1
            span += rising[-1] - rising[0]
        run = []
    return crossings * rate / span if span else 0.0


class TodaysLibrary(unittest.TestCase):
    def setUp(self):
        require(self, JOVIRA_HOST=HOST, JOVIRA_LIBRARY=LIBRARY)

    def test_properties_callbacks_and_data_exports_without_session(self):
        with tempfile.TemporaryDirectory() as d:
            status, lines, err = run_host(d, LIBRARY, "\n".join([
                "threads",
                "set conference_channels=20",
                "expect 5000 Running CORV_MessageThread",
                "get jv_version",
                "get conference_channels",
                "set k=v",
                "expect 5000 OnError",
                "screen",
                "grab 1 1000",
                "grab 21 1000",
                "external 5000 0102",
                "save 1 0102",
                "snapshot %s jv_sender_snapshot" % os.path.join(d, "sender.jpg"),
                "pull 48000 2",
                "wait 200",
                "stop pull",
                "set jv_quit=1",
                "threads",
                "quit",
            ]) + "\n")
            self.assertEqual(status, 0, "\n".join(lines) + err)
            said = texts(lines)
            for expected in ['set 0 "conference_channels=20"',
                             'get 0 "jv_version" "12.0.0.9"',
                             'get 0 "conference_channels" "20"',
                             'set -1 "k=v"',
                             'OnError "-1 : Invalid property : k=v"',
                             "screen 0 length=0 0x0 mouse=65504,65504",
                             "grab 0 channel=1", "grab 0 channel=21",
                             "external -2 port=5000 length=2",
                             "save -2 kind=1 length=2",
                             'snapshot -2 "jv_sender_snapshot" bytes=0']:
                self.assertIn(expected, said)
            threads = [t for t in said if t.startswith("threads ")]
            self.assertEqual(threads[0], threads[1], "jv_quit leaves no thread of the library")

            pulled = [t for t in said if t.startswith("pull end")]
            calls = int(re.search(r"calls=(\d+) answered=0", pulled[0]).group(1))
            with wave.open(os.path.join(d, "pulled.wav")) as w:
                self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()), (48000, 2, 2))
                self.assertEqual(w.getnframes(), calls * 480, "one 10 ms block per call, silence when unanswered")
                self.assertEqual(set(w.readframes(w.getnframes())), {0})

    def test_a_refused_start_prints_its_reason_before_the_quit(self):
        # The encrypted tunnel without a session key: the sender's start is
        # refused, and the library queues its reason for the error callback.
        # "jv_quit" right after drops what is still queued: the host must
        # have printed the reason by then, in each of ten rounds (a host that
        # does not wait loses most of them).
        rounds = 10
        with tempfile.TemporaryDirectory() as d:
            status, lines, err = run_host(d, LIBRARY, "\n".join([
                "set enable_tunnel=1?t_connection_mode=udp?t_dest_addr=127.0.0.1?t_dest_port=9?t_crypto_type=8",
                "set jv_enable_sender=1 0",
                "set jv_quit=1",
            ] * rounds) + "\n")
            self.assertEqual(status, 0, "\n".join(lines) + err)
            said = texts(lines)
            self.assertFalse([t for t in said if "host_error_mark" in t], "the host's own mark is not printed")
            # Each round up to its quit: the refusal and its reason (which
            # the library's thread may print before the host's own line).
            told = refused = 0
            for t in said:
                if t == 'set -1 "jv_enable_sender=1 0"':
                    refused += 1
                elif t.startswith("OnError ") and "no session key for crypto type 8." in t:
                    told += 1
                elif t == 'set 0 "jv_quit=1"':
                    self.assertEqual((refused, told), (1, 1), "a round's refusal and reason before its quit:\n"
                                     + "\n".join(said))
                    told = refused = 0
            self.assertEqual(said.count('set 0 "jv_quit=1"'), rounds)

    def test_session_tool_job_reports_through_the_callbacks(self):
        require(self, ["ffprobe"], IVC_SAMPLE=IVC_SAMPLE)
        with tempfile.TemporaryDirectory() as d:
            recording = os.path.join(d, "meeting.ivc")
            subprocess.run([IVC_SAMPLE, "-o", recording, "-p", "2", "-d", "2000", "--size", "176x144"],
                           check=True, capture_output=True, timeout=60)
            movie = os.path.join(d, "meeting.mp4")
            status, lines, err = run_host(d, LIBRARY, "\n".join([
                "set jv_st_source_file=%s?jv_st_destination_file=%s?jv_st_start=convert" % (recording, movie),
                "expect 5000 SessionToolOnStart",
                "expect 90000 SessionToolOnEnd",
                "set jv_quit=1",
            ]) + "\n")
            self.assertEqual(status, 0, "\n".join(lines) + err)
            said = texts(lines)
            self.assertIn('SessionToolOnStart "%s"' % recording, said)
            self.assertIn('SessionToolOnEnd "%s" "%s"' % (recording, movie), said)
            self.assertTrue(any(t.startswith('SessionToolOnProgress "%s"' % recording) for t in said))
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                                    "-of", "csv=p=0", movie], capture_output=True, text=True, check=True)
            self.assertIn("video", probe.stdout)


class LoopbackLibrary(unittest.TestCase):
    def setUp(self):
        require(self, ["ffmpeg"], JOVIRA_HOST=HOST, JOVIRA_LOOPBACK=LOOPBACK)

    def feed_and_compare(self, size, raw):
        with tempfile.TemporaryDirectory() as d:
            source = os.path.join(d, "source.y4m")
            subprocess.run([FFMPEG, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=352x288:rate=20",
                            "-frames:v", "10", "-vf", "scale=%s" % size.replace("x", ":"), "-pix_fmt", "yuv420p",
                            source], check=True)
            feed = source
            if raw:
                feed = os.path.join(d, "source.yuv")
                subprocess.run([FFMPEG, "-v", "error", "-i", source, "-f", "rawvideo", feed], check=True)
                feed += " %s 20" % size
            status, lines, err = run_host(d, LOOPBACK, "video %s\nexpect 10000 video end\nquit\n" % feed)
            self.assertEqual(status, 0, "\n".join(lines) + err)
            said = texts(lines)
            # The feed's count, and how late its steps came at most.
            self.assertTrue(any(re.fullmatch(r"video end pictures=10 late_ms=\d+", t) for t in said), said)
            self.assertEqual(said.count("VideoReceiverOnRender2 channel=1 %s format=4" % size), 10)
            # Real-time pace: the tenth picture is not put in before 450 ms.
            self.assertGreaterEqual(time_of(lines, "video end") - time_of(lines, "video "), 0.45)
            # FFmpeg reads the dump: the same pictures, byte for byte.
            self.assertEqual(frame_digests(os.path.join(d, "video_1.y4m")), frame_digests(source))

    def test_pictures_come_back_identical(self):
        for size, raw in (("352x288", False), ("129x97", False), ("175x143", True)):
            with self.subTest(size=size, raw=raw):
                self.feed_and_compare(size, raw)

    def test_fed_tone_is_pulled_at_its_frequency(self):
        with tempfile.TemporaryDirectory() as d:
            write_tone(os.path.join(d, "tone.wav"), 0.5)
            # The pull starts 50 ms behind the feed, as a jitter buffer would.
            status, lines, err = run_host(d, LOOPBACK, "\n".join([
                "audio " + os.path.join(d, "tone.wav"), "wait 50", "pull 48000 2",
                "expect 10000 audio end", "wait 100", "stop pull", "quit"]) + "\n")
            self.assertEqual(status, 0, "\n".join(lines) + err)
            said = texts(lines)
            self.assertTrue(any(re.fullmatch(r"audio end blocks=50 late_ms=\d+", t) for t in said), said)
            answered = int(re.search(r"answered=(\d+)", [t for t in said if t.startswith("pull end")][0]).group(1))
            self.assertGreaterEqual(answered, 45, "each 10 ms block fed is pulled once")
            with wave.open(os.path.join(d, "pulled.wav")) as w:
                frames = w.readframes(w.getnframes())
            left = struct.unpack("<%dh" % (len(frames) // 2), frames)[0::2]
            self.assertGreaterEqual(sum(1 for s in left if s), 45 * 450, "45 blocks of tone at least")
            self.assertAlmostEqual(tone_frequency(left, 48000), 1000, delta=5)


if __name__ == "__main__":
    unittest.main()
