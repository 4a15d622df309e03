#!/usr/bin/env python3
"""Where pictures and sound land in converted movies: ivc_sample records
meetings with markers (every picture white and every tone silent for 200 ms
from given times), some with every microphone muted for a stretch while the
cameras and the screen go on, Rewinder (and libjovira's "save" job, through
a ctypes host) converts them, and FFmpeg decodes what was written. Each
silent variant is judged against the same meeting recorded without the
silence.

Environment: ORV_SOURCE_DIR, ORV_BINARY_DIR (CTest sets both)."""

import concurrent.futures
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conversion_e2e_test import (IVC_READER, REWINDER, SAMPLE, counter_of, pcm, recorded_audio_seconds,  # noqa: E402
                                 record_offsets, tone_of, tone_seconds, camera_port)
from recording_fix_e2e_test import TOOL_ENV, Host  # noqa: E402

FRAME = 0.05  # s: every recording's cameras and movies run at 20 frames/s
MARKER = 0.2  # s: how long a marker lasts
SIZE = (176, 144)
# Markers on the 5 frames/s screen's times too, so that every layout has a
# picture at each.
MEETING = ["-p", "3", "-d", "14000", "--screen", "--size", "176x144", "--markers", "1600,7000,12000,13000"]
ONE = ["-p", "1", "-d", "8000", "--size", "176x144", "--markers", "2000,5000,7000"]
SHARING = ["-p", "3", "-d", "12000", "--size", "176x144", "--markers", "3000,6000,9000"]

# name -> (ivc_sample options, the span of the recording's silence in s)
RECORDINGS = {
    "steady": (MEETING, None),
    "pause2": (MEETING + ["--mute", "6000:2000"], (6.0, 8.0)),
    "pause8": (MEETING + ["--mute", "3000:8000"], (3.0, 11.0)),
    "quiet_end": (MEETING + ["--mute", "10000:4000"], (10.0, 14.0)),
    # A recorder that stalls 700 ms every 5 s: no record at all, then a burst.
    "stall": (MEETING + ["--stalls", "5000:700"], None),
    "desktop": (MEETING[:4] + ["--desktop-screen"] + MEETING[5:], None),
    "desktop_pause8": (MEETING[:4] + ["--desktop-screen"] + MEETING[5:] + ["--mute", "3000:8000"], (3.0, 11.0)),
    "one": (ONE, None),
    "one_pause": (ONE + ["--mute", "2500:4000"], (2.5, 6.5)),
    # Screens that start and stop, and screens without cameras.
    "no_screen": (SHARING, None),
    "shared_4_to_8": (SHARING + ["--screen-span", "4000:8000"], None),
    "desktop_4_to_8": (SHARING + ["--desktop-screen", "--screen-span", "4000:8000"], None),
    "sharing_paused": (SHARING + ["--screen-off", "5000:4000"], None),
    "cameras_off": (SHARING + ["--screen", "--cameras-off"], None),
    "cameras_off_1fps": (SHARING + ["--screen", "--cameras-off", "--screen-fps", "1"], None),
    "cameras_off_15fps": (SHARING + ["--screen", "--cameras-off", "--screen-fps", "15"], None),
    "one_sharing": (ONE + ["--screen"], None),
}
SCREEN_CASES = {"no_screen", "shared_4_to_8", "desktop_4_to_8", "sharing_paused", "cameras_off", "cameras_off_1fps",
                "cameras_off_15fps"}
# The silent recordings, each beside its steady twin, in layout 0 and a grid
# (the desktop screen shows in layout 5 only).
PAIRS = [(name, twin, layout)
         for name, twin in (("pause2", "steady"), ("pause8", "steady"), ("quiet_end", "steady"))
         for layout in (0, 6)] + [("desktop_pause8", "desktop", 5)]

work = None
rec = {}
movies = {}    # (recording, layout) -> path; layout "save" for the save job
failures = []  # conversions that failed, with their output


