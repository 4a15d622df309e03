"""The test server's ports: one number on both loopback addresses.

Clients of "localhost" race 127.0.0.1 and ::1 on the port the server reports,
so both must reach this server, never another program's socket on ::1.
"""

import errno
import json
import os
import socket
import subprocess
import sys
import unittest
from unittest import mock

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import conference_server  # noqa: E402


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def next_connect(lines):
    while True:
        event = json.loads(lines.readline())
        if event["event"] == "connect":
            return event


class Listener:
    """Server.listen without a running server: records the events it logs."""

    def __init__(self):
        self.events = []

    def log(self, **event):
        self.events.append(event)

    def listen(self, port):
        return conference_server.Server.listen(self, port)


class PortPairTest(unittest.TestCase):
    def test_running_server_answers_on_both_addresses(self):
        self.assertTrue(has_ipv6_loopback(), "the machine has no IPv6 loopback (::1), which this test needs")
        server = subprocess.Popen([sys.executable, os.path.join(TOOLS, "conference_server.py"), "--no-tls"],
                                  stdout=subprocess.PIPE, text=True)
        try:
            ready = json.loads(server.stdout.readline())
            self.assertEqual(ready["event"], "ready")
            self.assertEqual(ready["addresses"], ["127.0.0.1", "::1"])
            for kind in ("direct", "web"):
                for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
                    with socket.socket(family, socket.SOCK_STREAM) as s:
                        s.connect((host, ready[kind]))
                        if kind == "web":
                            s.sendall(b"\x05")
                        seen = next_connect(server.stdout)
                    self.assertEqual((seen["event"], seen["port"], seen["family"]),
                                     ("connect", kind, "ipv4" if family == socket.AF_INET else "ipv6"))
        finally:
            server.terminate()
            server.wait()
            server.stdout.close()

    def test_any_port_is_retried_until_both_addresses_have_it(self):
        real = conference_server.listening_socket
        refused = []

        def taken_once_on_ipv6(family, host, port):
            if family == socket.AF_INET6 and not refused:
                refused.append(port)
                raise OSError(errno.EADDRINUSE, "taken")
            return real(family, host, port)

        with mock.patch.object(conference_server, "listening_socket", taken_once_on_ipv6):
            port, sockets = Listener().listen(0)
        try:
            self.assertEqual(len(refused), 1)
            self.assertEqual([s.getsockname()[:2] for s in sockets], [("127.0.0.1", port), ("::1", port)])
        finally:
            for s in sockets:
                s.close()

    def test_a_given_port_taken_on_ipv6_is_an_error_not_a_half_server(self):
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as other:
            other.bind(("::1", 0))
            other.listen(1)
            port = other.getsockname()[1]
            listener = Listener()
            with self.assertRaises(OSError) as caught:
                listener.listen(port)
            self.assertEqual(caught.exception.errno, errno.EADDRINUSE)
            self.assertEqual(listener.events, [])


if __name__ == "__main__":
    unittest.main()
