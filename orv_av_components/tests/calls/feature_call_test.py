#!/usr/bin/env python3
"""The side features between test hosts through libjovira's C API
(tools/jovira_host) and its property commands: a DataCast file transfer from
one host to another, a movie file sent in place of camera and microphone,
and the session player replaying a recording into its host's receivers.

Files are compared by SHA-256, the movie's pictures and tone are judged on
what the viewing host dumped and played, the player's on what its own host
rendered and played. A host that plays sound has a PulseAudio daemon of its
test's own, whose speaker null sink the test records with parec.
Environment: JOVIRA_HOST, JOVIRA_LIBRARY, IVC_SAMPLE (CTest sets them).
"""

import hashlib
import os
import re
import socket
import sys
import time
import unittest

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import call_driver  # noqa: E402
from call_driver import AUDIO_DAEMON, PulseDaemon, channel_port, free_base, free_port  # noqa: E402
from call_driver import ffmpeg_psnr, match_pictures, read_y4m, tone_figures, write_y4m  # noqa: E402

IVC_SAMPLE = os.environ.get("IVC_SAMPLE", "")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def two_texts(line):
    """The two quoted texts of a DataCast callback line."""
    return re.findall(r'"((?:[^"\\]|\\.)*)"', line)


class HostsTest(call_driver.HostsTestCase):
    PREFIX = "feature-call-"

    def host(self, name, script, pulse=None):
        """A host; with pulse, a client of that daemon, whose default sink
        "speaker" is its speaker."""
        env = None
        if pulse:
            env = pulse.environment()
            env.pop("DISPLAY", None)
        return super().host(name, script, interactive=True, env=env)

    def daemon(self, name):
        """A PulseAudio daemon of its own, in a folder of its own."""
        folder = os.path.join(self.folder, name)
        os.makedirs(folder, exist_ok=True)
        pulse = PulseDaemon(folder, AUDIO_DAEMON)
        self.services.append(pulse)
        pulse.start()
        return pulse

    def lines(self, host, prefix):
        return [t for t in host.texts() if t.startswith(prefix)]


# How late the movie sender may hand a picture on and still count it on its
# grid (its own count, the library's constant; the video sender's and the
# receiver's are the same).
MOVIE_ON_TIME_MS = 8
# The least share of the gaps between the pictures the viewer renders that
# lie on the movie's frame grid (within MOVIE_ON_TIME_MS of a multiple of
# its frame period).
ON_GRID = 0.85
# The most of those gaps (a share) that the rig's own hold-ups excuse: a
# machine that held the rig up however often does not pass a product that
# puts more of the pictures off the grid.
RIG_EXCUSED = 0.10
# The viewer's render thread takes the pictures from a ring of this many
# (the library's default "r_video_buffer_len") at its own cadence.
RENDER_RING = 15
# The least share of the movie's pictures the movie sender hands on: the
# rest it may skip for coming more than 200 ms late after a stall.
MOVIE_SENT = 0.9


def counted(host, pattern, keys):
    """The counts of the first of host's lines that pattern matches, by
    keys; None when none does."""
    for text in host.texts():
        m = re.search(pattern, text)
        if m:
            return dict(zip(keys, map(int, m.groups())))
    return None


def movie_sender(host):
    """What the movie sender counted when it stopped: {"sent", "late",
    "most_late_ms", "skipped"}; None when it said nothing."""
    return counted(host, r"MovieSender pictures sent=(\d+) late=(\d+) most_late_ms=(\d+) skipped=(\d+)",
                   ("sent", "late", "most_late_ms", "skipped"))


