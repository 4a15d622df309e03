#!/usr/bin/env python3
"""End-to-end conversion: ivc_sample records short meetings, Rewinder converts
them through libjovira, and FFmpeg (a reader we did not write) judges the MP4
and MP3 files. Recordings are made once, in parallel, and every conversion
runs once in a thread pool before the checks.

Environment: ORV_SOURCE_DIR, ORV_BINARY_DIR (CTest sets both)."""

import concurrent.futures
import json
import math
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("ORV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("ORV_BINARY_DIR", os.path.join(SOURCE, "build"))
SAMPLE = os.path.join(BINARY, "bin", "ivc_sample")
REWINDER = os.path.join(BINARY, "bin", "Rewinder")
EXTRACT = os.path.join(SOURCE, "tools", "ivc_sample", "ivc_extract.py")
IVC_READER = os.path.join(SOURCE, "tools", "ivc_reader.py")
FINGERPRINT = os.path.join(SOURCE, "tools", "conversion_fingerprint.sh")

FPS = 20
BASE_PORT = 60000
COUNTER_BITS = 16
SIZE = (176, 144)  # a multiple of 8, so cameras encode at the conference size


# The camera colour of each participant (RGB), as ivc_sample paints it.
PARTICIPANT_COLOURS = [(200, 40, 40), (40, 170, 60), (50, 80, 210), (210, 180, 40)]


def tone_of(participant):
    return 400 + 200 * participant


def camera_port(participant):
    return BASE_PORT + 10 * (participant + 1)


# name -> ivc_sample options; each records in real time, so all run at once.
RECORDINGS = {
    "screen3": ["-p", "3", "-d", "4000", "--screen", "--size", "176x144"],
    "gap2": ["-p", "2", "-d", "5500", "--gap", "1000", "--size", "176x144"],
    "wrap2": ["-p", "2", "-d", "3000", "--wrap", "--size", "176x144"],
    "odd2": ["-p", "2", "-d", "2000", "--size", "175x143"],
    "cut2": ["-p", "2", "-d", "3000", "--truncate", "60", "--size", "176x144"],
    "open1": ["-p", "1", "-d", "1500", "--unclosed", "--size", "176x144"],
    "four": ["-p", "4", "-d", "2000", "--size", "176x144"],
    # A recorder on a loaded machine: it stalls 300 ms each second and then
    # writes what waited at once, around a 3 s gap, and stops in a stall.
    "loaded3": ["-p", "3", "-d", "6000", "--size", "176x144", "--stalls", "1000:300", "--gap", "2500"],
    # 28 frames/s: a frame of 35.714 ms, whose whole milliseconds would run
    # 2 % fast.
    "fps28": ["-p", "2", "-d", "7000", "--size", "176x144", "--fps", "28"],
    # The same meeting with H.264 cameras (video codec 4).
    "four_h264": ["-p", "4", "-d", "2000", "--size", "176x144", "--video-codec", "4"],
    # The conference's rates in kbit/s, as libjvmp reads them.
    "rate350": ["-p", "1", "-d", "1500", "--size", "176x144", "--video-kbps", "350", "--audio-kbps", "22"],
    "rate512": ["-p", "1", "-d", "1500", "--size", "176x144", "--video-kbps", "512", "--audio-kbps", "128"],
    "rate3000": ["-p", "1", "-d", "1500", "--size", "176x144", "--video-kbps", "3000", "--audio-kbps", "128"],
    "ratemax": ["-p", "1", "-d", "1000", "--size", "176x144", "--video-kbps", "2147483647",
                "--audio-kbps", "2147483647"],
    # A folder's first meeting leaves nothing in the second one's pictures.
    "folderA": ["-p", "4", "-d", "1500", "--screen", "--size", "176x144"],
    "folderB": ["-p", "2", "-d", "2000", "--no-watermarks", "--size", "176x144"],
    # Short audio packets and a meeting without sound (ShortAudioPackets,
    # RecordingWithoutSound below): every microphone's 80 ms packets hold
    # only their first 60 ms, with media from 0 to 2 s and from 5 s on;
    # cameras without microphones.
    "short3": ["-p", "3", "-d", "5600", "--size", "176x144", "--short-audio", "--gap", "2000"],
    "silent2": ["-p", "2", "-d", "1500", "--size", "176x144", "--no-audio"],
}

work = None
rec = {}       # name -> path of the recording
runs = {}      # key -> (returncode, stdout, stderr, output path)


def run(cmd, **kw):
    # A guard against a hang only: an instrumented Rewinder on a busy machine
    # takes minutes for the larger layouts.
    return subprocess.run(cmd, capture_output=True, text=True, timeout=300, **kw)


def rewinder(key, recording, output, *args, env=None, file_limit=None):
    def limit():
        # Writes beyond the limit fail (EFBIG) as on a full disk.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
    p = run([REWINDER, "-i", recording, "-o", output, *args], env=env,
            preexec_fn=limit if file_limit is not None else None)
    runs[key] = (p.returncode, p.stdout, p.stderr, output)


def prefilled(name, content=b"the file that was here"):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(content)
    return path


def ffprobe(path):
    p = run(["ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format", path])
    if p.returncode != 0:
        raise AssertionError("ffprobe %s: %s" % (path, p.stderr))
    return json.loads(p.stdout)


def gray_frames(path, width, height, last_only=False):
    """Decodes a video file to 8-bit luma frames."""
    cmd = ["ffmpeg", "-v", "error"]
    if last_only:
        cmd += ["-sseof", "-0.5"]
    cmd += ["-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"]
    data = subprocess.run(cmd, capture_output=True, timeout=120, check=True).stdout
    size = width * height
    return [data[i:i + size] for i in range(0, len(data) - size + 1, size)]


def counter_of(frame, width, height, x0=0, y0=0, w=None, h=None):
    """Reads the frame number from the top band of a camera picture drawn at
    (x0, y0) with size w x h inside a luma frame of width x height."""
    w = w or width
    h = h or height
    band = max(8, h // 8)
    y = y0 + band // 2
    n = 0
    for bit in range(COUNTER_BITS):
        x = x0 + (2 * bit + 1) * w // (2 * COUNTER_BITS)
        n = (n << 1) | (1 if frame[y * width + x] >= 128 else 0)
    return n


def pcm(path, rate=8000):
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-ac", "1", "-ar", str(rate),
                           "-f", "s16le", "-"], capture_output=True, timeout=60, check=True).stdout
    return struct.unpack("<%dh" % (len(data) // 2), data)


def goertzel(samples, freq, rate):
    """Amplitude of one frequency in a block of samples (normalised to 0..32768)."""
    k = 2.0 * math.cos(2.0 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 2.0 * math.sqrt(max(power, 0.0)) / len(samples)


def rms(samples):
    return math.sqrt(sum(x * x for x in samples) / max(1, len(samples)))


def craft(source, target, edit):
    with open(source, "rb") as f:
        data = bytearray(f.read())
    edit(data)
    with open(target, "wb") as f:
        f.write(data)
    return target


def record_offsets(data):
    pos, out = 32, []
    while pos + 16 <= len(data):
        kind, _, _, length = struct.unpack_from("<IIiI", data, pos)
        out.append((pos, kind))
        if kind == 3:
            break
        pos += 16 + length
    return out


def recorded_audio_seconds(path, port):
    """Seconds of audio the recording holds on one port: its packets times
    the step of their RTP timestamps (ms), whenever they arrived."""
    with open(path, "rb") as f:
        data = f.read()
    stamps = []
    for pos, kind in record_offsets(data):
        if kind == 0 and struct.unpack_from("<i", data, pos + 8)[0] == port:
            stamps.append(struct.unpack_from(">I", data, pos + 16 + 4)[0])
    step = min(b - a for a, b in zip(stamps, stamps[1:]) if b > a)
    return len(stamps) * step / 1000.0


def tone_seconds(samples, freq, rate, block_ms=20):
    """Seconds of blocks in which the tone sounds."""
    block = rate * block_ms // 1000
    return sum(goertzel(samples[i:i + block], freq, rate) > 300
               for i in range(0, len(samples) - block + 1, block)) * block_ms / 1000.0


def huge_length(data):
    pos = [p for p, kind in record_offsets(data) if kind != 3][5]
    struct.pack_into("<I", data, pos + 12, 0xFFFFFFF0)


def bad_index(data):
    # The index record's kind turns into one no reader knows.
    pos = [p for p, kind in record_offsets(data) if kind == 3][0]
    struct.pack_into("<I", data, pos, 7)


def shift_ports(data):
    # Every media record moves 1000 ports away from the conference's base.
    for pos, kind in record_offsets(data):
        if kind == 0:
            port = struct.unpack_from("<i", data, pos + 8)[0]
            struct.pack_into("<i", data, pos + 8, port + 1000)


def setUpModule():
    global work
    # CTest builds the programs and scripts/setup installs the tools: a
    # missing one fails every case by name.
    missing = [p + " (not built)" for p in (SAMPLE, REWINDER) if not os.access(p, os.X_OK)]
    missing += [t + " not found on PATH" for t in ("ffmpeg", "ffprobe") if shutil.which(t) is None]
    if missing:
        raise RuntimeError("missing: %s" % ", ".join(missing))
    work = tempfile.mkdtemp(prefix="rewinder_e2e_")
    procs = {}
    for port_offset, (name, opts) in enumerate(RECORDINGS.items()):
        rec[name] = os.path.join(work, name + ".ivc")
        procs[name] = subprocess.Popen([SAMPLE, "-o", rec[name], *opts],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    for name, p in procs.items():
        out = p.communicate(timeout=60)[0]
        if p.returncode != 0:
            raise RuntimeError("ivc_sample %s failed: %s" % (name, out.decode(errors="replace")))

    rec["huge"] = craft(rec["four"], os.path.join(work, "huge.ivc"), huge_length)
    rec["badindex"] = craft(rec["four"], os.path.join(work, "badindex.ivc"), bad_index)
    rec["portless"] = craft(rec["four"], os.path.join(work, "portless.ivc"), shift_ports)
    rec["same"] = craft(rec["four"], os.path.join(work, "same.ivc"), lambda data: None)
    os.link(rec["same"], os.path.join(work, "same_link.mp4"))

    jobs = [("layout%d" % n, rec["screen3"], os.path.join(work, "screen3_l%d.mp4" % n), "-l", str(n))
            for n in range(7)]
    jobs += [
        ("audio", rec["gap2"], os.path.join(work, "gap2.mp3"), "-t", "audio"),
        ("gap_video", rec["gap2"], os.path.join(work, "gap2.mp4"), "-l", "0"),
        ("wrap", rec["wrap2"], os.path.join(work, "wrap2.mp4"), "-l", "0"),
        ("odd1", rec["odd2"], os.path.join(work, "odd2_l1.mp4"), "-l", "1"),
        ("odd0", rec["odd2"], os.path.join(work, "odd2_l0.mp4"), "-l", "0"),
        ("cut", rec["cut2"], os.path.join(work, "cut2.mp4"), "-l", "0"),
        ("four6", rec["four"], os.path.join(work, "four_l6.mp4"), "-l", "6"),
        ("loaded6", rec["loaded3"], os.path.join(work, "loaded3_l6.mp4"), "-l", "6"),
        ("loaded0", rec["loaded3"], os.path.join(work, "loaded3_l0.mp4"), "-l", "0"),
        ("loaded_audio", rec["loaded3"], os.path.join(work, "loaded3.mp3"), "-t", "audio"),
        ("fps28", rec["fps28"], os.path.join(work, "fps28_l6.mp4"), "-l", "6"),
        ("four6_h264", rec["four_h264"], os.path.join(work, "four_h264_l6.mp4"), "-l", "6"),
        ("four0_h264", rec["four_h264"], os.path.join(work, "four_h264_l0.mp4"), "-l", "0"),
        ("open", rec["open1"], os.path.join(work, "open1.mp4")),
        ("huge", rec["huge"], os.path.join(work, "huge.mp4")),
        ("badindex", rec["badindex"], os.path.join(work, "badindex.mp4")),
        ("ipc_file", rec["four"], os.path.join(work, "four_ipc.mp3"), "-t", "audio", "--ipc"),
        ("text_file", rec["four"], os.path.join(work, "four_text.mp3"), "-t", "audio"),
        ("noext", rec["four"], os.path.join(work, "four_noext"), "-l", "1"),
        ("portless", rec["portless"], os.path.join(work, "portless.mp4"), "-l", "1"),
        ("same_audio", rec["same"], rec["same"], "-t", "audio"),
        ("same_video", rec["same"], os.path.join(work, "same_link.mp4")),
        ("devfull_audio", rec["four"], "/dev/full", "-t", "audio"),
        ("devfull_video", rec["four"], "/dev/full", "-l", "1"),
    ]
    for kbps in (350, 512, 3000, "max"):
        name = "rate%s" % kbps
        jobs += [(name, rec[name], os.path.join(work, name + ".mp4"), "-l", "0"),
                 (name + "_audio", rec[name], os.path.join(work, name + ".mp3"), "-t", "audio")]
    # Short audio packets and a meeting without sound.
    jobs += [
        ("short_audio", rec["short3"], os.path.join(work, "short3.mp3"), "-t", "audio"),
        ("short0", rec["short3"], os.path.join(work, "short3_l0.mp4"), "-l", "0"),
        ("silent_audio", rec["silent2"], os.path.join(work, "silent2.mp3"), "-t", "audio"),
    ]
    # Full disks: while writing (the file that was there stays as it was),
    # and from the first byte (the header).
    limited = [("full_video", prefilled("full.mp4"), 60000, "-l", "1"),
               ("full_audio", prefilled("full.mp3"), 8000, "-t", "audio"),
               ("full_header", os.path.join(work, "full_header.mp4"), 1, "-l", "1")]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        futures = [pool.submit(rewinder, *job) for job in jobs]
        futures += [pool.submit(rewinder, key, rec["four"], output, *args, file_limit=size)
                    for key, output, size, *args in limited]
        for future in futures:
            future.result()


def tearDownModule():
    if work and not os.environ.get("ORV_KEEP_TEST_FILES"):
        shutil.rmtree(work, ignore_errors=True)


def video_stream(info):
    return next(s for s in info["streams"] if s["codec_type"] == "video")


def audio_stream(info):
    return next(s for s in info["streams"] if s["codec_type"] == "audio")


def stream_end(stream):
    return float(stream.get("start_time", 0)) + float(stream["duration"])


class ComposedVideo(unittest.TestCase):
    def converted(self, key):
        code, out, err, path = runs[key]
        self.assertEqual(code, 0, "%s: Rewinder failed\n%s%s" % (key, out, err))
        self.assertTrue(os.path.getsize(path) > 0, key)
        return path

    def assertDecodesCleanly(self, path):
        p = run(["ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"])
        self.assertEqual((p.returncode, p.stdout + p.stderr), (0, ""), path)

    def test_layouts_have_their_size_rate_and_duration(self):
        sizes = {0: SIZE, 1: (352, 288), 2: (352, 288)}
        for n in range(7):
            with self.subTest(layout=n):
                path = self.converted("layout%d" % n)
                info = ffprobe(path)
                video = video_stream(info)
                self.assertEqual((video["width"], video["height"]), sizes.get(n, (1280, 768)))
                self.assertEqual(video["codec_name"], "h264")
                self.assertEqual(video["r_frame_rate"], "%d/1" % FPS)
                self.assertAlmostEqual(float(info["format"]["duration"]), 4.0, delta=0.5)
                self.assertAlmostEqual(float(video["duration"]), 4.0, delta=0.5)
                self.assertIn("audio", [s["codec_type"] for s in info["streams"]])
                self.assertDecodesCleanly(path)

    def test_screen_only_layouts_keep_video_within_half_a_second_of_audio(self):
        # In layouts 3 and 5 only screen pictures (5 per second here) and
        # repetitions advance the video; the last picture is held to the end
        # of the audio.
        for n in (3, 5):
            with self.subTest(layout=n):
                info = ffprobe(self.converted("layout%d" % n))
                skew = stream_end(audio_stream(info)) - stream_end(video_stream(info))
                print("layout%d: video/audio end skew %.3f s" % (n, skew), file=sys.stderr)
                self.assertLessEqual(abs(skew), 0.5)

    def test_last_second_reaches_the_output_and_audio_keeps_up(self):
        # Layout 0 shows channel 0 full frame at the conference size, so its
        # frame counter can be read back from the last output frame.
        path = self.converted("layout0")
        ivf = os.path.join(work, "screen3_cam0.ivf")
        subprocess.run([sys.executable, EXTRACT, rec["screen3"], "video", str(camera_port(0)), ivf],
                       check=True, capture_output=True, timeout=60)
        source_last = counter_of(gray_frames(ivf, *SIZE, last_only=True)[-1], *SIZE)
        output_last = counter_of(gray_frames(path, *SIZE, last_only=True)[-1], *SIZE)
        self.assertGreater(source_last, 2 * FPS)
        self.assertLessEqual(abs(source_last - output_last), 0.2 * FPS,
                             "source ends at frame %d, output at %d" % (source_last, output_last))

        for key in ("layout0", "layout6", "gap_video"):
            info = ffprobe(self.converted(key))
            skew = abs(stream_end(video_stream(info)) - stream_end(audio_stream(info)))
            print("%s: video/audio end skew %.3f s" % (key, skew), file=sys.stderr)
            self.assertLessEqual(skew, 0.5, key)

    def test_conversions_last_as_long_as_their_recording(self):
        for key, name in (("loaded6", "loaded3"), ("loaded0", "loaded3"), ("loaded_audio", "loaded3"),
                          ("fps28", "fps28")):
            with self.subTest(key):
                # The recording's own length, as an independent reader finds it.
                p = run([sys.executable, IVC_READER, rec[name]])
                self.assertEqual(p.returncode, 0, p.stderr)
                recording = json.loads(p.stdout)["duration"] / 1000.0
                code, out, err, path = runs[key]
                self.assertEqual(code, 0, out + err)
                length = float(ffprobe(path)["format"]["duration"])
                self.assertLessEqual(abs(length - recording), 0.1,
                                     "%s lasts %.3f s, the recording %.3f s" % (key, length, recording))

    def test_wrapped_sequence_numbers_lose_no_frame(self):
        path = self.converted("wrap")
        ivf = os.path.join(work, "wrap_cam0.ivf")
        subprocess.run([sys.executable, EXTRACT, rec["wrap2"], "video", str(camera_port(0)), ivf],
                       check=True, capture_output=True, timeout=60)
        source = {counter_of(f, *SIZE) for f in gray_frames(ivf, *SIZE)}
        output = {counter_of(f, *SIZE) for f in gray_frames(path, *SIZE)}
        self.assertGreater(len(source), 2 * FPS)
        self.assertEqual(sorted(source - output), [], "frames of the recording missing in the output")
        self.assertDecodesCleanly(path)

    def test_odd_picture_sizes_give_even_outputs(self):
        for key, size in (("odd0", (174, 142)), ("odd1", (350, 286))):
            with self.subTest(key):
                path = self.converted(key)
                video = video_stream(ffprobe(path))
                w, h = video["width"], video["height"]
                self.assertEqual((w % 2, h % 2), (0, 0))
                self.assertLessEqual(abs(w - size[0]), 2)
                self.assertLessEqual(abs(h - size[1]), 2)
                self.assertDecodesCleanly(path)

    def test_truncated_recording_converts_up_to_its_end(self):
        path = self.converted("cut")
        info = ffprobe(path)
        # The cut is at 60 % of the file; the output runs up to about there.
        self.assertAlmostEqual(float(info["format"]["duration"]), 1.8, delta=0.6)
        self.assertDecodesCleanly(path)

    def test_four_participants_in_layout_6(self):
        for key in ("four6", "four6_h264"):
            with self.subTest(key):
                self.assertFourTilesInLayout6(self.converted(key))

    def assertFourTilesInLayout6(self, path):
        video = video_stream(ffprobe(path))
        width, height = video["width"], video["height"]
        self.assertEqual((width, height), (1280, 768))
        self.assertDecodesCleanly(path)

        # Two rows of two 640 x 384 cells; a 176 x 144 picture fills the
        # cell's height: 468 x 384, 86 pixels from the cell's left edge. The
        # name sits in a dark band 347 pixels below the tile's top.
        rgb = subprocess.run(["ffmpeg", "-v", "error", "-ss", "1.0", "-i", path, "-frames:v", "1",
                              "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True, timeout=60, check=True).stdout
        self.assertEqual(len(rgb), width * height * 3)

        def pixel(x, y):
            o = 3 * (y * width + x)
            return rgb[o:o + 3]

        def luma(p):
            return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]

        def median_colour(cx, cy, r=15):
            patch = [pixel(x, y) for y in range(cy - r, cy + r + 1) for x in range(cx - r, cx + r + 1)]
            return tuple(sorted(p[c] for p in patch)[len(patch) // 2] for c in range(3))

        for k in range(4):
            with self.subTest(participant=k):
                x0, y0 = (k % 2) * 640 + 86, (k // 2) * 384
                centre = median_colour(x0 + 234, y0 + 192)
                for got, want in zip(centre, PARTICIPANT_COLOURS[k]):
                    self.assertLessEqual(abs(got - want), 30, "tile centre %s" % (centre,))
                # Outside the tile, the cell stays black.
                self.assertLess(max(median_colour(x0 - 40, y0 + 192, r=10)), 30)
                band = [luma(pixel(x, y)) for y in range(y0 + 352, y0 + 378) for x in range(x0, x0 + 468)]
                dark = sum(1 for v in band if v < luma(centre) - 25)
                bright = sum(1 for v in band if v > 180)
                self.assertGreater(dark, len(band) // 2, "no caption band under the tile")
                self.assertGreater(bright, 100, "no name drawn in the caption band")

    def test_h264_cameras_give_every_frame(self):
        # Layout 0 shows the first camera full frame: its colour below the
        # counter band, and the counter advancing with the recording.
        path = self.converted("four0_h264")
        frames = gray_frames(path, *SIZE)
        self.assertGreater(len(frames), FPS)
        red, green, blue = PARTICIPANT_COLOURS[0]
        want = 0.299 * red + 0.587 * green + 0.114 * blue
        for n in (len(frames) // 4, len(frames) // 2, len(frames) - 1):
            area = sorted(frames[n][y * SIZE[0] + x] for y in range(40, 100) for x in range(40, 136))
            self.assertLessEqual(abs(area[len(area) // 2] - want), 20, "frame %d is not the camera's" % n)
        counters = [counter_of(f, *SIZE) for f in frames]
        self.assertEqual(counters, sorted(counters), "frames out of order")
        self.assertGreater(len(set(counters)), 1.5 * FPS, "camera frames missing: %s" % counters)


class Fingerprint(unittest.TestCase):
    def test_fingerprint_of_each_camera_codec(self):
        # The script fails when a camera layout comes out black.
        env = dict(os.environ, BUILD_DIR=BINARY)
        procs = {key: subprocess.Popen(["bash", FINGERPRINT, rec[key]], env=env, text=True,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                 for key in ("four", "four_h264")}
        for key, p in procs.items():
            out, err = p.communicate(timeout=600)
            with self.subTest(key):
                self.assertEqual(p.returncode, 0, err)
                self.assertEqual([line.split()[:-1] for line in out.splitlines()],
                                 [["layout", str(n)] for n in range(7)] + [["audio"]], out)


class OutputFiles(unittest.TestCase):
    def assertFailed(self, key, text=None):
        code, out, err, path = runs[key]
        self.assertEqual(code, 1, "%s exit code\n%s%s" % (key, out, err))
        self.assertNotIn("[Ended]", out + err, key)
        self.assertIn("Status: 101", out + err, key)
        if text:
            self.assertIn(text, out + err, key)

    def test_bit_rates_follow_the_conference_in_kbit_per_s(self):
        for kbps, audio_kbps in ((350, 22), (512, 128), (3000, 128)):
            with self.subTest(video=kbps):
                code, out, err, path = runs["rate%d" % kbps]
                self.assertEqual(code, 0, out + err)
                # The encoder's own record of its settings, in kbit/s.
                with open(path, "rb") as f:
                    settings = f.read()
                self.assertIn(b"rc=abr", settings)
                self.assertIn(b" bitrate=%d " % (4 * kbps), settings)
            with self.subTest(audio=audio_kbps):
                code, out, err, path = runs["rate%d_audio" % kbps]
                self.assertEqual(code, 0, out + err)
                self.assertEqual(int(audio_stream(ffprobe(path))["bit_rate"]), 1000 * max(64, audio_kbps))
        # The largest rate a conference can announce: the encoders take their
        # largest instead of a wrapped value.
        for key in ("ratemax", "ratemax_audio"):
            with self.subTest(key):
                code, out, err, path = runs[key]
                self.assertEqual(code, 0, out + err)
                self.assertGreater(os.path.getsize(path), 0)

    def test_destination_without_extension_converts_at_the_conference_rate(self):
        code, out, err, path = runs["noext"]
        self.assertEqual(code, 0, out + err)
        info = ffprobe(path)
        video = video_stream(info)
        self.assertEqual(video["r_frame_rate"], "%d/1" % FPS)
        self.assertAlmostEqual(float(info["format"]["duration"]), 2.0, delta=0.5)
        p = run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"])
        self.assertEqual((p.returncode, p.stderr), (0, ""))

    def test_conversion_without_a_picture_fails_and_writes_nothing(self):
        self.assertFailed("portless", "No video written")
        self.assertFalse(os.path.exists(runs["portless"][3]))

    def test_destination_that_is_the_source_is_refused(self):
        for key in ("same_audio", "same_video"):
            with self.subTest(key):
                self.assertFailed(key, "Destination file open error.")
        with open(rec["same"], "rb") as f, open(rec["four"], "rb") as g:
            self.assertTrue(f.read() == g.read(), "the recording was changed")

    def test_failed_writes_end_with_the_error_and_keep_the_destination(self):
        for key in ("devfull_audio", "devfull_video", "full_video", "full_audio", "full_header"):
            with self.subTest(key):
                self.assertFailed(key)
        for key in ("full_video", "full_audio"):
            with open(runs[key][3], "rb") as f:
                self.assertEqual(f.read(), b"the file that was here", key)
        self.assertFalse(os.path.exists(runs["full_header"][3]))
        self.assertEqual([n for n in os.listdir(work) if n.startswith(".")], [], "temporary files left")


class AudioTrack(unittest.TestCase):
    def test_tones_of_every_participant_and_gap_as_silence(self):
        code, out, err, path = runs["audio"]
        self.assertEqual(code, 0, out + err)
        info = ffprobe(path)
        self.assertEqual(audio_stream(info)["codec_name"], "mp3")
        self.assertAlmostEqual(float(info["format"]["duration"]), 5.5, delta=0.5)
        rate = 8000
        samples = pcm(path, rate)
        block = rate // 4

        def window(t):
            return samples[int(t * rate):int(t * rate) + block]

        # Media from 0 to 1 s and from 4 s on; the gap from 1 s to 4 s.
        for t in (0.5, 4.5, 5.0):
            w = window(t)
            for participant in range(2):
                tone = goertzel(w, tone_of(participant), rate)
                off = goertzel(w, tone_of(participant) + 100, rate)
                with self.subTest(t=t, participant=participant):
                    self.assertGreater(tone, 300, "no %d Hz tone at %.1f s" % (tone_of(participant), t))
                    self.assertGreater(tone, 8 * off)
        for t in (1.5, 2.25, 3.0):
            with self.subTest(gap=t):
                self.assertLess(rms(window(t)), 100, "gap at %.2f s is not silent" % t)


    def test_tone_of_a_recorder_that_stalled_converts_whole(self):
        # The stalled recorder wrote 300 ms of packets at once each second:
        # placed by their arrival, the stall became silence and the burst
        # was dropped.
        for key, name in (("loaded_audio", "loaded3"), ("loaded0", "loaded3"), ("loaded6", "loaded3"),
                          ("audio", "gap2")):
            code, out, err, path = runs[key]
            self.assertEqual(code, 0, out + err)
            samples = pcm(path)
            for participant in range(2):
                with self.subTest(key, participant=participant):
                    recorded = recorded_audio_seconds(rec[name], camera_port(participant) + 2)
                    heard = tone_seconds(samples, tone_of(participant), 8000)
                    print("%s: %d Hz tone %.2f s of %.2f s recorded" % (key, tone_of(participant), heard, recorded),
                          file=sys.stderr)
                    self.assertGreaterEqual(heard, recorded - 0.15,
                                            "the conversion lost tone: %.2f s of %.2f s recorded"
                                            % (heard, recorded))


class BadRecordings(unittest.TestCase):
    def assertFailsWith(self, key, text):
        code, out, err, path = runs[key]
        self.assertEqual(code, 1, "%s exit code\n%s%s" % (key, out, err))
        self.assertIn(text, out + err, key)
        self.assertIn("[Error] \"%s.ivc\" Status: 101" % key.replace("open", "open1"), out + err)

    def test_crafted_recordings_fail_with_their_text(self):
        cases = [
            ("open", "Index error. Use Fix command to correct session file and retry."),
            ("huge", "Packet read not valid"),
            ("badindex", "Packet read not valid"),
        ]
        for key, text in cases:
            with self.subTest(key):
                self.assertFailsWith(key, text)


class ProgressOutput(unittest.TestCase):
    def test_ipc_events_for_a_file(self):
        code, out, err, path = runs["ipc_file"]
        self.assertEqual(code, 0)
        self.assertEqual(out, "")
        events = [json.loads(line.split("@JVST ", 1)[1]) for line in err.splitlines() if "@JVST " in line]
        names = [e["event"] for e in events]
        self.assertEqual(names[0], "started")
        self.assertEqual(names[-2:], ["ended", "finished"])
        progress = [e["progress"] for e in events if e["event"] == "progress"]
        self.assertEqual(progress[-2:], [100, 100])
        self.assertEqual(progress.count(100), 2, progress)
        self.assertEqual(progress, sorted(progress))
        self.assertEqual(events[0], {"event": "started", "input": os.path.abspath(rec["four"])})
        self.assertEqual(events[-2]["output"], os.path.abspath(path))
        for line in err.splitlines():
            if "@JVST " in line:
                body = line.split("@JVST ", 1)[1]
                self.assertEqual(list(json.loads(body)), sorted(json.loads(body)))
                self.assertNotIn(" ", body.replace(os.path.abspath(work), ""))

    def test_video_reports_100_twice_right_before_its_end(self):
        code, out, err, path = runs["layout1"]
        lines = (out + err).splitlines()
        hundreds = [i for i, line in enumerate(lines) if line.endswith(": 100 %")]
        self.assertEqual(hundreds, [len(lines) - 3, len(lines) - 2], lines)
        self.assertEqual(lines[-1], '[Ended] "screen3.ivc"')

    def test_text_lines_for_a_file(self):
        code, out, err, path = runs["text_file"]
        self.assertEqual(code, 0, out + err)
        lines = (out + err).splitlines()
        self.assertEqual(lines[0], '[Started] "four.ivc"')
        self.assertEqual(lines[-1], '[Ended] "four.ivc"')
        self.assertEqual(lines[-2], '[Progress] "four.ivc" : 100 %')
        self.assertTrue(all(line.startswith('[Progress] "four.ivc" : ') for line in lines[1:-1]), lines)

    def test_folder_of_recordings(self):
        folder = os.path.join(work, "folder")
        os.mkdir(folder)
        for name in ("b.ivc", "A.IVC"):
            shutil.copy(rec["open1"] if name == "b.ivc" else rec["four"], os.path.join(folder, name))
        open(os.path.join(folder, "notes.txt"), "w").close()

        # Under --ipc the events carry each outcome and the exit code stays 0.
        p = run([REWINDER, "-i", folder, "-t", "audio", "--ipc"])
        self.assertEqual((p.returncode, p.stdout), (0, ""))
        events = [json.loads(line.split("@JVST ", 1)[1]) for line in p.stderr.splitlines() if "@JVST " in line]
        summary = [(e["event"], os.path.basename(e.get("input", ""))) for e in events if e["event"] != "progress"]
        self.assertEqual(summary, [("started", "A.IVC"), ("ended", "A.IVC"), ("started", "b.ivc"),
                                   ("error", "b.ivc"), ("finished", "")])
        error = events[-2]
        self.assertEqual(error["status"], 101)
        self.assertTrue(error["message"].startswith(
            "Index error. Use Fix command to correct session file and retry.\nSessionTool\n"), error["message"])
        self.assertTrue(os.path.getsize(os.path.join(folder, "A.mp3")) > 0
                        or os.path.getsize(os.path.join(folder, "A.IVC.mp3")) > 0)

        p = run([REWINDER, "-i", folder, "-t", "audio"])
        lines = (p.stdout + p.stderr).splitlines()
        self.assertEqual(p.returncode, 1)
        lines = [line for line in lines if not line.startswith("[Progress]")]
        self.assertEqual(lines[:3], ['[Started] "A.IVC"', '[Ended] "A.IVC"', '[Started] "b.ivc"'])
        self.assertEqual(len(lines), 4, lines)
        # A multi-line engine text stays on one line, with \n escapes.
        self.assertTrue(lines[3].startswith('[Error] "b.ivc" Status: 101 "Index error. Use Fix command to'
                                            ' correct session file and retry.\\nSessionTool\\n'), lines[3])

        empty = os.path.join(work, "empty")
        os.mkdir(empty)
        p = run([REWINDER, "-i", empty, "--ipc"])
        self.assertEqual((p.returncode, p.stdout, p.stderr.strip()), (0, "", '@JVST {"event":"finished"}'))

    def test_folder_conversion_starts_each_recording_afresh(self):
        # A: four participants, a screen and watermarks; B: two, none of it.
        # Nothing of A may be drawn over B's pictures.
        folder = os.path.join(work, "afresh")
        os.mkdir(folder)
        shutil.copy(rec["folderA"], os.path.join(folder, "A.ivc"))
        shutil.copy(rec["folderB"], os.path.join(folder, "B.ivc"))
        p = run([REWINDER, "-i", folder, "-l", "1"])
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        path = os.path.join(folder, "B.mp4")
        # Layout 1, two 176 x 144 pictures side by side in 352 x 288.
        frame = subprocess.run(["ffmpeg", "-v", "error", "-ss", "1.0", "-i", path, "-frames:v", "1",
                                "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                               capture_output=True, timeout=60, check=True).stdout
        self.assertEqual(len(frame), 352 * 288)
        for k in range(2):
            with self.subTest(participant=k):
                # Below the counter band, above the name.
                area = [frame[y * 352 + x] for y in range(72 + 24, 72 + 112) for x in range(176 * k + 8, 176 * k + 168)]
                middle = sorted(area)[len(area) // 2]
                marked = sum(1 for v in area if abs(v - middle) > 10)
                self.assertLess(marked, len(area) // 200, "text drawn over the picture")

    def test_bad_layout_exits_1_quietly_under_ipc(self):
        p = run([REWINDER, "-i", rec["four"], "-l", "7", "--ipc"])
        self.assertEqual((p.returncode, p.stdout, p.stderr), (1, "", ""))
        p = run([REWINDER, "-i", rec["four"], "-l", "7"])
        self.assertEqual(p.returncode, 1)
        self.assertIn("Error: --layout must be an integer in the range 0-6.", p.stderr)


class ShortAudioPackets(unittest.TestCase):
    """short3: each microphone's 80 ms Opus packets decode to 60 ms while
    their timestamps move on 80 ms. What a packet lacks is silence, so every
    channel's sound keeps its place beside the others' and the pictures."""

    GAP = 2.0        # s: no media from here to 5 s
    SOUND_END = 1.98  # s: the last packet before the gap, at 1.92 s, holds 60 ms
    PARTICIPANTS = 3
    HOP = 0.005       # s: the step at which tones are measured

    def envelope(self, samples, participant, rate=8000):
        """(time in s, level) of a participant's tone in 20 ms windows every HOP."""
        window, hop = rate // 50, int(rate * self.HOP)
        return [((i + window / 2) / rate, goertzel(samples[i:i + window], tone_of(participant), rate))
                for i in range(0, len(samples) - window + 1, hop)]

    def test_the_recording_holds_packets_short_of_their_step(self):
        for participant in range(self.PARTICIPANTS):
            port = camera_port(participant) + 2
            with self.subTest(participant=participant):
                ogg = os.path.join(work, "short3_%d.opus" % participant)
                subprocess.run([sys.executable, EXTRACT, rec["short3"], "opus", str(port), ogg, "3840"],
                               check=True, capture_output=True, timeout=60)
                p = run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=duration",
                         "-of", "csv=p=0", ogg])
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(set(p.stdout.split()), {"2880"}, "packets of other than 60 ms")
                with open(rec["short3"], "rb") as f:
                    data = f.read()
                stamps = [struct.unpack_from(">I", data, pos + 16 + 4)[0] for pos, kind in record_offsets(data)
                          if kind == 0 and struct.unpack_from("<i", data, pos + 8)[0] == port]
                # Every step but the gap's is 80 ms.
                steps = {b - a for a, b in zip(stamps, stamps[1:]) if b - a < 1000}
                self.assertEqual(steps, {80})

    def sound_ends(self, samples):
        """Per participant, where its tone last sounds before the gap (s)."""
        ends = []
        for participant in range(self.PARTICIPANTS):
            levels = self.envelope(samples, participant)
            full = sorted(v for t, v in levels if t < self.GAP)[-len(levels) // 4]
            ends.append(max(t for t, v in levels if t < self.GAP + 0.5 and v > full / 2))
        return ends

    def holes(self, samples, participant):
        """Middles (s) of the 20 ms silences in a participant's tone before the gap."""
        levels = [(t, v) for t, v in self.envelope(samples, participant) if 0.1 < t < self.GAP - 0.1]
        full = sorted(v for t, v in levels)[-len(levels) // 4]
        return [t for (_, a), (t, v), (_, b) in zip(levels, levels[1:], levels[2:])
                if v < full / 5 and v <= a and v < b]

    def test_every_channel_keeps_its_place_in_the_mp3_and_the_movie(self):
        for key in ("short_audio", "short0"):
            with self.subTest(key):
                self.assertKeepsItsPlace(key)

    def assertKeepsItsPlace(self, key):
        code, out, err, path = runs[key]
        self.assertEqual(code, 0, out + err)
        samples = pcm(path)
        # Where the recording's time 0 lands in the file: the MP3 starts
        # with the first packet; in the movie the pictures tell (layout 0
        # shows the first camera, its frame counter n taken at n / FPS s).
        origin = 0.0
        if key == "short0":
            frames = gray_frames(path, *SIZE)
            offsets = sorted((i - counter_of(f, *SIZE)) / FPS for i, f in enumerate(frames)
                             if (i + 1) / FPS < self.GAP)
            origin = offsets[len(offsets) // 2]
        ends = self.sound_ends(samples)
        print("%s: tones end at %s s, the pictures at %.3f s" % (key, ", ".join("%.3f" % e for e in ends),
                                                                 origin + self.SOUND_END), file=sys.stderr)
        self.assertLessEqual(max(ends) - min(ends), 0.02, "channels apart: %s" % ends)
        for participant, end in enumerate(ends):
            self.assertLessEqual(abs(end - origin - self.SOUND_END), 1.0 / FPS + self.HOP,
                                 "participant %d's tone ends at %.3f s" % (participant, end))
        # Throughout, the 20 ms a packet lacks falls at the same time in
        # every channel: the last 20 ms of each 80 ms.
        first = self.holes(samples, 0)
        self.assertGreaterEqual(len(first), 20, first)
        late = [t for t in first if abs((t - origin) % 0.08 - 0.07) > 0.02]
        self.assertEqual(late, [], "silences not in the last 20 ms of their 80 ms")
        for participant in range(1, self.PARTICIPANTS):
            other = self.holes(samples, participant)
            self.assertEqual(len(other), len(first), "silences: %s and %s" % (first, other))
            self.assertLessEqual(max(abs(a - b) for a, b in zip(first, other)), 0.02,
                                 "silences apart: %s and %s" % (first, other))


class RecordingWithoutSound(unittest.TestCase):
    def test_mp3_of_a_recording_without_sound_fails_and_writes_nothing(self):
        # The cameras send, no microphone does; the conference has audio.
        p = run([sys.executable, EXTRACT, rec["silent2"], "summary"])
        ports = json.loads(p.stdout)["ports"]
        self.assertEqual(sorted(ports), [str(camera_port(k)) for k in range(2)])
        code, out, err, path = runs["silent_audio"]
        self.assertEqual(code, 1, out + err)
        self.assertIn("Status: 101", out + err)
        self.assertIn("No audio written", out + err)
        self.assertNotIn("[Ended]", out + err)
        self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main(verbosity=2)
