#!/usr/bin/env python3
"""Repair of recordings end to end: ivc_sample records a meeting that was not
closed and one cut inside a record, a ctypes host runs libjovira's "fix" job
and records its callbacks, tools/ivc_reader.py (an independent reader) judges
the result and Rewinder converts it, judged by ffprobe.

Environment: ORV_SOURCE_DIR, ORV_BINARY_DIR (CTest sets both)."""

import ctypes
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

SOURCE = os.environ.get("ORV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("ORV_BINARY_DIR", os.path.join(SOURCE, "build"))
SAMPLE = os.path.join(BINARY, "bin", "ivc_sample")
REWINDER = os.path.join(BINARY, "bin", "Rewinder")
READER = os.path.join(SOURCE, "tools", "ivc_reader.py")
# The environment of the judges (FFmpeg's tools): without the sanitizer
# runtime an instrumented run preloads into this process, which would watch
# the tools' own threads.
TOOL_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
LIBRARY = os.path.join(BINARY, "lib", "libjovira.so")

START = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
TEXT = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_char_p)


class Host:
    """Sends the session-tool items and records every callback of a job."""

    def __init__(self):
        self.lib = ctypes.CDLL(LIBRARY)
        self.lib.ORV_AVC_SetProperties.argtypes = [ctypes.c_char_p]
        self.events = []
        self.done = threading.Event()
        # Kept referenced for as long as the library may call them.
        self.callbacks = [
            ("ORV_AVC_SetSessionToolOnStart", START(lambda s: self.events.append(("start",)))),
            ("ORV_AVC_SetSessionToolOnProgress", TEXT(lambda s, p: self.events.append(("progress", p.decode())))),
            ("ORV_AVC_SetSessionToolOnEnd", TEXT(lambda s, d: self.finish(("end", d.decode())))),
            ("ORV_AVC_SetSessionToolOnError", TEXT(lambda s, t: self.finish(("error", t.decode())))),
        ]
        for name, callback in self.callbacks:
            getattr(self.lib, name)(callback)

    def finish(self, event):
        self.events.append(event)
        self.done.set()

    def run(self, command, source, destination="", **settings):
        """settings: further "jv_st_" items, e.g. start_time="00:00:05"."""
        self.events = []
        self.done.clear()
        items = "jv_st_source_file=%s" % source
        if destination:
            items += "?jv_st_destination_file=%s" % destination
        for key, value in settings.items():
            items += "?jv_st_%s=%s" % (key, value)
        items += "?jv_st_start=%s" % command
        self.lib.ORV_AVC_SetProperties(items.encode())
        if not self.done.wait(60):
            raise AssertionError("no end of the job: %r" % self.events)
        return self.events


def reader(path):
    p = subprocess.run([sys.executable, READER, path], capture_output=True, text=True, timeout=60)
    return p.returncode, (json.loads(p.stdout) if p.stdout else {}), p.stderr


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class RecordingFix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="recording_fix_")
        cls.host = Host()
        # Both record in real time: at once.
        options = {"open": ["--unclosed"], "cut": ["--truncate", "60"]}
        procs = {name: subprocess.Popen([SAMPLE, "-o", os.path.join(cls.work, name + ".ivc"), "-p", "2",
                                         "-d", "2500", "--size", "176x144", *extra])
                 for name, extra in options.items()}
        for p in procs.values():
            assert p.wait(timeout=120) == 0

    @classmethod
    def tearDownClass(cls):
        cls.host.lib.ORV_AVC_SetProperties(b"jv_quit=1")
        shutil.rmtree(cls.work)

    def path(self, name):
        return os.path.join(self.work, name)

    def test_fixed_recordings_read_and_convert(self):
        for name in ("open", "cut"):
            with self.subTest(name):
                source = self.path(name + ".ivc")
                before = sha256(source)
                code, _, _ = reader(source)
                self.assertEqual(code, 1, "the damaged recording is refused")

                events = self.host.run("fix", source)
                self.assertEqual(events[0], ("start",))
                self.assertEqual(events[-3:], [("progress", "100"), ("progress", "100"),
                                               ("end", source + "_fix")])
                self.assertEqual(sha256(source), before)

                code, summary, faults = reader(source + "_fix")
                self.assertEqual(code, 0, faults)
                self.assertFalse(summary["provisional"])
                self.assertGreater(summary["duration"], 1000)
                self.assertIn("index", summary)

                # Rewinder takes the repaired recording under an ".ivc" name.
                fixed = self.path(name + "_fixed.ivc")
                shutil.copyfile(source + "_fix", fixed)
                output = self.path(name + ".mp4")
                p = subprocess.run([REWINDER, "-i", fixed, "-o", output], capture_output=True, text=True,
                                   timeout=120)
                self.assertEqual(p.returncode, 0, p.stderr)
                probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                                        "-of", "csv=p=0", output], capture_output=True, text=True, timeout=60,
                                       env=TOOL_ENV)
                self.assertEqual(probe.returncode, 0, probe.stderr)
                self.assertGreater(float(probe.stdout), 0.5)

    def test_destination_naming_the_source_is_refused(self):
        source = self.path("open.ivc")
        before = sha256(source)
        hard = self.path("hard.ivc")
        soft = self.path("soft.ivc")
        if not os.path.exists(hard):
            os.link(source, hard)
            os.symlink(source, soft)
        for destination in (source, hard, soft):
            with self.subTest(destination):
                events = self.host.run("fix", source, destination)
                self.assertEqual(events, [("error", "Destination file open error.")])
                self.assertEqual(sha256(source), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
