#!/usr/bin/env python3
"""Audio delay host to host, through the audio devices.

Two test hosts (tools/jovira_host) hold a call on a PulseAudio daemon of the
run's own. Host A feeds a 1 kHz tone switched on and off in a known pattern
(its "external" microphone) and pictures that turn white while the tone
sounds; host B plays what it receives on its audio device, whose speaker is
the null sink "speaker", and renders the pictures. B's microphone hears its
speaker through a 25 ms loop-back at -6 dB, as a room would, and B sends it
back: what A's speaker (Speaker_A) plays is the echo B's canceller left.

Per case, one line of figures beside the goals:
  delay      median time from a tone onset fed on A to the same onset in B's
             speaker sink (the sink's monitor, recorded with parec), ms
  spread     standard deviation of those delays, ms
  skew       median of (audio onset heard - picture onset rendered), ms
  coverage   share of the fed tone found again in the speaker, %
  echo loss  the tone's level in B's speaker over its level in A's, dB
  recovery   (--stop) B is stopped (SIGSTOP) for 2 s: seconds after SIGCONT
             until every later onset is within 30 ms of the steady delay
Usage: audio_call_delay.py [--mode udp,tunnel-udp,tunnel-tcp] [--backend 0,1]
                           [--codec 5,6] [--load N] [--stop] [--seconds S]
Environment: JOVIRA_HOST, JOVIRA_LIBRARY (as the call driver).
"""

import argparse
import math
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import wave

import numpy

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "orv_av_components", "tests", "calls"))
import call_driver as calls  # noqa: E402

RATE = 48000
TONE_HZ = 1000
FPS = 20
WIDTH, HEIGHT = 352, 288
ON_MS = 200
GAPS_MS = (300, 450, 600, 350, 500, 400, 550)  # uneven: an onset is matched to its own
STOP_AT, STOP_S = 6.0, 2.0
DAEMON = [
    "load-module module-null-sink sink_name=speaker sink_properties=device.description=Speaker",
    "load-module module-null-sink sink_name=room sink_properties=device.description=Room",
    "load-module module-null-sink sink_name=speaker_a sink_properties=device.description=Speaker_A",
    "load-module module-remap-source source_name=mic_b master=room.monitor channels=1 "
    "source_properties=device.description=Mic_B",
    "set-default-sink speaker",
    "set-default-source mic_b",
]
# "external" is the last microphone entry: after "default - Mic_B" and
# "Mic_B" on back end 1 (miniaudio), after "Mic_B" on back end 0.
EXTERNAL_MIC = {1: 2, 0: 1}
# A's speaker, Speaker_A: after "default - Speaker", "Speaker", "Room" on back
# end 1, after "Speaker", "Room" on back end 0.
SPEAKER_A = {1: 3, 0: 2}
GOALS = {"delay": {5: 180, 6: 120}, "loaded delay": 300, "skew": 80, "coverage": 95, "echo loss": 15,
         "recovery": 3.0}


def pattern(seconds):
    """Onset times (s) of the tone, each sounding ON_MS."""
    onsets, t, k = [], 0.5, 0
    while t + ON_MS / 1000 < seconds - 0.5:
        onsets.append(t)
        t += (ON_MS + GAPS_MS[k % len(GAPS_MS)]) / 1000
        k += 1
    return onsets


