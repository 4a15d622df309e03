#!/usr/bin/env python3
"""Sharing an X11 screen between two test hosts through libjovira's C API
(tools/jovira_host), over plain UDP.

The test starts an Xvfb of its own (1440x900) showing a still picture (xwud)
over the shared area. The sharer runs on that display with the library's
own screen capture (frame or monitor mode, no ORV_AVC_PutInputScreenImage)
and without a remote-control callback of its own, so that the library
injects what the viewer sends. The viewer, on no display, must see the area
as xwd sees it (PSNR by FFmpeg), and its mouse and key records must land:
xdotool getmouselocation for the pointer, xev for the click and the keys
Left, F5 and "é"; a record outside the shared area moves nothing.
Environment: JOVIRA_HOST, JOVIRA_LIBRARY (CTest sets them).
"""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import call_driver  # noqa: E402
from call_driver import channel_port, free_base  # noqa: E402
from screen_call_test import psnr  # noqa: E402

X_TOOLS = ("Xvfb", "xwud", "xwd", "xev", "xdotool", "xwininfo")
SCREEN_W, SCREEN_H = 1440, 900
# The shared area's top-left corner: the frame window starts round (0, 0,
# 800, 600) and shares its inner 790x590; a monitor is shared inside its
# 5-pixel border (1430x890).
AREA_X, AREA_Y = 5, 5
MIN_PSNR = 30.0


def mouse(event, x, y):
    return "remote 0 %d 0 %d" % (event, x | (y << 16))


class Display:
    """An Xvfb of the test's own, stopped by its pid."""

    def __init__(self, folder):
        read, write = os.pipe()
        self.log = open(os.path.join(folder, "xvfb.out"), "w")
        self.process = call_driver.start_program(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H),
             "-nolisten", "tcp"], pass_fds=(write,), stdout=self.log, stderr=subprocess.STDOUT, cwd=folder)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.env = dict(os.environ, DISPLAY=self.name)
        self.children = []

    def run(self, argv, **kw):
        return call_driver.run_program(argv, env=self.env, capture_output=True, text=True, **kw)

    def spawn(self, argv, output):
        child = call_driver.start_program(argv, env=self.env, stdout=output, stderr=subprocess.STDOUT)
        self.children.append(child)
        return child

    def stop(self):
        for child in self.children + [self.process]:
            if child.poll() is None:
                os.kill(child.pid, 15)
                try:
                    child.wait(5)
                except subprocess.TimeoutExpired:
                    os.kill(child.pid, 9)
                    child.wait()
        self.log.close()