def timing_stages(sender, viewer, ticker):
    """What each stage between the movie and the viewer's render callback
    counted of its pictures' timing, in the pictures' order: (stage, its
    counts, pictures it handled, those late), the rig last: its render
    callbacks (late: held the library's render thread more than 8 ms) and
    its own ticker (a Ticker's counts; late: held up more than 8 ms)."""
    movie = movie_sender(sender)
    encoder = counted(sender, r"Video sender pictures read=(\d+) sent=(\d+) late=(\d+) most_late_ms=(\d+)",
                      ("read", "sent", "late", "most_late_ms"))
    receiver = counted(viewer, r"JoviraVideoReceiver\[\d+\] pictures decoded=(\d+) late=(\d+) most_late_ms=(\d+)",
                       ("decoded", "late", "most_late_ms"))
    rig = counted(viewer, r"render end pictures=(\d+) held_over_8ms=(\d+) held_ms=(\d+)",
                  ("pictures", "held_over_8ms", "held_ms"))
    if rig:
        rig["ticker"] = ticker
    return [("the product's movie sender", movie, movie and movie["sent"], movie and movie["late"]),
            ("the product's video sender (its encoder)", encoder, encoder and encoder["sent"],
             encoder and encoder["late"]),
            ("the product's video receiver", receiver, receiver and receiver["decoded"],
             receiver and receiver["late"]),
            ("the rig (the viewer host's render callbacks, the test's own ticker)", rig, rig and rig["pictures"],
             rig and rig["held_over_8ms"])]


def rig_held_up(stages):
    """How many of the viewer's pictures the rig held up: its render
    callbacks held over 8 ms, and as many of the render thread's wake-ups as
    its own ticker's share of late ticks foretells (the render thread, which
    works at each wake-up, is held up about as often as the idle ticker on a
    machine short of processors)."""
    _, figures, pictures, late = stages[-1]
    if not figures:
        return 0.0
    ticker = figures.get("ticker") or {}
    return late + pictures * ticker.get("late", 0) / max(1, ticker.get("ticks", 0))


def timing_fault(share, off_grid, stages, frame_ms):
    """The fault of pictures rendered off the movie's frame grid ("" when
    at least ON_GRID of the gaps lie on it), naming the stage to blame.
    The viewer's render thread hands the pictures on at its own cadence from
    its ring: a stage before it that comes late leaves a slot empty (a gap
    of two periods, on the grid), so only a receiver late by the ring's
    whole span (a burst that fills it, which the render thread catches up
    with in half steps) puts gaps off the grid; else the render thread's
    own hold-ups do, each up to two gaps (the late one and the next). What
    the rig held up (rig_held_up) is the rig's, not the product's: up to
    two gaps for each such picture are counted on the grid, no more than
    lie off it nor than RIG_EXCUSED of all the gaps. Short of the share
    even then, the rig is named where its hold-ups could put half the gaps
    off the grid."""
    if share >= ON_GRID:
        return ""
    gaps = off_grid / (1 - share)
    held_up = rig_held_up(stages)
    excused = min(off_grid, 2 * held_up, RIG_EXCUSED * gaps)
    if share + excused / gaps >= ON_GRID:
        return ""
    said = "%.3f of the gaps between the pictures the viewer rendered on the movie's frame grid (at least %.2f " \
           "expected, %d off it, %d of them the rig's own hold-ups may explain, at most %d %% of the gaps)" % (
               share, ON_GRID, off_grid, excused, 100 * RIG_EXCUSED)
    counts = "; ".join("%s %s" % (name, figures) for name, figures, _, _ in stages)
    if 2 * held_up >= off_grid / 2:
        return "%s fell behind: %s; the counts: %s" % (stages[-1][0], said, counts)
    name, figures, pictures, late = stages[2]
    if figures is None:
        return "%s reported nothing of its pictures' timing: %s; the counts: %s" % (name, said, counts)
    if figures["most_late_ms"] >= RENDER_RING * frame_ms:
        return ("%s was late: a picture %d ms late, enough to fill the render thread's ring of %d; %s; the counts: "
                "%s" % (name, figures["most_late_ms"], RENDER_RING, said, counts))
    return ("%s's render thread on the viewer: it held the pictures off their grid itself, the stages before it "
            "only fill or empty its ring; %s; the counts: %s" % (name, said, counts))


