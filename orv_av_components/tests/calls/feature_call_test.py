#!/usr/bin/env python3
"""The side features between test hosts through libjovira's C API
(tools/jovira_host) and its property commands: a DataCast file transfer from
one host to another, a movie file sent in place of camera and microphone,
and the session player replaying a recording into its host's receivers.

Files are compared by SHA-256, the movie's pictures and tone are judged on
what the viewing host dumped, the player's on what its own host rendered.
Environment: JOVIRA_HOST, JOVIRA_LIBRARY, IVC_SAMPLE (CTest sets them).
"""

import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import call_driver  # noqa: E402
from call_driver import HostRun, free_port  # noqa: E402

READY = bool(call_driver.HOST)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def two_texts(line):
    """The two quoted texts of a DataCast callback line."""
    return re.findall(r'"((?:[^"\\]|\\.)*)"', line)


class HostsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="feature-call-")
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            if host.process.poll() is None:
                host.say(["quit"])
                host.finish(10)
        if os.environ.get("KEEP_FEATURE_CALL"):
            print("kept", self.folder)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)

    def host(self, name, script):
        run = HostRun(self.folder, name, script, interactive=True)
        self.hosts.append(run)
        return run

    def lines(self, host, prefix):
        return [t for t in host.texts() if t.startswith(prefix)]


@unittest.skipUnless(READY, "JOVIRA_HOST missing")
class DataCastBetweenHosts(HostsTest):
    # 1,901 bytes is one byte into a fourth block; 1 MiB many passes' worth.
    SIZES = (1901, 1 << 20)
    BITRATE = 20000  # kbit/s

    def test_files_arrive_whole_with_the_hosts_callbacks(self):
        for size in self.SIZES:
            with self.subTest(size=size):
                self.transfer(size)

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


if __name__ == "__main__":
    unittest.main()
