#!/usr/bin/env python3
"""A call between two processes over loopback UDP, through libjovira.so's
exports only: two jovira_host processes, host A sending a 1 kHz tone from the
"external" microphone, host B receiving channel 1 and pulling the mix at
real-time pace. Python reads B's pulled WAV and counts the tone.

Environment: JOVIRA_HOST, JOVIRA_LIBRARY (CTest sets them).
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest
import wave

HOST = os.environ.get("JOVIRA_HOST", "")
LIBRARY = os.environ.get("JOVIRA_LIBRARY", "")

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "jovira_host"))
from jovira_host_test import tone_frequency, write_tone  # noqa: E402

# Both ends on loopback. B's own send port is no receive port of its, so its
# channel 1 is not taken for its own voice.
COMMON = "s_dest_address=127.0.0.1?r_source_address=127.0.0.1?conference_channels=20?audio_codec_idx=5"


def start_host(directory, name, lines):
    path = os.path.join(directory, name + ".txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    dump = os.path.join(directory, name)
    os.mkdir(dump)
    return subprocess.Popen([HOST, "--library", LIBRARY, "--dump", dump, "--quiet-render", path],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True), dump


@unittest.skipUnless(HOST and LIBRARY, "JOVIRA_HOST and JOVIRA_LIBRARY are not set")
class LoopbackCall(unittest.TestCase):
    def test_external_audio_reaches_the_other_hosts_mix(self):
        with tempfile.TemporaryDirectory() as d:
            tone = os.path.join(d, "tone.wav")
            write_tone(tone, 4.0)
            receiver, b_dump = start_host(d, "b", [
                "threads",
                "set " + COMMON + "?s_dest_port=9",
                "set jv_start_receiver=1 1?jv_receiver_clear_window=1 0",
                "set jv_start_audio_render=1",
                "pull 48000 1",
                "wait 6000",
                "stop pull",
                "get jv_receiver_audio_pck_lost=1",
                "unload",
                "wait 300",
                "threads",
                "quit",
            ])
            sender, _ = start_host(d, "a", [
                "threads",
                "set " + COMMON,
                "get jv_mic_counter",
                "set mic_idx=0",
                "set jv_enable_sender=1 1",
                "wait 500",
                "audio " + tone,
                "wait 4300",
                "set jv_quit=1",
                "wait 300",
                "threads",
                "quit",
            ])
            a_out, _ = sender.communicate(timeout=60)
            b_out, _ = receiver.communicate(timeout=60)
            self.assertEqual(sender.returncode, 0, a_out)
            self.assertEqual(receiver.returncode, 0, b_out)
            for out in (a_out, b_out):
                counts = re.findall(r" threads (\d+)", out)
                self.assertEqual(len(counts), 2, out)
                self.assertEqual(counts[0], counts[1], "jv_quit (A) and unloading (B) stop every thread")
            self.assertIn('set 0 "mic_idx=0"', a_out)
            self.assertRegex(b_out, r"pull end calls=\d+ answered=[1-9]")

            with wave.open(os.path.join(b_dump, "pulled.wav")) as w:
                self.assertEqual((w.getframerate(), w.getnchannels()), (48000, 1))
                raw = w.readframes(w.getnframes())
            samples = [int.from_bytes(raw[i:i + 2], "little", signed=True) for i in range(0, len(raw), 2)]
            sounding = sum(1 for i in range(0, len(samples), 480) if any(samples[i:i + 480])) * 480
            self.assertGreater(sounding, 48000 * 3, "at least 3 of the 4 seconds of tone arrive")
            self.assertAlmostEqual(tone_frequency(samples, 48000), 1000.0, delta=5.0)


if __name__ == "__main__":
    unittest.main()
