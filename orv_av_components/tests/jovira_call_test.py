#!/usr/bin/env python3
"""A call between two processes over loopback UDP, through libjovira.so's
exports only, on each audio back end ("jv_audio_backend" 1 miniaudio, 0 the
voice-processing device): two jovira_host processes share a PulseAudio
daemon of the test's own. Host A sends a 1 kHz tone, either fed by the host
through the "external" microphone or played into the microphone source Mic_A;
host B receives channel 1 and plays it on its speaker, the null sink
Speaker_B, whose monitor the test records with parec.

Environment: JOVIRA_HOST, JOVIRA_LIBRARY, JOVIRA_UNLOAD_PINNED (CTest sets them).
"""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
HOST = os.environ.get("JOVIRA_HOST", "")
LIBRARY = os.environ.get("JOVIRA_LIBRARY", "")
# In a sanitizer build the host binds the runtime's type information to the
# library's copies, which keeps the library loaded after dlclose: unloading
# then tears nothing down.
UNLOAD_PINNED = os.environ.get("JOVIRA_UNLOAD_PINNED") == "1"

sys.path.insert(0, os.path.join(ROOT, "tools", "jovira_host"))
sys.path.insert(0, os.path.join(ROOT, "compat", "pulse", "testing"))
sys.path.insert(0, os.path.join(HERE, "calls"))
from call_driver import FEED_LATE_MS, RECORDER_LOST_S, missing_sound  # noqa: E402
from jovira_host_test import require, write_tone  # noqa: E402
from pulse_daemon import TOOLS as PULSE_TOOLS, PulseDaemon  # noqa: E402

# Both ends on loopback. B's own send port is no receive port of its, so its
# channel 1 is not taken for its own voice.
COMMON = "s_dest_address=127.0.0.1?r_source_address=127.0.0.1?conference_channels=20?audio_codec_idx=5"

# B's speaker is the default sink; Mic_A, the default source, is a remap of
# a feeder sink's monitor (a monitor itself is no microphone).
DAEMON = [
    "load-module module-null-sink sink_name=speaker_b sink_properties=device.description=Speaker_B",
    "load-module module-null-sink sink_name=feeder sink_properties=device.description=Feeder",
    "load-module module-remap-source source_name=mic_a master=feeder.monitor channels=1 "
    "source_properties=device.description=Mic_A",
    "set-default-sink speaker_b",
    "set-default-source mic_a",
]

TONE_SECONDS = 4.0
# Opus (codec 5) frames of 80 ms: the last one can stay in the resampler.
CARRIED_SECONDS = TONE_SECONDS - 0.08
RATE = 48000
BLOCK = 480


