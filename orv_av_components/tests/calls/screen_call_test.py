#!/usr/bin/env python3
"""Screen sharing and remote control between two test hosts through
libjovira's C API (tools/jovira_host), over plain UDP and over the tunnel
through tools/tunnel_relay.py.

The sharer starts the screen sender with the stand-in capture and feeds a
still picture with ORV_AVC_PutInputScreenImage; the viewer starts the screen
receiver and must see the picture through the screen render callback and
ORV_AVC_GetOutputScreenImage (PSNR by FFmpeg against the source). Then both
start remote control and the viewer's mouse and key events must reach the
sharer's host callback exactly.
Environment: JOVIRA_HOST, JOVIRA_LIBRARY (CTest sets them).
"""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import call_driver  # noqa: E402
from call_driver import Relay, channel_port, free_base, tunnel_properties  # noqa: E402

WIDTH, HEIGHT = 640, 360
MIN_PSNR = 30.0

# (viewer's "remote" arguments, what the sharer's host callback must print)
EVENTS = [
    ("0 16 0 %d" % (50 | (100 << 16)), "ScreenSenderOnRemoteControlEvent 0 16 50 100"),
    ("1 256 112 8", "ScreenSenderOnRemoteControlEvent 1 256 112 3538945"),
    ("1 256 113 4", "ScreenSenderOnRemoteControlEvent 1 256 113 1966081"),
    ("1 258 65 0", "ScreenSenderOnRemoteControlEvent 1 258 65 0"),
]


def psnr(received, reference, size):
    """FFmpeg's average PSNR of two raw I420 pictures of one size."""
    raw = ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size]
    done = call_driver.run_program([call_driver.FFMPEG, "-v", "info"] + raw + ["-i", received] + raw +
                                   ["-i", reference, "-lavfi", "psnr", "-f", "null", "-"],
                                   capture_output=True, text=True)
    m = re.search(r"average:(\S+)", done.stderr)
    if not m:
        return 0.0
    return 100.0 if m.group(1) == "inf" else float(m.group(1))