def write_sources(folder, seconds):
    onsets = pattern(seconds)
    on = numpy.zeros(int(seconds * RATE), dtype=bool)
    for t in onsets:
        on[int(t * RATE):int((t + ON_MS / 1000) * RATE)] = True
    tone = numpy.where(on, 12000 * numpy.sin(2 * math.pi * TONE_HZ * numpy.arange(len(on)) / RATE), 0)
    wav = os.path.join(folder, "pattern.wav")
    with wave.open(wav, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(tone.astype("<i2").tobytes())
    y4m = os.path.join(folder, "pattern.y4m")
    with open(y4m, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n" % (WIDTH, HEIGHT, FPS))
        chroma = bytes([128]) * (WIDTH * HEIGHT // 2)
        for i in range(int(seconds * FPS)):
            bright = on[min(int(i / FPS * RATE), len(on) - 1)]
            f.write(b"FRAME\n" + bytes([235 if bright else 16]) * (WIDTH * HEIGHT) + chroma)
    return wav, y4m, onsets


class Recorder:
    """parec on a source, read here so that each sample's time is known: the
    earliest arrival of a chunk, less its length, places sample 0 on the
    monotonic clock."""

    def __init__(self, source, env):
        self.process = subprocess.Popen(["parec", "-d", source, "--raw", "--format=s16le", "--channels=1",
                                         "--rate=%d" % RATE, "--latency-msec=10"], stdout=subprocess.PIPE,
                                        env=env)
        self.chunks = []
        self.start = None
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        total = 0
        while True:
            data = self.process.stdout.read1(65536)
            if not data:
                return
            now = time.monotonic()
            self.chunks.append(data)
            total += len(data)
            at = now - total / 2 / RATE
            self.start = at if self.start is None else min(self.start, at)

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.thread.join(5)
        return numpy.frombuffer(b"".join(self.chunks), dtype="<i2").astype(numpy.float64), self.start


def tone_levels(samples, window):
    """The 1 kHz level of each window of `window` samples (quadrature)."""
    n = len(samples) // window
    if n == 0:
        return numpy.zeros(0)
    t = numpy.arange(n * window) / RATE
    blocks = samples[:n * window]
    i = (blocks * numpy.cos(2 * math.pi * TONE_HZ * t)).reshape(n, window).mean(axis=1)
    q = (blocks * numpy.sin(2 * math.pi * TONE_HZ * t)).reshape(n, window).mean(axis=1)
    return numpy.sqrt(i * i + q * q)


def onsets_in(samples, start):
    """Monotonic times of the tone onsets in a recording whose sample 0 is at
    `start`: a 5 ms window above 30 % of the loud level after 100 ms of quiet."""
    levels = tone_levels(samples, RATE // 200)
    if len(levels) == 0:
        return [], levels, 0
    loud = numpy.percentile(levels, 95)
    found, quiet = [], 0
    for w, level in enumerate(levels):
        if level < 0.1 * loud:
            quiet += 1
        elif level > 0.3 * loud:
            if quiet >= 20:
                found.append(start + w * 0.005)
            quiet = 0
    return found, levels, loud


def match(fed, heard, limit=1.0):
    """For each fed onset, the delay to the first heard onset after it (None
    when none follows within `limit` s)."""
    delays = []
    for t in fed:
        later = [h - t for h in heard if 0 <= h - t < limit]
        delays.append(min(later) if later else None)
    return delays


def first_line(host, prefix):
    for when, text in host.lines:
        if text.startswith(prefix):
            return when
    return None


def read_y4m_luma(path):
    with open(path, "rb") as f:
        data = f.read()
    header, _, rest = data.partition(b"\n")
    size = WIDTH * HEIGHT * 3 // 2
    means, at = [], 0
    while True:
        at = rest.find(b"FRAME", at)
        if at < 0:
            break
        start = rest.index(b"\n", at) + 1
        plane = numpy.frombuffer(rest[start:start + WIDTH * HEIGHT], dtype=numpy.uint8)
        if len(plane) < WIDTH * HEIGHT:
            break
        means.append(float(plane.mean()))
        at = start + size
    return means


class AudioCall:
    def __init__(self, mode, backend, codec, load, stop, seconds, folder):
        self.mode, self.backend, self.codec, self.load, self.stop = mode, backend, codec, load, stop
        self.seconds, self.folder = seconds, folder
        self.figures = {}
        self.faults = []

    def run(self):
        wav, y4m, pattern_onsets = write_sources(self.folder, self.seconds)
        services, loops, hosts = [], [], []
        relay = None
        try:
            if self.mode != "udp":
                relay = calls.Relay(self.folder)
                services.append(relay)
            pulse = calls.PulseDaemon(self.folder, DAEMON)
            services.append(pulse)
            pulse.start()
            pulse.keep_sinks_running()
            pulse.pactl("load-module", "module-loopback", "source=speaker.monitor", "sink=room", "latency_msec=25",
                        "adjust_time=0", "source_dont_move=true", "sink_dont_move=true")
            env = pulse.environment()
            base = calls.free_base()
            common = ("audio_codec_idx=%d?video_codec_idx=6?video_bitrate=1500?conference_channels=2"
                      "?r_image_width=%d?r_image_height=%d?r_image_fourcc=4?r_image_fps=%d"
                      "?r_local_address=127.0.0.1?s_dest_address=127.0.0.1"
                      "?r_local_port=1 %d?r_local_port=2 %d?jv_audio_backend=%d") % (
                self.codec, WIDTH, HEIGHT, FPS, calls.channel_port(base, 1), calls.channel_port(base, 2),
                self.backend)
            if relay:
                common += "?" + calls.tunnel_properties(self.mode, relay, None)
            loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(self.load)]
            recorder = Recorder("speaker.monitor", env)
            echo_recorder = Recorder("speaker_a.monitor", env)
            b_script = ["set " + common, "get jv_speaker_counter", "get jv_mic_counter", "set mic_idx=0",
                        "set jv_start_audio_render=1", "set jv_start_audio_capture=1", "set jv_enable_sender=1 2",
                        "set jv_start_receiver=1 1", "set jv_receiver_clear_window=1 0"]
            if self.mode == "tunnel-udp":
                b_script += ["external 7000 68656c6c6f"]
            b = calls.HostRun(self.folder, "b", b_script, interactive=True, env=env)
            hosts.append(b)
            if not b.wait_for('set 0 "jv_receiver_clear_window', 20):
                self.faults.append("B did not start: " + " | ".join(b.texts()[-3:]))
            pulse.pactl("set-source-volume", "mic_b", "79%")
            a = calls.HostRun(self.folder, "a", [
                "set " + common, "get jv_mic_counter", "set mic_idx=%d" % EXTERNAL_MIC[self.backend],
                "get jv_speaker_counter", "set speaker_idx=%d" % SPEAKER_A[self.backend],
                "set jv_start_audio_render=1", "set jv_start_audio_capture=1", "set jv_enable_sender=1 1",
                "set jv_start_receiver=2 1", "set jv_receiver_clear_window=2 0", "wait 1500", "video " + y4m,
                "audio " + wav, "expect %d audio end" % int((self.seconds + 15) * 1000), "wait 800",
                "set jv_quit=1", "quit"], env=env, options=["--quiet-render"])
            hosts.append(a)
            stopped_at = None
            if self.stop and a.wait_for("audio ", 30):
                time.sleep(max(0.0, STOP_AT - (time.monotonic() - first_line(a, "audio "))))
                os.kill(b.process.pid, signal.SIGSTOP)
                time.sleep(STOP_S)
                os.kill(b.process.pid, signal.SIGCONT)
                stopped_at = time.monotonic()
            a.finish(self.seconds + 40)
            heard, start = recorder.stop()
            back, _ = echo_recorder.stop()
            b.say(["set jv_quit=1", "quit"])
            b.process.stdin.close()
            b.finish(20)
        finally:
            for p in loops:
                p.kill()
                p.wait()
            calls.end_hosts(hosts)
            for s in reversed(services):
                s.stop()
        self.judge(a, b, heard, start, back, pattern_onsets, stopped_at)
        return self

    def judge(self, a, b, heard, start, back, pattern_onsets, stopped_at):
        fed_audio = first_line(a, "audio ")
        fed_video = first_line(a, "video ")
        if fed_audio is None or start is None or len(heard) == 0:
            self.faults.append("no tone fed or nothing recorded")
            return
        fed = [fed_audio + t for t in pattern_onsets]
        found, levels, loud = onsets_in(heard, start)
        delays = match(fed, found)
        good = [d for d in delays if d is not None]
        if stopped_at is not None:
            steady = [d for t, d in zip(fed, delays) if d is not None and t + d < stopped_at - STOP_S]
        else:
            steady = good
        if not steady:
            self.faults.append("no onset heard")
            return
        steady_ms = 1000 * numpy.median(steady)
        self.figures["delay ms"] = round(steady_ms)
        self.figures["spread ms"] = round(1000 * numpy.std(steady), 1)
        # Coverage: the 5 ms windows of the fed tone, moved by the onset's
        # own delay (the median for an onset not found), that sound in the
        # speaker, skipping each onset's first 20 ms.
        sounding = total = 0
        for t, d in zip(fed, delays):
            shift = d if d is not None else numpy.median(steady)
            for k in range(4, ON_MS // 5):
                w = int(round((t + shift - start) / 0.005)) + k
                if 0 <= w < len(levels):
                    total += 1
                    sounding += levels[w] > 0.1 * loud
        self.figures["coverage %"] = round(100.0 * sounding / max(total, 1), 1)
        # Skew: audio onset heard less the first bright picture rendered.
        renders = [when for when, text in b.lines if text.startswith("VideoReceiverOnRender2 channel=1 ")]
        dump = os.path.join(b.folder, "video_1.y4m")
        if fed_video is not None and renders and os.path.exists(dump):
            luma = read_y4m_luma(dump)
            n = min(len(luma), len(renders))
            bright = [renders[i] for i in range(1, n) if luma[i] > 120 >= luma[i - 1]]
            video_delays = match([fed_video + t for t in pattern_onsets], bright)
            skews = [(fa + da) - (fv + dv) for fa, da, fv, dv in
                     zip(fed, delays, [fed_video + t for t in pattern_onsets], video_delays)
                     if da is not None and dv is not None]
            if skews:
                self.figures["skew ms"] = round(1000 * numpy.median(skews))
        # Echo loss: the tone in B's speaker over what returned to A's.
        if len(back):
            spoken = numpy.mean(tone_levels(heard, RATE // 20) ** 2)
            returned = numpy.mean(tone_levels(back, RATE // 20) ** 2)
            self.figures["echo loss dB"] = round(10 * math.log10(spoken / max(returned, 1e-6)), 1)
        if stopped_at is not None:
            # Seconds after SIGCONT until every later onset is back within
            # 30 ms of the steady delay.
            after = [(t + d, d) for t, d in zip(fed, delays) if t + (d or 0) >= stopped_at]
            recovered = None
            for i, (when, d) in enumerate(after):
                if all(x is not None and abs(1000 * x - steady_ms) <= 30 for _, x in after[i:]):
                    recovered = when - stopped_at
                    break
            self.figures["recovery s"] = round(recovered, 2) if recovered is not None else "never"

    def line(self):
        goals = ["delay<=%d" % (GOALS["loaded delay"] if self.load >= 8 else GOALS["delay"].get(self.codec, 180))]
        if self.load == 0 and self.codec == 5:
            goals.append("skew<=%d" % GOALS["skew"])
        if self.load >= 8:
            goals.append("coverage>=%d" % GOALS["coverage"])
            if self.backend == 0:
                goals.append("echo loss>=%d" % GOALS["echo loss"])
        if self.stop:
            goals.append("recovery<=%.0f" % GOALS["recovery"])
        name = "%-10s backend=%d codec=%d load=%d%s" % (self.mode, self.backend, self.codec, self.load,
                                                       " stop" if self.stop else "")
        figures = " ".join("%s=%s" % (k.replace(" ", "_"), v) for k, v in self.figures.items())
        faults = (" FAULTS: " + "; ".join(self.faults)) if self.faults else ""
        return "%s | %s | goals: %s%s" % (name, figures, " ".join(goals), faults)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mode", default="udp,tunnel-udp,tunnel-tcp")
    parser.add_argument("--backend", default="0,1")
    parser.add_argument("--codec", default="5,6")
    parser.add_argument("--load", type=int, default=0, help="busy loops beside each case")
    parser.add_argument("--stop", action="store_true", help="add the SIGSTOP case of each mode and back end")
    parser.add_argument("--seconds", type=float, default=12.0)
    parser.add_argument("--keep", help="keep the cases' folders under this one")
    args = parser.parse_args()
    if not calls.PULSE:
        print("audio_call_delay: PulseAudio tools missing")
        return 2
    cases = []
    for mode in args.mode.split(","):
        for backend in map(int, args.backend.split(",")):
            for codec in map(int, args.codec.split(",")):
                cases.append((mode, backend, codec, args.load, False, args.seconds))
            if args.stop:
                cases.append((mode, backend, 5, args.load, True, max(args.seconds, 14.0)))
    for mode, backend, codec, load, stop, seconds in cases:
        root = args.keep or tempfile.gettempdir()
        os.makedirs(root, exist_ok=True)
        folder = tempfile.mkdtemp(prefix="audio-delay-", dir=root)
        try:
            print(AudioCall(mode, backend, codec, load, stop, seconds, folder).run().line(), flush=True)
        except Exception as e:  # one case's failure does not end the run
            print("%s backend=%d codec=%d: failed: %s" % (mode, backend, codec, e), flush=True)
        finally:
            if not args.keep:
                calls.shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