# How late the recorder may write the first packet of a stream (or of its
# media after a pause of a second or more), against the stream's timestamps,
# before the rig counts as fallen behind: the converter anchors a stream's
# clock there.
RIG_LATE_MS = 60


def rig_lateness(path):
    """The most a stream's first packet (or its first after a pause) was
    written later than the stream's earliest, against their RTP timestamps
    (ms). Only a frame's first packet counts (ivc_sample gives it an even
    timestamp): the rest of a large one takes its time to write."""
    with open(path, "rb") as f:
        data = f.read()
    streams = {}
    for pos, kind in record_offsets(data):
        if kind != 0:
            continue
        time, port = struct.unpack_from("<Ii", data, pos + 4)
        stamp = struct.unpack_from(">I", data, pos + 16 + 4)[0]
        if stamp & 1:
            continue
        lates, starts, last = streams.setdefault(port, ([], [], None))
        if last is None or stamp - last > 1000:
            starts.append(time - stamp)
        lates.append(time - stamp)
        streams[port] = (lates, starts, stamp)
    return max((max(starts) - min(lates) for lates, starts, _ in streams.values()), default=0)


def record(name, options):
    """Records in real time; a recording whose writer fell behind (a busy
    machine) is made again, twice at most."""
    for attempt in range(3):
        p = subprocess.run([SAMPLE, "-o", rec[name], *options], capture_output=True, text=True, timeout=120)
        if p.returncode != 0:
            raise RuntimeError("ivc_sample %s failed: %s%s" % (name, p.stdout, p.stderr))
        late = rig_lateness(rec[name])
        if late <= RIG_LATE_MS:
            return
    raise RuntimeError("the rig fell behind: ivc_sample wrote the start of a stream of %s %d ms late, three times"
                       % (name, late))


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=300, env=TOOL_ENV)


def convert(name, layout):
    path = os.path.join(work, "%s_l%s.mp4" % (name, layout))
    p = run([REWINDER, "-i", rec[name], "-o", path, "-l", str(layout)])
    if p.returncode != 0:
        failures.append("%s layout %s: %s%s" % (name, layout, p.stdout, p.stderr))
    movies[(name, layout)] = path


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="movie_timing_")
    for name in RECORDINGS:
        rec[name] = os.path.join(work, name + ".ivc")
    # Each records in real time: all at once.
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(RECORDINGS)) as pool:
        for future in [pool.submit(record, name, options) for name, (options, _) in RECORDINGS.items()]:
            future.result()
    jobs = {(name, layout) for pair in PAIRS for name, layout in ((pair[0], pair[2]), (pair[1], pair[2]))}
    jobs |= {("stall", 0), ("stall", 6), ("one", 0), ("one", 1), ("one", 6)}
    jobs |= {("steady", layout) for layout in (2, 3, 4)}
    jobs |= {(name, layout) for name in ("no_screen", "sharing_paused") for layout in (3, 4, 6)}
    jobs |= {("shared_4_to_8", 3), ("desktop_4_to_8", 5), ("cameras_off_1fps", 3), ("cameras_off_15fps", 3)}
    jobs |= {(name, layout) for name in ("cameras_off", "one_sharing") for layout in (2, 3, 4, 6)}
    jobs |= {("one_sharing", 0)}
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        for future in [pool.submit(convert, *job) for job in sorted(jobs)]:
            future.result()
    # The save job writes one stream's pictures as they are (one participant).
    host = Host()
    try:
        for name in ("one", "one_pause"):
            path = os.path.join(work, name + "_save.mp4")
            events = host.run("save", rec[name], path)
            if events[-1] != ("end", path):
                failures.append("save %s: %s" % (name, events[-3:]))
            movies[(name, "save")] = path
    finally:
        host.lib.ORV_AVC_SetProperties(b"jv_quit=1")


