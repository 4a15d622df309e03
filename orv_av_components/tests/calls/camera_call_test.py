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


def judge_flow(received, previews, muted):
    """The camera's pictures the receiver showed (their numbers, in the order
    shown) against those the camera delivered before the mute, which the
    sender's preview shows ((time, number) each, the camera numbering from
    0): each a later one than the last (none twice, none backwards), from the
    start to the mute, and at least half of those the sender was due to send,
    as the call tests judge theirs. The test camera runs at its own pace (30 a
    second when free, less on a busy machine): the sender takes at most FPS
    of them a second. Its faults, and the figures they came from."""
    before = [(t, n) for t, n in previews if t < muted]
    (t0, n0), (t1, n1) = before[0], before[-1]
    camera_fps = (n1 - n0) / (t1 - t0) if t1 > t0 else 0.0
    fed = n1 + 1
    due = round(fed * min(1.0, FPS / camera_fps)) if camera_fps else fed
    least = 2 if call_driver.INSTRUMENTED else due // 2
    figures = {"shown": len(received), "first": received[0] if received else None,
               "last": received[-1] if received else None, "camera fed": fed,
               "camera fps": round(camera_fps, 1), "sender due": due}
    faults = []
    if not received:
        return ["no picture shown"], figures
    backwards = sum(1 for a, b in zip(received, received[1:]) if b <= a)
    if backwards:
        faults.append("%d pictures shown again or out of order" % backwards)
    # Two seconds of the camera's pictures at either end.
    margin = 2 * max(camera_fps, FPS)
    if received[0] > margin or received[-1] < n1 - margin:
        faults.append("the pictures shown run from %d to %d of the %d the camera delivered"
                      % (received[0], received[-1], fed))
    if len(received) < least:
        faults.append("the sender sent too few: %d pictures shown of the %d it was due to send (the camera "
                      "delivered %d at %.1f a second, the sender takes %d a second)"
                      % (len(received), due, fed, camera_fps, FPS))
    return faults, figures


class CameraCall(call_driver.HostsTestCase):
    PREFIX = "camera-call-"

    def test_pattern_camera_feeds_the_call_in_order(self):
        base = free_base()
        common = ("video_codec_idx=6?video_bitrate=3000?conference_channels=2"
                  "?r_image_width=%d?r_image_height=%d?r_image_fourcc=4?r_image_fps=%d?s_image_fps=%d"
                  "?r_local_address=127.0.0.1?s_dest_address=127.0.0.1"
                  "?r_local_port=1 %d?r_local_port=2 %d") % (
            WIDTH, HEIGHT, FPS, FPS, channel_port(base, 1), channel_port(base, 2))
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
        # the sender's own count).
        self.assertEqual(receiver.answer("jv_receiver_video_packet_lost=1"), "0", receiver.texts()[-5:])

        preview = numbers_of(os.path.join(sender.folder, "preview.y4m"))
        self.assertEqual(preview, sorted(set(preview)), preview)
        shown = [t for t, text in sender.lines if text.startswith("VideoPreviewOnRender2")]
        self.assertEqual(len(shown), len(preview))
        muted = [t for t, text in sender.lines if text.startswith('set 0 "jv_sender_video_mute=1"')][0]
        faults, figures = judge_flow(received, list(zip(shown, preview)), muted)
        self.assertEqual(faults, [], (figures, received))
        # Pictures already on their way may still arrive; none taken later.
        after = [n for t, n in zip(shown, preview) if t > muted + 0.3]
        self.assertGreaterEqual(len(after), FPS // 2, preview[-10:])
        self.assertLess(received[-1], after[0], (received[-5:], after[:5]))


if __name__ == "__main__":
    unittest.main()