def wait_count(host, prefix, count, timeout):
    """Whether the host printed `count` lines starting with prefix in time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if sum(1 for t in host.texts() if t.startswith(prefix)) >= count:
            return True
        time.sleep(0.05)
    return False


class ScreenCall(call_driver.HostsTestCase):
    PREFIX = "screen-call-"
    TOOLS = ("jovira_host (JOVIRA_HOST)", "ffmpeg")

    def test_over_udp(self):
        self.share_and_steer("udp")

    def test_over_the_tunnel(self):
        self.share_and_steer("tunnel-udp")

    def test_vp8_partitions_over_udp(self):
        self.share_and_steer("udp", codec=9)

    def still(self, name, pattern):
        """One picture of an FFmpeg test pattern, as Y4M and as raw I420."""
        path = os.path.join(self.folder, name + ".y4m")
        call_driver.run_program([call_driver.FFMPEG, "-v", "error", "-f", "lavfi", "-i",
                                 "%s=size=%dx%d:rate=20" % (pattern, WIDTH, HEIGHT), "-frames:v", "1",
                                 "-pix_fmt", "yuv420p", path], check=True)
        call_driver.run_program([call_driver.FFMPEG, "-v", "error", "-i", path, "-f", "rawvideo",
                                 "-pix_fmt", "yuv420p", path + ".yuv"], check=True)
        return path

    @staticmethod
    def grabbed_psnr(viewer, source):
        """The PSNR of the viewer's last copy-out against a still picture."""
        grabbed = os.path.join(viewer.folder, "grab_screen.bin")
        return psnr(grabbed, source + ".yuv", "%dx%d" % (WIDTH, HEIGHT))

    def share_and_steer(self, mode, codec=5):
        tunnel = ""
        if mode != "udp":
            relay = Relay(self.folder, tcp=False)
            self.services.append(relay)
            tunnel = "?" + tunnel_properties(mode, relay, None)
        # A still picture, then another that the viewer must show in its
        # place: a viewer stuck on its first picture fails.
        source, changed = (self.still(name, pattern) for name, pattern in
                           (("still", "testsrc2"), ("changed", "smptehdbars")))
        # Each stream takes its port and the next ones (RTCP).
        base = free_base()
        screen_port, control_port = channel_port(base, 1), channel_port(base, 2)

        viewer = self.host("viewer", [
            "set r_local_address=127.0.0.1?r_source_address=127.0.0.1?sr_image_fourcc=4?sr_fps=20"
            "?ss_local_port=%d" % screen_port + tunnel,
            "set jv_start_screen_receiver=1",
        ] + ([
            # The relay learns the viewer from what it sends.
            "external 7000 68656c6c6f",
        ] if tunnel else []), interactive=True)
        self.assertTrue(viewer.wait_for('set 0 "jv_start_screen_receiver=1"', 20), viewer.texts())
        # The relay drops what comes before it knows the viewer: a first key
        # frame lost there leaves the viewer blank until the next one, 4 s on.
        if tunnel:
            self.assertTrue(viewer.wait_for("external 1 ", 20), viewer.texts())

        sharer = self.host("sharer", [
            "set ss_codec=%d?ss_bitrate=2000?ss_fps=20?s_dest_address=127.0.0.1?ss_dest_port=%d"
            "?ss_rc_local_addr=127.0.0.1?ss_rc_base_port=%d" % (codec, screen_port, control_port) + tunnel,
            "set jv_start_screen_sender=1",
            "share %s loop" % source,
            "set jv_start_remote_control=1",
        ], interactive=True)
        self.assertTrue(sharer.wait_for('set 0 "jv_start_remote_control=1"', 20), sharer.texts())

        # Two key frames, then the copy-out.
        self.assertTrue(viewer.wait_for("ScreenReceiverOnRender2", 30), viewer.texts())
        viewer.say(["wait 4500", "screen"])
        self.assertTrue(viewer.wait_for("screen ", 30), viewer.texts())
        line = [t for t in viewer.texts() if t.startswith("screen ")][-1]
        m = re.match(r"screen (-?\d+) length=(\d+) (\d+)x(\d+)", line)
        self.assertTrue(m, line)
        self.assertEqual(m.group(1), "1", line)
        width, height = int(m.group(3)), int(m.group(4))
        self.assertEqual((width, height), (WIDTH, HEIGHT), line)
        self.assertEqual(int(m.group(2)), width * height * 3 // 2, line)
        self.assertTrue(any(t.startswith("ScreenReceiverOnResize %dx%d" % (width, height))
                            for t in viewer.texts()), viewer.texts())

        self.assertGreaterEqual(self.grabbed_psnr(viewer, source), MIN_PSNR)
        sharer.say(["stop share", "share %s loop" % changed])
        viewer.say(["wait 3000", "screen"])
        self.assertTrue(wait_count(viewer, "screen ", 2, 30), viewer.texts()[-10:])
        shown = self.grabbed_psnr(viewer, changed)
        self.assertGreaterEqual(shown, MIN_PSNR, "the changed picture is not shown")

        # Remote control: the viewer's events reach the sharer's host callback.
        viewer.say(["set ss_rc_dest_addr=127.0.0.1?ss_rc_base_port=%d" % control_port,
                    "set jv_start_remote_control=1"] +
                   ["remote " + event for event, _ in EVENTS])
        self.assertTrue(viewer.wait_for('set 0 "jv_start_remote_control=1"', 10), viewer.texts())
        for _, expected in EVENTS:
            self.assertTrue(sharer.wait_for(expected, 10), (expected, sharer.texts()[-20:]))
        got = [t for t in sharer.texts() if t.startswith("ScreenSenderOnRemoteControlEvent")]
        self.assertEqual(got, [e for _, e in EVENTS])

        viewer.say(["set jv_start_remote_control=0", "set jv_start_screen_receiver=0",
                    "screen", "set jv_quit=1", "quit"])
        sharer.say(["stop share", "set jv_start_screen_sender=0", "set jv_quit=1", "quit"])
        self.assertEqual(viewer.finish(30), 0, viewer.err)
        self.assertEqual(sharer.finish(30), 0, sharer.err)
        self.assertTrue(wait_count(viewer, "screen ", 3, 5), viewer.texts()[-10:])
        # Without a screen receiver the copy-out answers "no screen".
        self.assertIn("screen 0 length=0 0x0 mouse=65504,65504",
                      [t for t in viewer.texts() if t.startswith("screen ")][-1])


if __name__ == "__main__":
    unittest.main()