def tearDownModule():
    if work and not os.environ.get("ORV_KEEP_TEST_FILES"):
        shutil.rmtree(work, ignore_errors=True)


class Movie:
    """A movie decoded to small grey frames (64 x 36, enough to tell pictures
    apart), or only an area of it (FFmpeg's crop=w:h:x:y), and its sound at
    8 kHz."""

    def __init__(self, path, area=None):
        self.path = path
        p = run(["ffprobe", "-v", "error", "-print_format", "json", "-show_format", path])
        if p.returncode != 0:
            raise AssertionError("ffprobe %s: %s" % (path, p.stderr))
        self.length = float(json.loads(p.stdout)["format"]["duration"])
        scale = ("crop=%s," % area if area else "") + "scale=64:36"
        data = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", scale, "-f", "rawvideo",
                               "-pix_fmt", "gray", "-"], capture_output=True, timeout=120, check=True,
                              env=TOOL_ENV).stdout
        self.frames = [data[i:i + 64 * 36] for i in range(0, len(data) - 64 * 36 + 1, 64 * 36)]
        self.sound = pcm(path)

    @staticmethod
    def distance(a, b):
        return sum(abs(x - y) for x, y in zip(a, b)) / len(a)

    def new_pictures(self, begin, end):
        """Frames in [begin, end) s that differ from the frame before."""
        return sum(1 for i in range(1, len(self.frames))
                   if begin <= i * FRAME < end and self.distance(self.frames[i], self.frames[i - 1]) > 0.5)

    def marker_pictures(self):
        """Times (s) of the first frame of each run of white frames."""
        white = [sum(v > 230 for v in f) > len(f) * 0.15 for f in self.frames]
        return [i * FRAME for i in range(len(white)) if white[i] and (i == 0 or not white[i - 1])]

    def tone_breaks(self):
        """Start times (s) of the sound's silences of 100 ms or longer."""
        block = 40  # 5 ms at 8 kHz
        quiet = [math.sqrt(sum(x * x for x in self.sound[i:i + block]) / block) < 200
                 for i in range(0, len(self.sound) - block + 1, block)]
        starts, i = [], 0
        while i < len(quiet):
            j = i
            while j < len(quiet) and quiet[j]:
                j += 1
            if j - i >= 20:
                starts.append(i * 0.005)
            i = max(j, i + 1)
        return starts


_decoded = {}


def movie(name, layout, area=None):
    key = (name, layout, area)
    if key not in _decoded:
        _decoded[key] = Movie(movies[(name, layout)], area)
    return _decoded[key]


