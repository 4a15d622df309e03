#!/usr/bin/env python3
"""The tunnel through the system HTTP proxy, found by libjovira's proxy query,
between two test hosts (tools/jovira_host).

Neither host names the proxy: both take it from http_proxy, and its user and
password from the credentials file ($XDG_CONFIG_HOME/jovira/proxy-credentials,
mode 0600). tinyproxy asks for Basic authentication; the tunnel reaches
tools/tunnel_relay.py through it, and the receiver must render the sender's
pictures. The password never appears in a printout. Without an entry for the
proxy, or without the variable, the query says so in its own words; a proxy
URL without a port means port 443.
Environment: JOVIRA_HOST, JOVIRA_LIBRARY (CTest sets them).
"""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import call_driver  # noqa: E402
from call_driver import KEY, SALT, Relay, Tinyproxy, channel_port, free_base  # noqa: E402

USER, PASSWORD = "alice", "s3cret"
NO_PROXY = "There is not HTTP proxy enabled. See your system preferences."
NO_ENTRY = "jovira proxy : No user/password."


class ProxyQueryCall(call_driver.HostsTestCase):
    PREFIX = "proxy-query-call-"
    TOOLS = ("jovira_host (JOVIRA_HOST)", "ffmpeg", "tinyproxy")

    def setUp(self):
        super().setUp()
        self.config = os.path.join(self.folder, "config")
        os.makedirs(os.path.join(self.config, "jovira"))

    def credentials(self, text):
        path = os.path.join(self.config, "jovira", "proxy-credentials")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(text)

    def env(self, proxy_url):
        env = dict(os.environ, XDG_CONFIG_HOME=self.config)
        env.pop("http_proxy", None)
        env.pop("HTTP_PROXY", None)
        if proxy_url:
            env["http_proxy"] = proxy_url
        return env

    def tunnel(self, relay_port):
        # Proxy mode without "t_tcp_proxy_addr": the query supplies it.
        return ("?enable_tunnel=1?t_local_address=127.0.0.1?t_tcp_server_addr=127.0.0.1"
                "?t_tcp_server_port=%d?t_connection_mode=proxy"
                "?t_crypto_type=8?t_crypto_context=1 %s %s 0" % (relay_port, KEY, SALT))

    def test_tunnel_through_the_system_proxy_with_stored_credentials(self):
        relay = Relay(self.folder, udp=False)
        self.services.append(relay)
        proxy = Tinyproxy(self.folder, auth=(USER, PASSWORD))
        self.services.append(proxy)
        self.credentials("# proxies\n127.0.0.1 %d %s %s\n" % (proxy.port, USER, PASSWORD))
        env = self.env("http://127.0.0.1:%d" % proxy.port)

        video, _ = call_driver.make_sources(self.folder, "352x288", 3.0)
        base = free_base()
        common = ("video_codec_idx=6?video_bitrate=1500?conference_channels=2"
                  "?r_image_width=352?r_image_height=288?r_image_fourcc=4?r_image_fps=20"
                  "?r_local_address=127.0.0.1?s_dest_address=127.0.0.1"
                  "?r_local_port=1 %d?r_local_port=2 %d") % (channel_port(base, 1), channel_port(base, 2))
        common += self.tunnel(relay.tcp)
        receiver = self.host("receiver", [
            "set " + common, "set jv_start_receiver=1 1", "set jv_receiver_clear_window=1 0",
            "get t_tcp_proxy_port", "get t_tcp_proxy_usr"],
            interactive=True, env=env)
        self.assertTrue(receiver.wait_for('get 0 "t_tcp_proxy_usr"', 20), receiver.texts())
        sender = self.host("sender", [
            # Its pictures go once its tunnel through the proxy runs.
            "set " + common, "set jv_enable_sender=1 1", "expect 20000 TunnelOnConnect", "video " + video,
            "expect 20000 video end", "set jv_quit=1", "quit"], env=env)
        self.assertEqual(sender.finish(40), 0, sender.texts()[-10:])
        receiver.say(["wait 500", "set jv_quit=1", "quit"])
        self.assertEqual(receiver.finish(30), 0, receiver.err)

        self.assertEqual(receiver.answer("t_tcp_proxy_port"), str(proxy.port))
        self.assertEqual(receiver.answer("t_tcp_proxy_usr"), USER)
        rendered = [t for t in receiver.texts() if t.startswith("VideoReceiverOnRender2 channel=1 352x288")]
        self.assertGreaterEqual(len(rendered), 20, receiver.texts()[-10:])
        with open(os.path.join(self.folder, "tinyproxy.log")) as f:
            log = f.read()
        self.assertGreaterEqual(log.count("Established connection to host \"127.0.0.1\""), 2, log)
        for host in (receiver, sender):
            self.assertFalse(any(PASSWORD in t for t in host.texts()))
            self.assertNotIn(NO_ENTRY, host.texts())

    def query(self, env):
        """One host that starts a receiver through the tunnel; its printout."""
        host = self.host("host", [
            "set r_local_address=127.0.0.1?r_local_port=1 %d" % channel_port(free_base(), 1) + self.tunnel(9),
            "set jv_start_receiver=1 1", "get t_tcp_proxy_port", "set jv_quit=1", "quit"], env=env)
        host.finish(30)
        return host

    def test_query_without_entry_or_variable(self):
        # Without a proxy the tunnel does not start: the start of the
        # receiver is refused, and the error callback says why.
        self.ERRORS = ("Getting proxy configuration.",)
        self.ANSWERS = (r'^set -1 "jv_start_receiver=1 1"$',)
        self.credentials("127.0.0.1 3128 %s %s\n" % (USER, PASSWORD))
        # No entry for this proxy: no user and no password, port 443 when the
        # URL names none.
        host = self.query(self.env("http://127.0.0.1"))
        self.assertIn(NO_ENTRY, host.texts())
        self.assertEqual(host.answer("t_tcp_proxy_port"), "443")
        self.assertFalse(any(PASSWORD in t for t in host.texts()))
        self.hosts.remove(host)
        shutil.rmtree(host.folder)
        # No variable: no proxy.
        host = self.query(self.env(None))
        self.assertIn(NO_PROXY, host.texts())
        self.assertNotIn(NO_ENTRY, host.texts())
        self.assertIn('set -1 "jv_start_receiver=1 1"', host.texts())


if __name__ == "__main__":
    unittest.main()
