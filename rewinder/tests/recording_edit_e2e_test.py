#!/usr/bin/env python3
"""Editing and extraction of recordings end to end: ivc_sample records a
20 s meeting of one participant (352x288 at 20 fps, announced at 512 kbit/s,
Speex audio) and one left open, a ctypes host runs libjovira's "cut",
"audiofix", "nomsg" and "save" jobs and records their callbacks,
tools/ivc_reader.py (an independent reader) judges the rewritten recordings,
Rewinder converts them, and ffprobe judges the files.

Environment: ORV_SOURCE_DIR, ORV_BINARY_DIR (CTest sets both)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recording_fix_e2e_test import READER, REWINDER, SAMPLE, TOOL_ENV, Host, sha256  # noqa: E402

SPEEX_PAYLOAD_TYPE = 112
KINDS = {"tunnel": 0, "message": 1}


def dump(path):
    """The reader's summary with every record, and its faults."""
    p = subprocess.run([sys.executable, READER, "--dump", path], capture_output=True, text=True, timeout=60)
    return json.loads(p.stdout) if p.stdout else {}, p.stderr.split("\n")[:-1]


def rewinder_converts(test, recording, work):
    """Rewinder takes a rewritten recording under an ".ivc" name; the video
    ffprobe reads back is `duration` s long."""
    named = os.path.join(work, os.path.basename(recording).replace(".", "_") + ".ivc")
    shutil.copyfile(recording, named)
    output = named[:-4] + ".mp4"
    p = subprocess.run([REWINDER, "-i", named, "-o", output], capture_output=True, text=True, timeout=120)
    test.assertEqual(p.returncode, 0, p.stderr)
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", output],
                           capture_output=True, text=True, timeout=60, env=TOOL_ENV)
    test.assertEqual(probe.returncode, 0, probe.stderr)
    return float(probe.stdout)