def recording_length(name):
    p = subprocess.run([sys.executable, IVC_READER, rec[name]], capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        raise AssertionError("ivc_reader %s: %s" % (name, p.stderr))
    return json.loads(p.stdout)["duration"] / 1000.0


class MovieTiming(unittest.TestCase):
    def setUp(self):
        self.assertEqual(failures, [], "conversions failed")

    def test_pictures_of_a_silent_stretch_are_all_shown(self):
        # While every microphone is muted the cameras and the screen go on:
        # the movie must show their pictures as it does without the silence.
        for name, twin, layout in PAIRS + [("one_pause", "one", "save")]:
            begin, end = RECORDINGS[name][1]
            with self.subTest(name, layout=layout):
                got, want = movie(name, layout).new_pictures(begin, end), movie(twin, layout).new_pictures(begin, end)
                self.assertGreater(want, 0)
                self.assertGreaterEqual(got, 0.9 * want, "%d new pictures in %.1f-%.1f s, %d without the silence"
                                        % (got, begin, end, want))

    def test_pictures_after_a_silent_stretch_land_where_they_do_without_it(self):
        for name, twin, layout in PAIRS:
            end = RECORDINGS[name][1][1]
            with self.subTest(name, layout=layout):
                got, want = movie(name, layout).frames, movie(twin, layout).frames
                off = [i * FRAME for i in range(int(end / FRAME), min(len(got), len(want)))
                       if min(Movie.distance(got[i], want[j]) for j in (i - 1, i, i + 1) if 0 <= j < len(want)) > 3]
                self.assertEqual(off, [], "pictures more than a frame away from where they land without the "
                                          "silence, at these times (s)")

    def test_movies_last_as_long_as_their_recording(self):
        for (name, layout) in sorted(movies, key=str):
            with self.subTest(name, layout=layout):
                length, recording = movie(name, layout).length, recording_length(name)
                self.assertLessEqual(abs(length - recording), 0.1,
                                     "the movie lasts %.3f s, the recording %.3f s" % (length, recording))

    def test_markers_show_with_their_sound(self):
        # Each marker's picture within one frame of its time and of its
        # sound's break (none while the microphones are muted); in the
        # movies of meetings whose layout shows a camera or a screen all the
        # time (the others are SharedScreen's).
        for (name, layout) in sorted(movies, key=str):
            if name in SCREEN_CASES:
                continue
            options, silence = RECORDINGS[name]
            marks = [int(t) / 1000.0 for t in options[options.index("--markers") + 1].split(",")]
            with self.subTest(name, layout=layout):
                m = movie(name, layout)
                pictures, breaks = m.marker_pictures(), m.tone_breaks()
                self.assertEqual(len(pictures), len(marks), "marker pictures at %s, markers at %s" % (pictures, marks))
                for mark, picture in zip(marks, pictures):
                    self.assertLessEqual(abs(picture - mark), FRAME + 0.01, "the %.1f s marker shows at %.2f s"
                                         % (mark, picture))
                    if silence and silence[0] <= mark < silence[1]:
                        continue
                    heard = min(breaks, key=lambda b: abs(b - mark))
                    self.assertLessEqual(abs(picture - heard), FRAME + 0.01,
                                         "the %.1f s marker shows at %.2f s, its sound breaks at %.2f s"
                                         % (mark, picture, heard))

    def test_one_participant_shows_every_picture(self):
        # Layout 0 draws the camera's picture as it is, layout 1 fits it to
        # the whole frame: its counter is read back from every frame, and
        # every picture sent (but the white ones of the markers) is there.
        sent = int(8.0 / FRAME)
        marks = [2.0, 5.0, 7.0]
        expected = {n for n in range(sent) if not any(m <= n * FRAME < m + MARKER for m in marks)}
        for layout, size in ((0, SIZE), (1, (352, 288)), ("save", SIZE)):
            with self.subTest(layout=layout):
                data = subprocess.run(["ffmpeg", "-v", "error", "-i", movies[("one", layout)], "-f", "rawvideo",
                                       "-pix_fmt", "gray", "-"], capture_output=True, timeout=120, check=True,
                                      env=TOOL_ENV).stdout
                n = size[0] * size[1]
                shown = {counter_of(data[i:i + n], *size) for i in range(0, len(data) - n + 1, n)}
                self.assertEqual(sorted(expected - shown), [], "pictures never shown")
        # Layout 6 draws it in a tile: every frame but the markers' shows a
        # new picture.
        m = movie("one", 6)
        self.assertGreaterEqual(m.new_pictures(0, 8.0), len(expected) - 1)

    def test_one_participant_with_a_screen_in_every_layout(self):
        # As long as the single camera's own movie, and where the layout
        # shows the camera (its tile: the thumbnail of layout 4, the sidebar
        # of layout 6), a new picture in every frame the camera's own movie
        # has one.
        full = movie("one_sharing", 0)
        for layout, area in ((2, None), (3, None), (4, "176:144:0:620"), (6, "320:768:960:0")):
            with self.subTest(layout=layout):
                m = movie("one_sharing", layout)
                self.assertLessEqual(abs(m.length - full.length), FRAME + 0.01,
                                     "%.3f s long, the camera alone %.3f s" % (m.length, full.length))
                if layout != 3:
                    got, want = movie("one_sharing", layout, area).new_pictures(0, 8.0), full.new_pictures(0, 8.0)
                    self.assertGreaterEqual(got, want - 1, "%d new pictures, the camera alone %d" % (got, want))

    def test_a_recorder_that_stalled_keeps_its_tone_whole(self):
        for layout in (0, 6):
            samples = pcm(movies[("stall", layout)])
            for participant in range(3):
                with self.subTest(layout=layout, participant=participant):
                    recorded = recorded_audio_seconds(rec["stall"], camera_port(participant) + 2)
                    heard = tone_seconds(samples, tone_of(participant), 8000)
                    # The markers silence 4 x 200 ms of every tone.
                    self.assertGreaterEqual(heard, recorded - 0.8 - 0.15,
                                            "%.2f s of tone, %.2f s recorded" % (heard, recorded))



def black(frame):
    return max(frame) < 40


class SharedScreen(unittest.TestCase):
    """A screen that stops, pauses or is alone (every camera off)."""

    def setUp(self):
        self.assertEqual(failures, [], "conversions failed")

    def test_a_screen_that_stopped_leaves_the_screen_layouts_black(self):
        # Shared from 4 to 8 s at 5 pictures a second: the last one at 7.8 s,
        # black 2001 ms later up to the end.
        for name, layout in (("shared_4_to_8", 3), ("desktop_4_to_8", 5)):
            with self.subTest(name, layout=layout):
                frames = movie(name, layout).frames
                shown = [i * FRAME for i, f in enumerate(frames) if not black(f)]
                self.assertTrue(shown, "the screen never shows")
                self.assertAlmostEqual(shown[0], 4.0, delta=FRAME + 0.01)
                self.assertAlmostEqual(shown[-1] + FRAME, 7.8 + 2.001, delta=FRAME + 0.01,
                                       msg="the screen shows until %.2f s" % (shown[-1] + FRAME))
                self.assertAlmostEqual(len(frames) * FRAME, 12.0, delta=0.1)

    def test_a_paused_screen_leaves_every_screen_layout(self):
        # Paused from 5 to 9 s: its last picture at 4.8 s. From 2001 ms
        # after it until the next, each layout shows what it shows of the
        # same meeting without a screen.
        for layout in (3, 4, 6):
            with self.subTest(layout=layout):
                got, want = movie("sharing_paused", layout).frames, movie("no_screen", layout).frames
                first, last = int(round((4.8 + 2.001) / FRAME)) + 1, int(round(9.0 / FRAME)) - 1
                off = [i * FRAME for i in range(first, last)
                       if min(Movie.distance(got[i], want[j]) for j in (i - 1, i, i + 1)) > 3]
                self.assertEqual(off, [], "frames that still show the screen, at these times (s)")
                # Before: the screen is there.
                self.assertGreater(min(Movie.distance(got[i], want[i]) for i in range(first - 15, first - 5)), 3)

    def test_screen_pictures_show_with_their_sound_without_cameras(self):
        for name, layouts in (("cameras_off", (2, 3, 4, 6)), ("cameras_off_1fps", (3,)),
                              ("cameras_off_15fps", (3,))):
            for layout in layouts:
                with self.subTest(name, layout=layout):
                    m = movie(name, layout)
                    pictures, breaks = m.marker_pictures(), m.tone_breaks()
                    self.assertEqual(len(pictures), 3, "marker pictures at %s" % pictures)
                    for mark, picture in zip((3.0, 6.0, 9.0), pictures):
                        heard = min(breaks, key=lambda b: abs(b - mark))
                        self.assertLessEqual(abs(picture - heard), FRAME + 0.01,
                                             "the %.1f s marker shows at %.2f s, its sound breaks at %.2f s"
                                             % (mark, picture, heard))


if __name__ == "__main__":
    unittest.main(verbosity=2)