class Host:
    """A jovira_host whose script comes through standard input, the lines
    given now and those of say(); its printout read as it comes."""

    def __init__(self, directory, name, lines, env):
        dump = os.path.join(directory, name)
        os.mkdir(dump)
        self.process = subprocess.Popen([HOST, "--library", LIBRARY, "--dump", dump, "--quiet-render", "-"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, env=env)
        self.lines = []
        self.seen = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.say(lines)

    def _read(self):
        for line in self.process.stdout:
            with self.seen:
                self.lines.append(line)
                self.seen.notify_all()

    def say(self, lines):
        try:
            self.process.stdin.write("\n".join(lines) + "\n")
            self.process.stdin.flush()
        except OSError:
            pass

    def wait_for(self, text, timeout):
        deadline = time.monotonic() + timeout
        with self.seen:
            while not any(text in line for line in self.lines):
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    return False
                self.seen.wait(min(left, 0.1))
        return True

    def finish(self, timeout):
        """Its exit status and printout, killed when still running after timeout."""
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join(5)
        self.process.stdout.close()
        return self.process.returncode, "".join(self.lines)


def tone_figures(samples):
    """Seconds of sounding 10 ms blocks, and the frequency of the longest
    sounding run (FFT with parabolic interpolation)."""
    blocks = samples[:len(samples) // BLOCK * BLOCK].reshape(-1, BLOCK)
    # The sender's denoiser takes a steady tone for noise and lowers it by
    # some 25 dB within a second; the sink's silence is exact zeros.
    sounding = numpy.sqrt(numpy.mean(blocks ** 2, axis=1)) > 50
    best = (0, 0)
    start = None
    for i, on in enumerate(list(sounding) + [False]):
        if on and start is None:
            start = i
        elif not on and start is not None:
            best = max(best, (i - start, start))
            start = None
    length, first = best
    if length < 20:
        return sounding.sum() * BLOCK / RATE, 0.0
    run = samples[first * BLOCK:(first + length) * BLOCK]
    spectrum = numpy.abs(numpy.fft.rfft(run * numpy.hanning(len(run))))
    peak = int(numpy.argmax(spectrum[1:])) + 1
    a, b, c = spectrum[peak - 1], spectrum[peak], spectrum[peak + 1]
    peak += 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c else 0
    return sounding.sum() * BLOCK / RATE, peak * RATE / len(run)


def playout_figures(printout):
    """What the receivers' playouts counted when they stopped (the library's
    log), added up; None when none said."""
    found = None
    for m in re.finditer(r"JoviraAudioReceiver\[\d+\] playout skipped_ms=(\d+) full_ms=(\d+) underruns=(\d+)",
                         printout):
        found = found or {"skipped_ms": 0, "full_ms": 0, "underruns": 0}
        for key, value in zip(("skipped_ms", "full_ms", "underruns"), m.groups()):
            found[key] += int(value)
    return found


def level_trace(samples, step=RATE // 10):
    """The RMS of each 100 ms, for a failure's message."""
    return " ".join("%d" % numpy.sqrt(numpy.mean(samples[i:i + step] ** 2)) for i in range(0, len(samples), step))


class LoopbackCall(unittest.TestCase):
    # (back end, microphone index, its name, microphone count): the
    # miniaudio list is "default - Mic_A", "Mic_A", "external"; the other
    # back end's is "Mic_A", "external".
    CASES = [
        (1, 2, "external", 3),
        (0, 1, "external", 2),
        (1, 0, "default - Mic_A", 3),
        (0, 0, "Mic_A", 2),
    ]

    def setUp(self):
        require(self, PULSE_TOOLS, JOVIRA_HOST=HOST, JOVIRA_LIBRARY=LIBRARY)

    def test_a_tone_sent_is_heard_in_the_other_hosts_speaker(self):
        for backend, mic, mic_name, count in self.CASES:
            with self.subTest(backend=backend, microphone=mic_name):
                self.call(backend, mic, mic_name, count)

    def call(self, backend, mic, mic_name, count):
        # A rig that fell behind (its recorder, its feeder) judged nothing of
        # the engine: the call runs again once, and says so if it fails.
        for attempt in (1, 2):
            behind = self.call_once(backend, mic, mic_name, count, last=attempt == 2)
            if not behind:
                return

    def call_once(self, backend, mic, mic_name, count, last):
        """One call; what of the rig fell behind when the sound judged it
        did (the test failed if last), "" otherwise."""
        with tempfile.TemporaryDirectory() as d, PulseDaemon(d, DAEMON) as pulse:
            env = pulse.environment()
            external = mic_name == "external"
            tone = os.path.join(d, "tone.wav")
            write_tone(tone, TONE_SECONDS)
            heard_path = os.path.join(d, "heard.raw")
            recorder = pulse.record("speaker_b.monitor", heard_path)
            # The rest of the receiver's script comes when the sender ended.
            receiver = Host(d, "b", [
                "threads",
                # Level 5: the playout's counts when the receiver stops.
                "set jv_log_level=level 5",
                "set " + COMMON + "?s_dest_port=9?jv_audio_backend=%d" % backend,
                "set jv_start_receiver=1 1?jv_receiver_clear_window=1 0",
                "get jv_speaker_counter",
                "set jv_start_audio_render=1",
            ], env)
            sender = player = None
            try:
                # The tone starts when the receiver plays, and the microphone
                # runs, whatever the machine's load made their starts take.
                self.assertTrue(receiver.wait_for('"jv_start_audio_render=1"', 30), "".join(receiver.lines))
                sender = Host(d, "a", [
                    "threads",
                    # A steady tone is what noise suppression removes: off.
                    "set " + COMMON + "?jv_audio_backend=%d?s_audio_aec_denoise=0?jv_audio_agc=0" % backend,
                    "get jv_mic_counter",
                    "get jv_mic_name=%d" % mic,
                    "set mic_idx=%d" % mic,
                    "get mic_idx",
                    "get jv_mic_volume",
                    "set jv_enable_sender=1 1",
                    "wait 500",
                    "audio " + tone if external else "wait 10",
                    "wait %d" % (TONE_SECONDS * 1000 + 300),
                    # The senders stopped say what the microphone dropped
                    # while they were behind (the library's log).
                    "set jv_log_level=level 5",
                    "set jv_enable_sender=0 0",
                    "wait 300",
                    "set jv_quit=1",
                    "wait 300",
                    "threads",
                    "quit",
                ], env)
                if not external:
                    raw = os.path.join(d, "tone.raw")
                    with open(tone, "rb") as f, open(raw, "wb") as out:
                        out.write(f.read()[44:])
                    self.assertTrue(sender.wait_for('"jv_enable_sender=1 1"', 30), "".join(sender.lines))
                    time.sleep(0.1)
                    player = pulse.play("feeder", raw)
                sender_code, a_out = sender.finish(60)
                # The receiver stopped says what its playout skipped.
                receiver.say([
                    "wait 600",
                    "get jv_receiver_audio_pck_lost=1",
                    "set jv_start_receiver=1 0",
                    "wait 300",
                    "set jv_speaker_volume=0.5",
                    "get jv_speaker_volume",
                    "get jv_speaker_name=0",
                    "unload",
                    "wait 300",
                    "threads",
                    "quit",
                ])
                receiver_code, b_out = receiver.finish(60)
            finally:
                for host in (sender, receiver):
                    if host and host.process.poll() is None:
                        host.process.kill()
                        host.finish(10)
                if player:
                    pulse.end(player)
                recorder_lost = pulse.recorder_lost(recorder, time.monotonic())
                pulse.end(recorder)
            self.assertEqual(sender_code, 0, a_out)
            self.assertEqual(receiver_code, 0, b_out)
            # jv_quit stops the devices but keeps the one audio device and,
            # with it, the audio server's connection (two threads);
            # unloading the library ends every thread.
            for out, kept in ((a_out, 2), (b_out, 0)) if not UNLOAD_PINNED else ((a_out, 2),):
                counts = [int(c) for c in re.findall(r" threads (\d+)", out)]
                self.assertEqual(len(counts), 2, out)
                self.assertLessEqual(counts[1] - counts[0], kept, "threads left running\n" + out)
            self.assertIn('get 0 "jv_mic_counter" "%d"' % count, a_out)
            self.assertIn('get 0 "jv_mic_name=%d" "%s"' % (mic, mic_name), a_out)
            self.assertIn('set 0 "mic_idx=%d"' % mic, a_out)
            self.assertIn('get 0 "mic_idx" "%d"' % mic, a_out)
            self.assertIn('set 0 "jv_start_audio_render=1"', b_out, b_out)
            # Volumes are the server's percent over 100; a capture start on
            # the miniaudio device sets its microphone to 70 %.
            self.assertIn('get 0 "jv_speaker_volume" "0.5"', b_out)
            self.assertIn("50%", pulse.pactl("get-sink-volume", "speaker_b").stdout)
            self.assertIn('get 0 "jv_speaker_name=0" "%s"' % ("default - Speaker_B" if backend else "Speaker_B"), b_out)
            if backend == 1 and not external:
                volume = re.search(r'get 0 "jv_mic_volume" "([0-9.]+)"', a_out)
                self.assertTrue(volume, a_out)
                self.assertAlmostEqual(float(volume.group(1)), 0.7, delta=0.001)

            samples = numpy.fromfile(heard_path, dtype="<i2").astype(numpy.float64)
            heard, frequency = tone_figures(samples)
            playout = playout_figures(b_out)
            late = [int(ms) for ms in re.findall(r"audio end blocks=\d+ late_ms=(\d+)", a_out)]
            dropped = re.findall(r"Audio sender microphone dropped_ms=(\d+)", a_out)
            figures = {"tone heard s": round(heard, 2), "playout": playout, "recorder lost s": round(recorder_lost, 3),
                       "feeder late ms": late[0] if late else None,
                       "microphone dropped ms": int(dropped[-1]) if dropped else None}
            print("backend %d %s: %s" % (backend, mic_name, figures), flush=True)
            behind = "; ".join(filter(None, [
                "the speaker's recorder lost %.2f s" % recorder_lost if recorder_lost > RECORDER_LOST_S else "",
                "the feeder was %d ms late" % late[0] if late and late[0] > FEED_LATE_MS else ""]))
            fault, _ = missing_sound(max(0.0, CARRIED_SECONDS - heard), CARRIED_SECONDS, playout, recorder_lost,
                                     figures["microphone dropped ms"])
            if fault and behind and not last:
                return behind
            if fault and behind:
                fault = "the rig fell behind (%s), again on a second run: %s" % (behind, fault)
            self.assertEqual(fault, "", "%s\n%s\nlevels: %s\n%s\n%s" % (fault, figures, level_trace(samples), a_out,
                                                                          b_out))
            self.assertAlmostEqual(frequency, 1000.0, delta=5.0)
            return ""


if __name__ == "__main__":
    unittest.main()