class RecordingEdit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="recording_edit_")
        cls.host = Host()
        cls.meeting = os.path.join(cls.work, "a.ivc")
        cls.open = os.path.join(cls.work, "open.ivc")
        cls.h264 = os.path.join(cls.work, "h264.ivc")
        # All record in real time: at once.
        procs = [subprocess.Popen([SAMPLE, "-o", cls.meeting, "-p", "1", "-d", "20000", "--video-kbps", "512",
                                   "--audio-codec", "3"]),
                 subprocess.Popen([SAMPLE, "-o", cls.open, "-p", "1", "-d", "1500", "--unclosed"]),
                 subprocess.Popen([SAMPLE, "-o", cls.h264, "-p", "1", "-d", "2000", "--size", "176x144",
                                   "--video-codec", "4"])]
        for p in procs:
            assert p.wait(timeout=120) == 0
        cls.source, faults = dump(cls.meeting)
        assert not faults, faults

    @classmethod
    def tearDownClass(cls):
        cls.host.lib.ORV_AVC_SetProperties(b"jv_quit=1")
        shutil.rmtree(cls.work)

    def run_job(self, command, destination="", **settings):
        before = sha256(self.meeting)
        events = self.host.run(command, self.meeting, destination, **settings)
        self.assertEqual(sha256(self.meeting), before, "the source unchanged")
        return events

    def assert_ended(self, events, destination):
        self.assertEqual(events[0], ("start",))
        self.assertEqual(events[-3:], [("progress", "100"), ("progress", "100"), ("end", destination)])

    def test_cut_keeps_five_seconds_and_the_conference(self):
        events = self.run_job("cut", start_time="00:00:05", end_time="00:00:10")
        self.assert_ended(events, self.meeting + "_cut")
        cut, faults = dump(self.meeting + "_cut")
        records = cut["dump"]
        messages = [r for r in self.source["dump"] if r[0] == KINDS["message"]]
        self.assertEqual(len(messages), 5)
        # The first four messages keep the times they were read with, ahead
        # of the range's own time 0 (unless the recorder, on a busy machine,
        # wrote them all in its first millisecond).
        behind = any(m[1] > 0 for m in messages[:4])
        self.assertEqual(faults, ["record times go backwards"] if behind else [])
        self.assertEqual(records[:4], messages[:4])
        self.assertEqual(records[4], [KINDS["message"], 0, messages[4][2], messages[4][3]],
                         "the last message before 5 s, at time 0")
        in_range = [r for r in self.source["dump"] if r[0] == KINDS["tunnel"] and 5000 <= r[1] <= 10000]
        base = in_range[0][1]
        self.assertEqual(records[5:], [[r[0], r[1] - base, r[2], r[3]] for r in in_range])
        self.assertEqual(records[5][1], 0)
        self.assertAlmostEqual(cut["duration"], 5000, delta=100)
        self.assertEqual(len(cut["index"]), cut["duration"] // 5000 + 1)
        self.assertAlmostEqual(rewinder_converts(self, self.meeting + "_cut", self.work), 5.0, delta=0.5)

    def test_audiofix_and_nomsg_rewrite_a_closed_recording(self):
        source = self.source["dump"]
        for command in ("audiofix", "nomsg"):
            with self.subTest(command):
                events = self.run_job(command)
                self.assert_ended(events, self.meeting + "_" + command)
                result, faults = dump(self.meeting + "_" + command)
                self.assertEqual(faults, [])
                self.assertEqual(len(result["index"]), len(self.source["index"]))
                if command == "nomsg":
                    # No chat in the meeting: every record kept as it was.
                    self.assertEqual(result["dump"], source)
                    self.assertEqual(result["duration"], self.source["duration"])
                    continue
                self.assertEqual(result["duration"], self.source["duration"] + 1)
                speex = 0
                for before, after in zip(source, result["dump"]):
                    self.assertEqual(after[:3], [before[0], before[1] + 1, before[2]])
                    payload = bytes.fromhex(before[3])
                    if before[0] == KINDS["tunnel"] and payload[1] & 0x7F == SPEEX_PAYLOAD_TYPE:
                        speex += 1
                        payload = payload[:1] + bytes([payload[1] | 0x80]) + payload[2:]
                    self.assertEqual(after[3], payload.hex())
                self.assertGreater(speex, 100)
                self.assertAlmostEqual(rewinder_converts(self, self.meeting + "_audiofix", self.work), 20.0,
                                       delta=1.0)

    def test_unclosed_recordings_are_left_to_fix(self):
        for command in ("audiofix", "cut", "nomsg"):
            with self.subTest(command):
                events = self.host.run(command, self.open)
                self.assertEqual(events[0], ("start",))
                self.assertEqual(events[-1][0], "error")
                self.assertTrue(events[-1][1].startswith(
                    "Index error. Use Fix command to correct session file and retry.\nSessionTool\n"), events[-1])

    def test_save_writes_the_conference_picture(self):
        events = self.run_job("save")
        output = os.path.join(self.work, "a.mp4")
        self.assert_ended(events, output)
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=width,height,r_frame_rate,duration", "-of", "json", output],
                               capture_output=True, text=True, timeout=60, env=TOOL_ENV)
        stream = json.loads(probe.stdout)["streams"][0]
        self.assertEqual((stream["width"], stream["height"], stream["r_frame_rate"]), (352, 288, "20/1"),
                         "50 ms frames")
        self.assertAlmostEqual(float(stream["duration"]), 20.0, delta=0.5)
        # The H.264 encoder writes the rate it was given (kbit/s) into the
        # stream: four times the conference's 512 kbit/s.
        with open(output, "rb") as f:
            self.assertIn(b" bitrate=2048 ", f.read())
        decode = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", output, "-f", "null", "-"],
                                capture_output=True, text=True, timeout=120, env=TOOL_ENV)
        self.assertEqual(decode.returncode, 0, decode.stderr)

    def test_save_decodes_h264_cameras(self):
        # The camera's colour (ivc_sample's first participant) below its
        # counter band, in the middle and at the end of the stream.
        events = self.host.run("save", self.h264, "")
        output = os.path.join(self.work, "h264.mp4")
        self.assert_ended(events, output)
        frames = subprocess.run(["ffmpeg", "-v", "error", "-i", output, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                capture_output=True, timeout=60, env=TOOL_ENV).stdout
        size = 176 * 144 * 3
        count = len(frames) // size
        self.assertGreater(count, 20)
        for n in (count // 2, count - 1):
            frame = frames[n * size:(n + 1) * size]
            centre = frame[(72 * 176 + 88) * 3:(72 * 176 + 88) * 3 + 3]
            for got, want in zip(centre, (200, 40, 40)):
                self.assertLessEqual(abs(got - want), 30, "frame %d shows %s" % (n, tuple(centre)))

    def test_defaults_and_destinations_naming_the_source(self):
        hard = os.path.join(self.work, "hard.ivc")
        soft = os.path.join(self.work, "soft.ivc")
        os.link(self.meeting, hard)
        os.symlink(self.meeting, soft)
        for command in ("fix", "audiofix", "nomsg", "cut", "save"):
            for destination in (self.meeting, hard, soft):
                with self.subTest(command=command, destination=destination):
                    events = self.run_job(command, destination)
                    self.assertEqual(events, [("error", "Destination file open error.")])
            if command != "save":
                with self.subTest(command=command, destination="default"):
                    self.assertEqual(self.run_job(command)[-1], ("end", self.meeting + "_" + command))


if __name__ == "__main__":
    unittest.main(verbosity=2)
