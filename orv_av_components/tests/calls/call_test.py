#!/usr/bin/env python3
"""Calls between two test hosts through libjovira's C API, judged from
outside (call_driver.py): one representative call per connection mode, a
recorded call converted by Rewinder, and the connection-type probe.

The whole matrix of codecs and sizes is call_driver.py's own run (not CTest):
  call_driver.py [--mode M] [--video vp8|h264] [--size WxH] [--audio opus|speex]
Environment: JOVIRA_HOST, JOVIRA_LIBRARY, IVC_SAMPLE, REWINDER (CTest sets them).
"""

import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import call_driver  # noqa: E402
from call_driver import Case, Relay, Tinyproxy, free_port  # noqa: E402

CALL_TOOLS = ("jovira_host (JOVIRA_HOST)", "ffmpeg", "PulseAudio (pulseaudio, pactl, parec, pacat)")


def describe(call):
    return "%s: %s\nfigures: %s\nfiles: %s" % (call.case.name(), "; ".join(call.faults), call.figures, call.folder)


class Calls(call_driver.HostsTestCase):
    PREFIX = "call-test-"
    TOOLS = CALL_TOOLS

    def call(self, case):
        call = call_driver.run_case(case, self.folder)
        print("figures: %s" % call.figures, flush=True)
        self.assertEqual(call.faults, [], describe(call))
        return call

    # One call per mode, each with another codec pair and size, and the two
    # audio back ends in turn; the tunnel over TCP loses packets of both
    # streams on purpose, and counts them. Each is a test of its own.
    CASES = {
        "udp": Case("udp", "vp8", "352x288", "opus", backend=1),
        "tunnel_udp": Case("tunnel-udp", "h264", "640x480", "speex", backend=0),
        "tunnel_tcp": Case("tunnel-tcp", "vp8", "640x480", "opus", drop=6, backend=1),
        "proxy": Case("proxy", "h264", "352x288", "speex", backend=0),
    }

    def test_recorded_call_converts_to_the_pictures_and_tone_sent(self):
        self.require("Rewinder (REWINDER)", "ivc_sample (IVC_SAMPLE)")
        call = self.call(Case("tunnel-udp", "vp8", "352x288", "opus", record=True))
        self.assertIn("movie luma psnr", call.figures)

    def test_recorded_call_on_another_base_port_converts(self):
        # The hosts keep their channel ports at the defaults: the live streams
        # must lie where the recorded configuration's base port puts them, or
        # Rewinder finds no picture.
        self.require("Rewinder (REWINDER)", "ivc_sample (IVC_SAMPLE)")
        call = self.call(Case("tunnel-udp", "vp8", "352x288", "opus", record=True, conference_base=True))
        self.assertIn("movie luma psnr", call.figures)


for _key, _case in Calls.CASES.items():
    def _test(self, case=_case):
        if case.mode == "proxy":
            self.require("tinyproxy")
        self.call(case)
    _test.__doc__ = "A call: " + _case.name()
    setattr(Calls, "test_call_" + _key, _test)


class Probe(call_driver.HostsTestCase):
    """"t_connection_mode=auto": the probe's answer becomes the mode."""
    PREFIX = "probe-test-"
    # The probe that finds nothing says so, and the receivers it started
    # then have no tunnel.
    ERRORS = ("Defining connection type.",)

    def probe(self, name, udp_port, tcp_port, proxy_port=0, error=None):
        properties = ("enable_tunnel=1?t_connection_mode=auto?t_local_address=127.0.0.1"
                      "?t_dest_addr=127.0.0.1?t_dest_port=%d?t_tcp_server_addr=127.0.0.1?t_tcp_server_port=%d"
                      "?t_tcp_proxy_addr=127.0.0.1?t_tcp_proxy_port=%d?r_local_address=127.0.0.1"
                      "?r_local_port=1 %d" % (udp_port, tcp_port, proxy_port, call_driver.free_base() + 10))
        # A queued error callback that has not run when the engine quits is
        # dropped: the host waits for the one expected first.
        wait = ["expect 10000 " + error] if error else []
        host = self.host(name, ["set " + properties, "set jv_start_receiver=1 1"] + wait +
                         ["get t_connection_mode", "set jv_quit=1", "quit"])
        started = time.monotonic()
        host.finish(60)
        return host, time.monotonic() - started

    def test_modes_found(self):
        relay = Relay(self.folder)
        self.services.append(relay)
        host, _ = self.probe("udp", relay.udp, relay.tcp)
        self.assertEqual(host.answer("t_connection_mode"), "udp", host.texts())

        silent = Relay(self.folder, probe_answer=False)
        self.services.append(silent)
        host, _ = self.probe("tcp", silent.udp, silent.tcp)
        self.assertEqual(host.answer("t_connection_mode"), "tcp", host.texts())

        self.require("tinyproxy")
        proxy = Tinyproxy(self.folder)
        self.services.append(proxy)
        host, _ = self.probe("proxy", free_port(socket.SOCK_DGRAM), free_port(), proxy.port)
        self.assertEqual(host.answer("t_connection_mode"), "proxy", host.texts())

    def test_nothing_reachable_is_reported_after_the_probes_waits(self):
        # No tunnel: the start of the receiver is refused.
        self.ANSWERS = (r'^set -1 "jv_start_receiver=1 1"$',)
        host, seconds = self.probe("none", free_port(socket.SOCK_DGRAM), free_port(), free_port(),
                                   error="Defining connection type.")
        self.assertTrue(any("Defining connection type." in t for t in host.errors()), host.texts())
        self.assertIn('set -1 "jv_start_receiver=1 1"', host.texts())
        # 3 s for a UDP answer and two connection attempts (refused at once
        # on loopback); never longer than the 10 s of all three waits.
        self.assertGreaterEqual(seconds, 3.0)
        self.assertLess(seconds, 12.0)


if __name__ == "__main__":
    unittest.main()