class DataCastBetweenHosts(HostsTest):
    BITRATE = 20000  # kbit/s

    # 1,901 bytes is one byte into a fourth block; 1 MiB many passes' worth.
    def test_file_of_a_few_blocks_arrives_whole(self):
        self.transfer(1901)

    def test_file_of_many_passes_arrives_whole(self):
        self.transfer(1 << 20)

    def transfer(self, size):
        case = os.path.join(self.folder, str(size))
        incoming = os.path.join(case, "in")
        os.makedirs(incoming)
        source = os.path.join(case, "slides.bin")
        with open(source, "wb") as f:
            f.write(os.urandom(size))
        data_port, answer_port = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)

        receiver = self.host("receiver-%d" % size, [
            "set dc_file_path=%s?dc_dst_addr=127.0.0.1?dc_rcv_port=%d?dc_snd_port=%d?dc_user_id=8"
            % (incoming, data_port, answer_port),
            "set jv_start_datacast_receiver=1"])
        self.assertTrue(receiver.wait_for('set 0 "jv_start_datacast_receiver=1"', 10), receiver.texts())
        sender = self.host("sender-%d" % size, [
            "set dc_file_path=%s?dc_dst_addr=127.0.0.1?dc_snd_port=%d?dc_rcv_port=%d?dc_user_id=3"
            "?dc_bitrate=%d" % (source, data_port, answer_port, self.BITRATE),
            "set jv_start_datacast_sender=1",
            "expect 30000 DataCastSenderOnEnd",
            "set jv_start_datacast_sender=0",
            "quit"])
        self.assertEqual(sender.finish(40), 0, sender.texts()[-10:])
        self.assertTrue(receiver.wait_for("DataCastReceiverOnEnd", 10), receiver.texts()[-10:])
        receiver.say(["set jv_start_datacast_receiver=0", "quit"])
        self.assertEqual(receiver.finish(10), 0, receiver.err)

        transfer, name = two_texts(self.lines(receiver, "DataCastReceiverOnEnd")[0])
        self.assertEqual(name, "slides.bin")
        self.assertEqual(sha256(os.path.join(incoming, transfer)), sha256(source))
        self.assertEqual(two_texts(self.lines(receiver, "DataCastReceiverOnStart")[0])[0], transfer)
        self.assertEqual(two_texts(self.lines(receiver, "DataCastReceiverOnProgress")[-1]), [transfer, "100"])
        self.assertEqual(two_texts(self.lines(sender, "DataCastSenderOnClientEnd")[0]), [transfer, "8"])
        self.assertEqual(two_texts(self.lines(sender, "DataCastSenderOnEnd")[0])[0], transfer)
        self.assertTrue(self.lines(sender, "DataCastSenderOnProgress"), sender.texts())
        self.assertEqual(receiver.errors() + sender.errors(), [])


