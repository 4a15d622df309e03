"""tools/media_reflector.py with three tools/tunnel_peer.py participants on
loopback, two over UDP and one over TCP, all on one session key: forwarding
to all others and never back, keep-alives kept, re-learning, the pause and
close commands, the counts by participant and tunnel port, the probe.
"""

import json
import os
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TOOLS = os.path.join(ROOT, "tools")
KEY = "0:" + bytes(range(32)).hex() + ":" + bytes(range(100, 114)).hex()
TIMEOUT = 10
QUIET = 0.4  # how long "nothing arrives" is watched


class Process:
    """A tool with JSON lines on stdout, read by a thread into a queue."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.held = []

    def start_reading(self):
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def tell(self, **cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()

    def next_json(self, want=lambda e: True, timeout=TIMEOUT):
        """The first event that fits, taken out; the others stay for later calls."""
        for i, event in enumerate(self.held):
            if want(event):
                del self.held[i]
                return event
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("nothing that fits arrived")
            event = json.loads(self.lines.get(timeout=left))
            if want(event):
                return event
            self.held.append(event)

    def silent(self, want, wait=QUIET):
        try:
            self.next_json(want, wait)
            return False
        except (AssertionError, queue.Empty):
            return True

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class Reflector(Process):
    def __init__(self, folder):
        key_file = os.path.join(folder, "media.key")
        with open(key_file, "w") as f:
            f.write(KEY + "\n")
        super().__init__([sys.executable, os.path.join(TOOLS, "media_reflector.py"), "--udp", "0", "--tcp", "0",
                          "--key-file", key_file, "--log", os.path.join(folder, "reflector.log")])
        ports = {}
        while True:
            line = self.proc.stdout.readline().strip()
            if line == "READY":
                break
            kind, number = line.split()
            ports[kind] = int(number)
        self.udp, self.tcp = ports["UDP"], ports["TCP"]
        self.start_reading()

    def ask(self, **cmd):
        self.tell(**cmd)
        return self.next_json()

    def stats(self):
        return self.ask(cmd="stats")["stats"]


class Peer(Process):
    def __init__(self, tag, reflector, tcp=False):
        argv = [sys.executable, os.path.join(TOOLS, "tunnel_peer.py"), "--key", KEY, "--tag", str(tag), "--no-echo"]
        if tcp:
            argv += ["--transport", "tcp", "--connect", str(reflector.tcp)]
        super().__init__(argv)
        self.tag = tag
        self.port = int(self.proc.stdout.readline().split()[1])
        self.start_reading()
        if not tcp:
            self.tell(cmd="target", port=reflector.udp)

    def send(self, port, payload):
        self.tell(cmd="send", port=port, payload=payload.hex())

    def data(self, payload):
        return lambda e: e.get("type") == 2 and e.get("payload") == payload.hex()


class ReflectorTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.reflector = Reflector(self.folder.name)
        self.a = Peer(101, self.reflector)
        self.b = Peer(102, self.reflector)
        self.c = Peer(103, self.reflector, tcp=True)
        self.peers = [self.a, self.b, self.c]
        for p in self.peers:
            p.tell(cmd="keepalive")
        self.wait_for(lambda s: len(s["participants"]) == 3)

    def tearDown(self):
        for p in self.peers:
            p.stop()
        self.reflector.stop()
        self.folder.cleanup()

    def wait_for(self, condition):
        deadline = time.monotonic() + TIMEOUT
        while True:
            stats = self.reflector.stats()
            if condition(stats):
                return stats
            self.assertLess(time.monotonic(), deadline, stats)
            time.sleep(0.05)

    def received(self, peer, sender, payload):
        event = peer.next_json(peer.data(payload))
        self.assertEqual(event["tag"], sender.tag)
        return event

    def test_every_data_packet_reaches_every_other_participant_once(self):
        for p in self.peers:
            self.assertTrue(p.silent(lambda e: e.get("type") == 3), "keep-alives go nowhere")
        self.a.send(60002, b"from a")
        self.c.send(60004, b"from c")
        for peer, sender, payload in ((self.b, self.a, b"from a"), (self.c, self.a, b"from a"),
                                      (self.a, self.c, b"from c"), (self.b, self.c, b"from c")):
            self.assertEqual(self.received(peer, sender, payload)["port"], 60002 if sender is self.a else 60004)
        self.assertTrue(self.a.silent(self.a.data(b"from a")), "never back")
        self.assertTrue(self.c.silent(self.c.data(b"from c")), "never back")

        stats = self.wait_for(lambda s: s["participants"]["102"]["delivered"].get("60004") == 1)
        part = stats["participants"]
        self.assertEqual((part["101"]["received"], part["103"]["received"], part["102"]["received"]),
                         ({"60002": 1}, {"60004": 1}, {}))
        self.assertEqual(part["101"]["delivered"], {"60004": 1})
        self.assertEqual(part["103"]["delivered"], {"60002": 1})
        self.assertEqual([part[t]["transport"] for t in ("101", "102", "103")], ["udp", "udp", "tcp"])
        self.assertEqual(part["101"]["address"], "127.0.0.1:%d" % self.a.port)
        self.assertEqual(part["101"]["keepalives"], 1)
        self.assertEqual(stats["send failed"], 0)

    def test_a_reconnecting_participant_is_learned_again(self):
        self.c.tell(cmd="close")
        self.c.next_json(lambda e: e.get("disconnected"))
        self.wait_for(lambda s: s["participants"]["103"]["transport"] is None)
        self.a.send(60002, b"while away")
        self.assertTrue(self.c.silent(self.c.data(b"while away")))
        self.c.tell(cmd="connect")
        self.c.next_json(lambda e: "connected" in e)
        self.c.send(60004, b"back")  # any packet teaches the new link
        self.received(self.a, self.c, b"back")
        self.a.send(60002, b"again")
        self.received(self.c, self.a, b"again")
        self.assertEqual(self.reflector.stats()["participants"]["103"]["learned"], 2)

    def test_a_paused_participant_neither_sends_nor_receives_until_the_time_is_up(self):
        self.assertEqual(self.reflector.ask(cmd="pause", tag=102, seconds=1.0), {"paused": 102})
        paused_at = time.monotonic()
        self.b.send(60002, b"from paused b")
        self.a.send(60002, b"a during pause")
        self.received(self.c, self.a, b"a during pause")
        self.assertTrue(self.b.silent(self.b.data(b"a during pause")))
        self.assertTrue(self.a.silent(self.a.data(b"from paused b"), 0.1))
        time.sleep(max(0.0, 1.1 - (time.monotonic() - paused_at)))
        self.a.send(60002, b"a after pause")
        self.received(self.b, self.a, b"a after pause")
        part = self.reflector.stats()["participants"]
        self.assertEqual(part["102"]["blocked"], 1)
        self.assertEqual(part["102"]["received"], {})

    def test_a_closed_tcp_participant_is_kept_out_then_taken_back(self):
        answer = self.reflector.ask(cmd="close", tag=103, seconds=1.0)
        closed_at = time.monotonic()
        self.assertEqual(answer, {"closed": 103, "connection": True})
        self.c.next_json(lambda e: e.get("disconnected"))
        self.c.tell(cmd="connect")
        self.c.next_json(lambda e: "connected" in e)
        self.c.send(60004, b"too early")
        self.c.next_json(lambda e: e.get("disconnected"))  # heard on the new link: closed again
        self.assertTrue(self.a.silent(self.a.data(b"too early"), 0.1))
        time.sleep(max(0.0, 1.1 - (time.monotonic() - closed_at)))
        self.c.tell(cmd="connect")
        self.c.next_json(lambda e: "connected" in e)
        self.c.send(60004, b"in time")
        self.received(self.b, self.c, b"in time")
        self.b.send(60002, b"to c")
        self.received(self.c, self.b, b"to c")

    def test_probe_is_answered_and_bad_commands_are_refused(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            probe = bytes([0, 3]) + bytes(21)
            s.settimeout(TIMEOUT)
            s.sendto(probe, ("127.0.0.1", self.reflector.udp))
            self.assertEqual(s.recv(100), probe)
        self.assertIn("error", self.reflector.ask(cmd="pause"))
        self.assertIn("error", self.reflector.ask(cmd="nonsense"))
        stats = self.reflector.stats()
        self.assertEqual(stats["probes"], 1)
        self.assertEqual(len(stats["participants"]), 3, "the probe is nobody")


if __name__ == "__main__":
    unittest.main()
