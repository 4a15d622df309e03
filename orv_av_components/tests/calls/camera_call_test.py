#!/usr/bin/env python3
"""The camera in a call between two test hosts through libjovira's C API
(tools/jovira_host), over plain UDP.

The sender lists its cameras with the synthetic pattern source enabled
(ORV_TEST_CAMERA_SOURCES=pattern), selects it with "camera_idx" and enables
its sender; it feeds no picture itself. Each pattern frame carries its number
in its first luma row (bit 31 first, 8 samples a bit). The receiver must
render the camera's pictures with those numbers rising, and the sender's
preview callback must show them too. With the camera muted the preview goes
on and nothing reaches the receiver.
Environment: JOVIRA_HOST, JOVIRA_LIBRARY (CTest sets them).
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import call_driver  # noqa: E402
from call_driver import channel_port, free_base, read_y4m  # noqa: E402

WIDTH, HEIGHT = 640, 480
FPS = 20


def frame_number(luma_row):
    """The number a pattern picture carries in its first luma row."""
    number = 0
    for bit in range(32):
        number = number << 1 | (1 if luma_row[bit * 8 + 4] > 128 else 0)
    return number


def numbers_of(path):
    width, _, frames = read_y4m(path)
    return [frame_number(frame[:width]) for frame in frames]


class CameraCall(call_driver.HostsTestCase):
    PREFIX = "camera-call-"

    def test_pattern_camera_feeds_the_call_in_order(self):
        base = free_base()
        common = ("video_codec_idx=6?video_bitrate=3000?conference_channels=2"
                  "?r_image_width=%d?r_image_height=%d?r_image_fourcc=4?r_image_fps=%d"
                  "?r_local_address=127.0.0.1?s_dest_address=127.0.0.1"
                  "?r_local_port=1 %d?r_local_port=2 %d") % (
            WIDTH, HEIGHT, FPS, channel_port(base, 1), channel_port(base, 2))
        receiver = self.host("receiver", [
            "set " + common, "set jv_start_receiver=1 1", "set jv_receiver_clear_window=1 0"],
            interactive=True)
        self.assertTrue(receiver.wait_for('set 0 "jv_receiver_clear_window', 20), receiver.texts())

        env = dict(os.environ, ORV_TEST_CAMERA_SOURCES="pattern")
        sender = self.host("sender", [
            "set " + common,
            "get jv_camera_counter",
            "set camera_idx=0",
            "set jv_enable_sender=1 1",
        ], interactive=True, env=env)
        self.assertTrue(sender.wait_for('set 0 "camera_idx=0"', 20), sender.texts())
        self.assertEqual(sender.answer("jv_camera_counter"), "1")
        self.assertTrue(receiver.wait_for("VideoReceiverOnRender2 channel=1 %dx%d" % (WIDTH, HEIGHT), 20),
                        receiver.texts()[-10:])
        sender.say(["wait 3000", "get jv_camera_name"])
        self.assertTrue(sender.wait_for('get 0 "jv_camera_name"', 20), sender.texts()[-10:])
        self.assertEqual(sender.answer("jv_camera_name"), "Test pattern")

        # Muted: the preview goes on, the receiver gets nothing new.
        sender.say(["set jv_sender_video_mute=1", "wait 1500", "set jv_quit=1", "quit"])
        self.assertEqual(sender.finish(30), 0, sender.err)
        receiver.say(["wait 300", "get jv_receiver_video_packet_lost=1", "set jv_quit=1", "quit"])
        self.assertEqual(receiver.finish(30), 0, receiver.texts()[-5:])

        received = numbers_of(os.path.join(receiver.folder, "video_1.y4m"))
        # The receiver got every packet the sender sent (their sequence is
        # the sender's own count); a busy sender may skip pictures, so their
        # number is the encoder's pace, not a fault.
        self.assertEqual(receiver.answer("jv_receiver_video_packet_lost=1"), "0", receiver.texts()[-5:])
        self.assertGreaterEqual(len(received), FPS // 2, received)
        # Every picture decodes to a number; they rise (none comes twice or
        # backwards), and none stalls the call for two seconds.
        self.assertEqual(received, sorted(set(received)), received)
        self.assertLessEqual(max(b - a for a, b in zip(received, received[1:])), 2 * FPS, received)

        preview = numbers_of(os.path.join(sender.folder, "preview.y4m"))
        self.assertEqual(preview, sorted(set(preview)), preview)
        shown = [t for t, text in sender.lines if text.startswith("VideoPreviewOnRender2")]
        self.assertEqual(len(shown), len(preview))
        muted = [t for t, text in sender.lines if text.startswith('set 0 "jv_sender_video_mute=1"')][0]
        # Pictures already on their way may still arrive; none taken later.
        after = [n for t, n in zip(shown, preview) if t > muted + 0.3]
        self.assertGreaterEqual(len(after), FPS // 2, preview[-10:])
        self.assertLess(received[-1], after[0], (received[-5:], after[:5]))
        # The camera's pictures reached the receiver until it was muted.
        before = [n for t, n in zip(shown, preview) if t < muted]
        self.assertGreaterEqual(received[-1], before[-1] - 2 * FPS, (received[-5:], before[-5:]))


if __name__ == "__main__":
    unittest.main()