class MovieBetweenHosts(HostsTest):
    TOOLS = ("jovira_host (JOVIRA_HOST)", "ffmpeg", "PulseAudio (pulseaudio, pactl, parec, pacat)")

    SECONDS = 10
    FPS = 25
    RATE = 48000
    # (name, FFmpeg's audio encoder, container, the hosts' "jv_audio_backend")
    SOURCES = (("aac.mp4", "aac", "mp4", 1), ("mp3.mp4", "libmp3lame", "mp4", 0),
               ("vorbis.webm", "libvorbis", "webm", 1))
    VP8, OPUS_FEC = 6, 6

    def make_movie(self, name, encoder, container):
        path = os.path.join(self.folder, name)
        call_driver.run_program([call_driver.FFMPEG, "-v", "error",
                                 "-f", "lavfi", "-i", "testsrc2=size=352x288:rate=%d" % self.FPS,
                                 "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100",
                                 "-t", str(self.SECONDS), "-c:v", "libvpx" if container == "webm" else "mpeg4",
                                 "-q:v", "4", "-c:a", encoder, "-f", container, path], check=True)
        return path

    def movie_case(self, index):
        name, encoder, container, backend = self.SOURCES[index]
        self.send(self.make_movie(name, encoder, container), name, backend)

    def test_aac_movie_replaces_camera_and_microphone(self):
        self.movie_case(0)

    def test_mp3_movie_replaces_camera_and_microphone(self):
        self.movie_case(1)

    def test_vorbis_movie_replaces_camera_and_microphone(self):
        self.movie_case(2)

    def send(self, movie, name, backend):
        base = free_base()
        common = ("audio_codec_idx=%d?video_codec_idx=%d?video_bitrate=1500?conference_channels=2"
                  "?r_image_width=352?r_image_height=288?r_image_fourcc=4?r_image_fps=%d"
                  "?r_local_address=127.0.0.1?s_dest_address=127.0.0.1"
                  "?r_local_port=1 %d?r_local_port=2 %d?jv_audio_backend=%d") % (
            self.OPUS_FEC, self.VP8, self.FPS, channel_port(base, 1), channel_port(base, 2), backend)
        # Both hosts use the call's daemon; the viewer plays on its speaker.
        pulse = self.daemon("pulse-" + name)
        heard = os.path.join(self.folder, "heard-%s.raw" % name)
        listener = pulse.record("speaker.monitor", heard, self.RATE)
        ticker = call_driver.Ticker(1000 / self.FPS, MOVIE_ON_TIME_MS)
        viewer = self.host("viewer-" + name, [
            "set " + common,
            "get jv_speaker_counter",
            "set jv_start_audio_render=1",
            "set jv_start_receiver=1 1",
            "set jv_receiver_clear_window=1 0"], pulse)
        self.assertTrue(viewer.wait_for('set 0 "jv_receiver_clear_window', 20), viewer.texts())
        sender = self.host("sender-" + name, [
            "set " + common,
            "set jv_enable_sender=1 1",
            "set ms_file_path=" + movie,
            "set jv_start_movie_sender=1",
            "expect %d MovieSenderOnEnd" % ((self.SECONDS + 15) * 1000),
            "wait 300",
            # The sender stopped says what it sent late or skipped, and the
            # receivers what their playout skipped (the library's log,
            # delivered before quitting).
            "set jv_start_movie_sender=0",
            "wait 300",
            "set jv_quit=1",
            "quit"], pulse)
        self.assertEqual(sender.finish(self.SECONDS + 30), 0, sender.texts()[-10:])
        viewer.say(["wait 600", "get jv_receiver_video_pck_lost=1", "set jv_start_receiver=1 0", "wait 300",
                    "set jv_quit=1", "quit"])
        self.assertEqual(viewer.finish(30), 0, viewer.err)
        ticked = ticker.stop()
        recorder_lost = pulse.recorder_lost(listener, time.monotonic())
        pulse.end(listener)
        self.assertEqual(sender.errors() + viewer.errors(), [])
        # Over loopback nothing is lost: a count here is the viewer's
        # receiver that fell behind its socket.
        lost = viewer.answer("jv_receiver_video_pck_lost=1")
        self.assertEqual((lost or "").split("/")[0], "0",
                         "the product's video receiver lost packets on loopback: %s (lost/received)" % lost)

        self.assertEqual(len(self.lines(sender, "MovieSenderOnEnd")), 1)
        times = [t for t, text in viewer.lines if text.startswith("VideoReceiverOnRender2 channel=1 352x288")]
        self.assertGreater(len(times), 2, "pictures")
        samples = numpy.fromfile(heard, dtype="<i2").astype(numpy.float64)
        frequency, heard, _ = tone_figures(samples, self.RATE)
        frame_ms = 1000 / self.FPS
        gaps = 1000 * numpy.diff(times)
        on_grid = [g for g in gaps if round(g / frame_ms) >= 1 and abs(g - frame_ms * round(g / frame_ms)) <= 8]
        stages = timing_stages(sender, viewer, ticked)
        figures = {"pictures": len(times), "span s": round(times[-1] - times[0], 2),
                   "gaps on the frame grid": round(len(on_grid) / len(gaps), 3),
                   "tone Hz": round(frequency, 1), "tone s": heard, "recorder lost s": round(recorder_lost, 3),
                   "movie sender": movie_sender(sender), "video sender": stages[1][1], "video receiver": stages[2][1],
                   "render callbacks": stages[3][1], "pictures the rig held up": round(rig_held_up(stages), 1),
                   "playout": viewer.playout()}
        print("%s figures: %s" % (name, figures), flush=True)
        # The movie sender hands each picture on at its time on the movie's
        # 40 ms grid, and the viewer renders them on it; a stage that came
        # late says so in its own counts. The video sender keeps only the
        # newest picture and encodes at its own cadence: on a loaded machine
        # it lets some pictures of a source at exactly its rate be replaced
        # unread, so their number is judged loosely.
        sent = figures["movie sender"]
        self.assertIsNotNone(sent, ("the movie sender reported nothing of its pictures", figures))
        movie_pictures = self.SECONDS * self.FPS
        self.assertGreaterEqual(sent["sent"] + sent["skipped"], movie_pictures,
                                ("the movie sender handed on or skipped fewer pictures than the movie has", figures))
        self.assertGreaterEqual(sent["sent"], MOVIE_SENT * movie_pictures,
                                ("the product's movie sender skipped too much: it handed on %d of the movie's %d "
                                 "pictures (at least %d %% expected) and skipped %d pictures and sound blocks for "
                                 "coming more than 200 ms late" % (sent["sent"], movie_pictures, 100 * MOVIE_SENT,
                                                                   sent["skipped"]), figures))
        fault = timing_fault(len(on_grid) / len(gaps), len(gaps) - len(on_grid), stages, frame_ms)
        self.assertEqual(fault, "", "%s\n%s" % (fault, figures))
        self.assertLessEqual(sent["late"], 0.15 * sent["sent"],
                             ("the product's movie sender fell behind: %d of %d pictures handed on more than %d ms "
                              "late (the latest %d ms)" % (sent["late"], sent["sent"], MOVIE_ON_TIME_MS,
                                                           sent["most_late_ms"]), figures))
        self.assertGreaterEqual(len(times), self.SECONDS * self.FPS * 0.4, figures)
        indices = self.judge_pictures(movie, viewer, figures)
        # The pictures shown run over the movie's whole length.
        self.assertLessEqual(indices[0], self.FPS, ("the first picture shown", figures))
        self.assertGreaterEqual(indices[-1], (self.SECONDS - 1) * self.FPS, ("the last picture shown", figures))
        self.assertLessEqual(len(times), self.SECONDS * self.FPS + 2, figures)
        self.assertAlmostEqual(frequency, 1000, delta=5, msg=figures)
        # (Opus with FEC: the last 20 ms frame can stay in the resampler.)
        carried = self.SECONDS - 0.02
        fault, _ = call_driver.missing_sound(max(0.0, carried - heard), carried, figures["playout"], recorder_lost)
        self.assertEqual(fault, "", "%s\n%s" % (fault, figures))

    def judge_pictures(self, movie, viewer, figures):
        """What the viewer showed against the movie's own pictures (FFmpeg
        decodes them): each the movie's next or a later one, never again or
        backwards, and close to it by PSNR, the least picture's included."""
        source = os.path.join(self.folder, "decoded-%s.y4m" % os.path.basename(movie))
        call_driver.run_program([call_driver.FFMPEG, "-v", "error", "-i", movie, "-pix_fmt", "yuv420p", source],
                                check=True)
        width, height, pictures = read_y4m(source)
        dump = os.path.join(viewer.folder, "video_1.y4m")
        _, _, shown = read_y4m(dump)
        matched, indices = match_pictures(shown, pictures, width, height)
        aligned = os.path.join(viewer.folder, "matched_source.y4m")
        write_y4m(aligned, width, height, matched)
        figures["psnr"], figures["psnr min"] = ffmpeg_psnr(dump, aligned, viewer.folder)
        again = [(a, b) for a, b in zip(indices, indices[1:]) if b <= a]
        self.assertEqual(again, [], ("pictures shown again or backwards", figures))
        self.assertGreaterEqual(figures["psnr"], 30, figures)
        self.assertGreaterEqual(figures["psnr min"], call_driver.MIN_PSNR, figures)
        return indices

    def test_refused_formats_and_playlists_start_nothing(self):
        movie = self.make_movie("aac.mp4", "aac", "mp4")
        playlist = os.path.join(self.folder, "list.m3u8")
        # Refused, and saying why.
        self.ANSWERS = ("jv_start_movie_sender=1",)
        self.ERRORS = ("MovieSender: unsupported s_image_fourcc.", "Failed opening input file : " + re.escape(playlist))
        with open(playlist, "w") as f:
            f.write("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n%s\n#EXT-X-ENDLIST\n" % movie)
        sender = self.host("refused", [
            "set s_dest_address=127.0.0.1?ms_enable_loop=1?jv_enable_sender=1 0",
            "threads",
            "set s_image_fourcc=11?ms_file_path=%s?jv_start_movie_sender=1" % movie,
            "threads",
            "set s_image_fourcc=4?ms_file_path=%s?jv_start_movie_sender=1" % playlist,
            "threads",
            "wait 500",
            "set jv_start_movie_sender=0",
            "quit"])
        self.assertEqual(sender.finish(20), 0, sender.texts()[-10:])
        self.assertEqual(len(set(self.lines(sender, "threads "))), 1, sender.texts())
        errors = sender.errors()
        self.assertEqual(len(errors), 2, errors)
        self.assertIn("MovieSender: unsupported s_image_fourcc.", errors[0])
        self.assertEqual(self.lines(sender, "MovieSenderOnEnd"), [])