def wait_until(check, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return False


class X11ScreenCall(call_driver.HostsTestCase):
    PREFIX = "x11-screen-call-"
    TOOLS = ("jovira_host (JOVIRA_HOST)", "ffmpeg") + X_TOOLS

    def setUp(self):
        super().setUp()
        self.display = Display(self.folder)
        self.services.append(self.display)

    def pointer(self):
        out = self.display.run(["xdotool", "getmouselocation"]).stdout
        m = re.match(r"x:(\d+) y:(\d+)", out)
        return (int(m.group(1)), int(m.group(2))) if m else None

    def test_viewer_sees_the_framed_area_and_steers_it(self):
        self.share_and_steer(1, 790, 590)

    def test_viewer_sees_the_monitor_and_steers_it(self):
        self.share_and_steer(2, SCREEN_W - 10, SCREEN_H - 10)

    def share_and_steer(self, sender_mode, width, height):
        """jv_start_screen_sender=sender_mode shares an area of that size."""
        d = self.display
        still = os.path.join(self.folder, "still.xwd")
        call_driver.run_program([call_driver.FFMPEG, "-v", "error", "-f", "lavfi", "-i",
                                 "testsrc2=size=%dx%d" % (width, height), "-frames:v", "1", "-pix_fmt", "bgr0",
                                 still], check=True)
        shown = "%dx%d+%d+%d" % (width, height, AREA_X, AREA_Y)
        # xwud shows the still picture; one that ends before its window is
        # mapped (a busy server) is started again, and its words kept.
        for attempt in range(3):
            with open(os.path.join(self.folder, "xwud-%d.out" % attempt), "w") as output:
                window = d.spawn(["xwud", "-in", still, "-geometry", "+%d+%d" % (AREA_X, AREA_Y)], output)
            if wait_until(lambda: shown in d.run(["xwininfo", "-root", "-tree"]).stdout
                          or window.poll() is not None, 20) and window.poll() is None:
                break
        with open(os.path.join(self.folder, "xwud-%d.out" % attempt)) as output:
            said = output.read()
        self.assertTrue(wait_until(lambda: shown in d.run(["xwininfo", "-root", "-tree"]).stdout, 5),
                        said + d.run(["xwininfo", "-root", "-tree"]).stdout)

        base = free_base()
        screen_port, control_port = channel_port(base, 1), channel_port(base, 2)
        viewer = self.host("viewer", [
            "set r_local_address=127.0.0.1?r_source_address=127.0.0.1?sr_image_fourcc=4?sr_fps=20"
            "?ss_local_port=%d" % screen_port,
            "set jv_start_screen_receiver=1",
        ], interactive=True)
        self.assertTrue(viewer.wait_for('set 0 "jv_start_screen_receiver=1"', 20), viewer.texts())

        sharer = self.host("sharer", [
            "threads",
            # The capture hands its pictures bottom row first: the sender
            # turns them upright.
            "set ss_codec=5?ss_bitrate=4000?ss_fps=20?ss_image_vflip=1?s_dest_address=127.0.0.1"
            "?ss_dest_port=%d?ss_rc_local_addr=127.0.0.1?ss_rc_base_port=%d" % (screen_port, control_port),
            "set jv_start_screen_sender=%d" % sender_mode,
            "set jv_start_remote_control=1",
        ], interactive=True, env=d.env, options=["--inject-remote-control"])
        self.assertTrue(sharer.wait_for('set 0 "jv_start_remote_control=1"', 20), sharer.texts())

        # The shared area, after two key frames.
        self.assertTrue(viewer.wait_for("ScreenReceiverOnResize %dx%d" % (width, height), 30),
                        viewer.texts()[-10:])
        viewer.say(["wait 4500", "screen"])
        self.assertTrue(viewer.wait_for("screen ", 30), viewer.texts()[-10:])
        line = [t for t in viewer.texts() if t.startswith("screen ")][-1]
        self.assertTrue(line.startswith("screen 1 length=%d %dx%d" % (width * height * 3 // 2, width, height)),
                        line)
        root = os.path.join(self.folder, "root.xwd")
        d.run(["xwd", "-root", "-silent", "-out", root], check=True)
        reference = os.path.join(self.folder, "reference.yuv")
        call_driver.run_program([call_driver.FFMPEG, "-v", "error", "-i", root, "-vf",
                                 "crop=%d:%d:%d:%d" % (width, height, AREA_X, AREA_Y), "-f", "rawvideo",
                                 "-pix_fmt", "yuv420p", reference], check=True)
        grabbed = os.path.join(viewer.folder, "grab_screen.bin")
        self.assertGreaterEqual(psnr(grabbed, reference, "%dx%d" % (width, height)), MIN_PSNR)

        # Remote control: an xev window inside the area takes the click and,
        # under the pointer, the keys.
        xev_out = open(os.path.join(self.folder, "xev.txt"), "w")
        d.spawn(["xev", "-geometry", "400x300+50+50", "-event", "keyboard", "-event", "button",
                 "-event", "structure"], xev_out)

        def seen():
            with open(xev_out.name) as f:
                return f.read()

        self.assertTrue(wait_until(lambda: "MapNotify" in seen(), 10), seen())
        viewer.say(["set ss_rc_dest_addr=127.0.0.1?ss_rc_base_port=%d" % control_port,
                    "set jv_start_remote_control=1",
                    mouse(0, 100, 80)])
        self.assertTrue(viewer.wait_for('set 0 "jv_start_remote_control=1"', 10), viewer.texts())
        self.assertTrue(wait_until(lambda: self.pointer() == (AREA_X + 100, AREA_Y + 80), 10), self.pointer())
        viewer.say([mouse(2, 100, 80), mouse(2, 100, 80), mouse(1, 100, 80),
                    # Outside the shared area: dropped.
                    mouse(0, width + 5, 10), mouse(0, 10, height + 100),
                    "remote 1 256 37 0"])
        # xev reads the keyboard mapping at its first key and only then asks
        # for news of it: a keycode mapped for "é" while it reads would stay
        # unknown to it. The first key is read before the character comes.
        self.assertTrue(wait_until(lambda: "Left)" in seen(), 10), seen())
        viewer.say(["remote 1 256 116 0", "remote 1 258 233 0"])
        self.assertTrue(wait_until(lambda: "eacute" in seen(), 10), seen())
        self.assertEqual(self.pointer(), (AREA_X + 100, AREA_Y + 80))
        events = seen()
        self.assertEqual(events.count("ButtonPress event"), 1, events)
        self.assertEqual(events.count("ButtonRelease event"), 1, events)
        self.assertIn("root:(%d,%d)" % (AREA_X + 100, AREA_Y + 80), events)
        self.assertIn("Left)", events)
        self.assertIn("F5)", events)
        self.assertEqual(events.count("KeyPress event"), 3, events)
        xev_out.close()

        viewer.say(["set jv_start_remote_control=0", "set jv_start_screen_receiver=0", "set jv_quit=1", "quit"])
        # Unloading the library ends every thread it started, the X11
        # capture's included.
        sharer.say(["set jv_start_remote_control=0", "set jv_start_screen_sender=0", "unload", "wait 300",
                    "threads", "quit"])
        self.assertEqual(viewer.finish(30), 0, viewer.err)
        self.assertEqual(sharer.finish(30), 0, sharer.err)
        self.assertFalse(any("ScreenSenderOnRemoteControlEvent" in t for t in sharer.texts()))
        threads = [t for t in sharer.texts() if t.startswith("threads ")]
        self.assertEqual(len(threads), 2, threads)
        if os.environ.get("JOVIRA_UNLOAD_PINNED") != "1":
            self.assertEqual(threads[0], threads[1])


if __name__ == "__main__":
    unittest.main()