class SessionPlayerOnItsHost(HostsTest):
    """A sample meeting (tools/ivc_sample) whose pictures carry their frame
    number in their top band, played into the host's own receivers."""
    DURATION_MS = 13000
    FRAME_MS = 50      # the sample's 20 pictures a second
    TONE_HZ = 400      # the first participant's
    RATE = 16000       # of the speaker's recording
    BACKEND = 0        # "jv_audio_backend": the voice-processing device
    TOOLS = ("jovira_host (JOVIRA_HOST)", "ivc_sample (IVC_SAMPLE)", "PulseAudio (pulseaudio, pactl, parec, pacat)")

    @staticmethod
    def counter(frame, width, height):
        """The frame number in the top band: one block per bit, white for 1."""
        row = max(8, height // 8) // 2
        n = 0
        for bit in range(16):
            n = (n << 1) | int(frame[row * width + (2 * bit + 1) * width // 32] > 128)
        return n

    def pictures(self, host):
        """(time, frame number) of every rendered picture."""
        times = [t for t, text in host.lines if text.startswith("VideoReceiverOnRender2 channel=1 352x288")]
        path = os.path.join(host.folder, "video_1.y4m")
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            data = f.read()
        # The host is still writing: whole pictures only.
        width, height, size = 352, 288, 352 * 288 * 3 // 2
        start = data.index(b"\n") + 1
        step = len(b"FRAME\n") + size
        count = (len(data) - start) // step
        frames = [numpy.frombuffer(data, dtype=numpy.uint8, count=width * height, offset=start + i * step + 6)
                  for i in range(count)]
        return [(t, self.counter(f, width, height)) for t, f in zip(times, frames)]

    def wait_pictures(self, host, test, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [p for p in self.pictures(host) if test(p)]
            if found:
                return found
            time.sleep(0.2)
        return []

    def test_play_pause_seek_loop_and_end(self):
        recording = os.path.join(self.folder, "meeting.ivc")
        call_driver.run_program([IVC_SAMPLE, "-p", "1", "-d", str(self.DURATION_MS), "-o", recording], check=True)
        # The host plays on its daemon's speaker, recorded from here on;
        # both clocks are the machine's monotonic one.
        pulse = self.daemon("pulse")
        heard = os.path.join(self.folder, "heard.raw")
        listener = pulse.record("speaker.monitor", heard, self.RATE)
        heard_from = self.recording_start(heard)
        # The recording's channel 1 ports: its video on 60010, audio beside.
        host = self.host("player", [
            "set video_codec_idx=6?audio_codec_idx=5?conference_channels=2?r_image_width=352"
            "?r_image_height=288?r_image_fps=20?r_image_fourcc=4?r_local_address=127.0.0.1"
            "?r_local_port=1 %d?sp_file_path=%s?jv_audio_backend=%d" % (channel_port(60000, 1), recording,
                                                                        self.BACKEND),
            "get jv_session_player_time_length",
            "set jv_start_session_player=1",
            "get jv_speaker_counter",
            "set jv_start_audio_render=1",
            "set jv_start_receiver=1 1",
            "set jv_receiver_clear_window=1 0"], pulse)
        # The player stops at the second conference message until resumed.
        self.assertTrue(host.wait_for('set 0 "jv_receiver_clear_window', 10), host.texts())
        deadline = time.monotonic() + 10
        while len(self.lines(host, "SessionReaderOnExternalData")) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)
        self.assertEqual(len(self.lines(host, "SessionReaderOnExternalData")), 2, host.texts()[-10:])
        host.say(["get jv_session_player_play_time", "set jv_start_session_player=2"])
        self.assertTrue(host.wait_for('set 0 "jv_start_session_player=2"', 5))
        resumed = [t for t, text in host.lines if text == 'set 0 "jv_start_session_player=2"'][0]
        self.assertEqual(host.answer("jv_session_player_play_time"), "0")
        length = int(host.answer("jv_session_player_time_length"))
        self.assertGreater(length, 12000)
        self.assertLessEqual(length, self.DURATION_MS)

        # The pre-roll, then the pictures in order at the recording's pace.
        first = self.wait_pictures(host, lambda p: p[0] >= resumed, 8)
        self.assertTrue(first, host.texts()[-10:])
        self.assertGreaterEqual(first[0][0] - resumed, 1.5, "pre-roll")
        self.assertLessEqual(first[0][1], 5)
        time.sleep(3)
        played = [p for p in self.pictures(host) if p[0] >= first[0][0]]
        span = played[-1][0] - played[0][0]
        expected = span * 1000 / self.FRAME_MS
        self.assertAlmostEqual(played[-1][1] - played[0][1], expected, delta=expected * 0.25 + 3)
        self.assertTrue(all(b[1] > a[1] for a, b in zip(played, played[1:])), "in order")

        # The tone, from half a second after the first picture to the last
        # of these pictures, is judged when the recording has ended.
        tone_span = (first[0][0] + 0.5 - heard_from, played[-1][0] - heard_from)

        # Seek to 12,000 with the loop on: playback goes on from 10,000 ms,
        # and after the end from index entry 0 without a new pre-roll.
        host.say(["set sp_enable_loop=1?jv_seek_session_player=12000", "get jv_session_player_play_time"])
        deadline = time.monotonic() + 5
        while len(self.lines(host, 'get 0 "jv_session_player_play_time"')) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        seeked = [t for t, text in host.lines if text.startswith('set 0 "sp_enable_loop=1')][0]
        play_time = int([t for t in host.texts() if t.startswith('get 0 "jv_session_player_play_time"')][-1]
                        .split('"')[3])
        self.assertGreaterEqual(play_time, 10000)
        self.assertLess(play_time, 10500)
        from_seek = 10000 // self.FRAME_MS
        self.assertTrue(self.wait_pictures(host, lambda p: p[0] > seeked + 0.2 and from_seek <= p[1] < from_seek + 20,
                                           3))
        last = length // self.FRAME_MS
        restart = self.wait_pictures(host, lambda p: p[0] > seeked + 0.2 and p[1] <= 10, 8)
        self.assertTrue(restart, "looped")
        ending = [p for p in self.pictures(host) if seeked + 0.2 < p[0] < restart[0][0] and p[1] + 10 >= last]
        self.assertTrue(ending, "the end was played")
        self.assertLess(restart[0][0] - ending[-1][0], 1.0, "no pre-roll on the loop")
        self.assertEqual(self.lines(host, "SessionReaderOnEnd"), [])

        # Without the loop the recording ends, and the host hears of it.
        host.say(["set sp_enable_loop=0?jv_seek_session_player=12000"])
        self.assertTrue(host.wait_for("SessionReaderOnEnd", 6), host.texts()[-10:])
        host.say(["set jv_start_session_player=0", "set jv_quit=1", "quit"])
        self.assertEqual(host.finish(20), 0, host.err)
        pulse.end(listener)
        self.assertEqual(host.errors(), [])
        samples = numpy.fromfile(heard, dtype="<i2").astype(numpy.float64)
        begin, end = (int(t * self.RATE) for t in tone_span)
        frequency, heard, _ = tone_figures(samples[begin:end], self.RATE)
        self.assertAlmostEqual(frequency, self.TONE_HZ, delta=5)
        self.assertGreaterEqual(heard, 0.9 * (end - begin) / self.RATE)

    def recording_start(self, path):
        """When the recording's first sample was played: the speaker's
        monitor delivers samples from the start, silence included."""
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            size = os.path.getsize(path)
            if size:
                return time.monotonic() - size / 2 / self.RATE
            time.sleep(0.005)
        self.fail("nothing recorded from the speaker")


if __name__ == "__main__":
    unittest.main()
