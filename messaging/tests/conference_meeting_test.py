"""The meeting of tools/conference_server.py (--login meeting) with three
users speaking the channel's frames, their bodies written and read by
jvmp_msgtool: ids, the configuration's media and key, the participant lists,
presence, screen commands, watermarks, leaves, and a refused resumption.

usage: conference_meeting_test.py <jvmp_msgtool> <secrets.conf of the build>
"""

import hashlib
import json
import os
import queue
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import conference_server as cs  # noqa: E402

MSGTOOL = SECRETS = None
TIMEOUT = 10

# Bit rates of the configuration's audio codec (rows 2 to 5), by "AudioBaud".
AUDIO_BAUD = {2: [8, 11, 15, 18, 25], 3: [12, 15, 22, 26, 44], 4: [64], 5: [8, 12, 16, 24, 32, 48, 64]}


def tool(verb, type_id, data):
    out = subprocess.run([MSGTOOL, verb, str(type_id)], input=data, capture_output=True, check=True)
    return out.stdout


def cm_password():
    with open(SECRETS, "rb") as f:
        lines = f.read().splitlines()
    for line in lines:
        if line.startswith(b"cm_password="):
            return line[len(b"cm_password="):]
    raise AssertionError("no cm_password in " + SECRETS)


def openssl_decipher(hex_text):
    """The enciphered key field, opened by the openssl command."""
    p = cm_password()
    key = hashlib.sha256(p).digest()
    iv = hashlib.sha256(key + p).digest()[:16]
    out = subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key.hex(), "-iv", iv.hex()],
                         input=bytes.fromhex(hex_text), capture_output=True, check=True)
    return out.stdout.decode()


class Client:
    """A user on the channel: numbered data frames, acknowledgements, the
    token answer; every received conference message goes to `inbox`."""

    def __init__(self, port, token=None):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.inbox = queue.Queue()
        self.held = []
        self.seq = 0
        self.token = token
        self.closed = threading.Event()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        buf = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                self.closed.set()
                return
            buf += chunk
            while len(buf) >= 16:
                _, flags, ftype, length = cs.HEADER.unpack_from(buf)
                if len(buf) < 16 + length:
                    break
                raw, buf = buf[:16 + length], buf[16 + length:]
                payload = raw[16:]
                if ftype == cs.TYPE_PING and length == 32:
                    # Answer the token ping: a known token resumes.
                    self.token = self.token or payload
                    self.write(cs.ack_of(raw, self.token))
                elif ftype == cs.TYPE_DATA:
                    if flags & cs.COMPRESSED:
                        payload = cs.inflate(payload)
                    self.write(cs.ack_of(raw))
                    body = payload[4:]
                    self.inbox.put((payload[1], json.loads(tool("decode", payload[1], body))))

    def write(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass

    def send(self, type_id, fields):
        body = tool("encode", type_id, json.dumps(fields).encode())
        flags = (self.seq << 27) & cs.SEQ_MASK
        self.seq = (self.seq + 1) % 15
        self.write(cs.frame(flags, cs.TYPE_DATA, bytes([2, type_id]) + struct.pack(">H", len(body)) + body))

    def expect(self, type_id, **match):
        """The first message of this type whose fields hold `match`, taken
        out; the others stay for later calls."""
        def fits(got_type, fields):
            return got_type == type_id and all(fields.get(k) == v for k, v in match.items())
        for i, (got_type, fields) in enumerate(self.held):
            if fits(got_type, fields):
                del self.held[i]
                return fields
        while True:
            got_type, fields = self.inbox.get(timeout=TIMEOUT)
            if fits(got_type, fields):
                return fields
            self.held.append((got_type, fields))

    def nothing_of(self, type_id, wait=0.5):
        if any(t == type_id for t, _ in self.held):
            return False
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            try:
                got_type, fields = self.inbox.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                return True
            if got_type == type_id:
                return False
            self.held.append((got_type, fields))
        return True

    def login(self, name):
        self.send(42, {"UserName": name, "UserPassword": "pw", "Role": 1})
        reply = self.expect(43)
        self.id = reply["UserId"]
        self.send(44, {"SrcId": self.id})
        self.config = self.expect(45)
        self.entered = self.expect(46)["Elements"]
        return self

    def close(self):
        self.sock.close()


class MeetingServer:
    def __init__(self, *extra):
        self.dir = tempfile.TemporaryDirectory()
        self.key_file = os.path.join(self.dir.name, "media.key")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(TOOLS, "conference_server.py"), "--no-tls", "--plain", "--login",
             "meeting", "--msgtool", MSGTOOL, "--cm-password-file", SECRETS, "--media-key-file", self.key_file,
             "--log", os.path.join(self.dir.name, "server.log"), *extra],
            stdout=subprocess.PIPE, text=True)
        ready = json.loads(self.proc.stdout.readline())
        self.reader = threading.Thread(target=self.proc.stdout.read, daemon=True)  # keeps the pipe drained
        self.reader.start()
        self.port = ready["direct"]
        self.control = socket.create_connection(("127.0.0.1", ready["control"]))
        self.answers = self.control.makefile("r")

    def command(self, **cmd):
        self.control.sendall((json.dumps(cmd) + "\n").encode())
        answer = json.loads(self.answers.readline())
        assert answer["ok"], answer
        return answer

    def stop(self):
        self.answers.close()
        self.control.close()
        self.proc.terminate()
        self.proc.wait()
        self.reader.join(TIMEOUT)
        self.proc.stdout.close()
        self.dir.cleanup()


class MeetingTest(unittest.TestCase):
    def setUp(self):
        self.server = MeetingServer("--reflector-host", "127.0.0.5", "--watermark", "Internal use")
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.server.stop()

    def join(self, name):
        client = Client(self.server.port)
        self.clients.append(client)
        return client.login(name)

    def ids(self, elements):
        return [(e["UserId"], e["UserIdx"], e["UserName"]) for e in elements]

    def test_three_users_share_one_key_and_see_each_other(self):
        a, b, c = self.join("alice"), self.join("bob"), self.join("carol")
        self.assertEqual(len({a.id, b.id, c.id}), 3)
        for user in (a, b, c):
            cfg = user.config
            self.assertEqual((cfg["BasePort"], cfg["AudioChannel"], cfg["tunnel_alg"]), (60000, 1, 8))
            self.assertIn(cfg["AudioCodec"], AUDIO_BAUD)
            self.assertGreater(AUDIO_BAUD[cfg["AudioCodec"]][cfg["AudioBaud"]], 0)
            self.assertEqual(cfg["audio_baud_ext_mode"], 0)
            self.assertIn(cfg["VideoCodec"], (0, 1, 2, 4, 6))
            self.assertTrue(1 <= cfg["VideoFps"] <= 30)
            self.assertLess(int(cfg["MCastRecv"].split(".")[0]), 224, "a unicast receive address")
            self.assertEqual(cfg["MCastSend"], "127.0.0.5")
            self.assertEqual((cfg["mki"], cfg["mk_old"], cfg["ms_old"]), (0, "", ""))
        self.assertEqual(a.config["mk"], c.config["mk"])
        mk, ms = openssl_decipher(a.config["mk"]), openssl_decipher(a.config["ms"])
        self.assertEqual((len(bytes.fromhex(mk)), len(bytes.fromhex(ms))), (32, 14))
        key = "0:%s:%s" % (mk, ms)
        self.assertEqual(self.server.command(cmd="media_key")["key"], key)
        with open(self.server.key_file) as f:
            self.assertEqual(f.read().strip(), key)
        self.assertEqual(os.stat(self.server.key_file).st_mode & 0o777, 0o600)

        # Each list holds everybody so far; the earlier users hear of each later one.
        self.assertEqual([e["UserId"] for e in c.entered], [a.id, b.id, c.id])
        self.assertEqual([e["UserId"] for e in a.entered], [a.id])
        self.assertEqual([[e["UserId"] for e in a.expect(46)["Elements"]] for _ in range(2)], [[b.id], [c.id]])
        self.assertEqual([e["UserId"] for e in b.expect(46)["Elements"]], [c.id])
        state = self.server.command(cmd="participants")
        self.assertEqual([(p["id"], p["channel"], p["name"]) for p in state["participants"]], self.ids(c.entered))
        self.assertEqual(len({p["channel"] for p in state["participants"]}), 3)
        for user in (a, b, c):
            self.assertEqual(user.expect(141)["Watermark"], "Internal use")

    def test_presence_screen_and_watermark_reach_the_others(self):
        a, b, c = self.join("alice"), self.join("bob"), self.join("carol")
        b.send(10, {"SrcId": b.id, "Channel": 3, "UserId": c.id})
        for user in (a, b, c):  # the sender too: an ordinary participant moves on the server's word
            self.assertEqual(user.expect(10), {"SrcId": b.id, "Channel": 3, "UserId": c.id})
        self.assertEqual({p["id"]: p["active"] for p in self.server.command(cmd="participants")["participants"]},
                         {a.id: 0, b.id: 0, c.id: 3})

        b.send(20, {"SrcId": b.id, "DstId": -1, "Cmd": 1, "Ip": ""})
        for user in (a, c):
            self.assertEqual(user.expect(20)["SrcId"], b.id)
        self.assertTrue(b.nothing_of(20), "never back to the sharer")
        self.assertEqual(self.server.command(cmd="participants")["screen_owner"], b.id)
        b.send(20, {"SrcId": b.id, "DstId": a.id, "Cmd": 2, "Ip": ""})
        self.assertEqual(a.expect(20)["DstId"], a.id)
        self.assertEqual(self.server.command(cmd="participants")["pointer_holder"], a.id)
        a.send(20, {"SrcId": a.id, "DstId": -1, "Cmd": 0, "Ip": ""})  # not the owner: sharing goes on
        b.expect(20, Cmd=0, SrcId=a.id)
        self.assertEqual(self.server.command(cmd="participants")["screen_owner"], b.id)
        b.send(20, {"SrcId": b.id, "DstId": -1, "Cmd": 0, "Ip": ""})
        c.expect(20, Cmd=0, SrcId=b.id)
        state = self.server.command(cmd="participants")
        self.assertEqual((state["screen_owner"], state["pointer_holder"]), (-1, -1))

        self.server.command(cmd="watermark", text="Top $ secret", parameter=7)
        for user in (a, b, c):
            self.assertEqual(user.expect(141, Watermark="Top $ secret")["Parameter"], 7)

    def test_leaving_by_quit_by_goodbye_and_by_a_lost_link(self):
        a, b, c = self.join("alice"), self.join("bob"), self.join("carol")
        b.send(20, {"SrcId": b.id, "DstId": -1, "Cmd": 1, "Ip": ""})
        c.send(12, {"SrcId": c.id})
        for user in (a, b):
            self.assertEqual(user.expect(9), {"SrcId": c.id})
        b.write(cs.frame(0, cs.TYPE_DISCONNECT))
        self.assertEqual(a.expect(9), {"SrcId": b.id})
        state = self.server.command(cmd="participants")
        self.assertEqual(([p["id"] for p in state["participants"]], state["screen_owner"]), ([a.id], -1))

        d = self.join("dave")
        self.assertEqual(d.entered[-1]["UserIdx"], b.entered[-1]["UserIdx"], "a freed channel is taken again")
        d.close()  # no resumable session: gone at once
        self.assertEqual(a.expect(9), {"SrcId": d.id})
        again = self.join("carol")
        self.assertEqual(again.id, c.id, "a name keeps its id")


class RefusalTest(unittest.TestCase):
    def test_a_refused_user_comes_back_into_its_session_without_leaving(self):
        server = MeetingServer("--token")
        try:
            a = Client(server.port).login("alice")
            b = Client(server.port).login("bob")
            a.expect(46)
            server.command(cmd="refuse", user=b.id, seconds=1.5)
            self.assertTrue(b.closed.wait(TIMEOUT))
            refused_at = time.monotonic()
            early = Client(server.port, token=b.token)
            self.assertTrue(early.closed.wait(TIMEOUT), "a resumption is dropped while refused")
            early.close()
            time.sleep(max(0.0, 1.6 - (time.monotonic() - refused_at)))
            back = Client(server.port, token=b.token)
            self.assertFalse(back.closed.wait(0.5), "taken back after the refusal")
            back.send(10, {"SrcId": b.id, "Channel": 1, "UserId": b.id})
            self.assertEqual(back.expect(10)["UserId"], b.id, "the resumed link carries the user's messages")
            self.assertTrue(a.nothing_of(9, 0.3), "no leave")
            self.assertEqual([p["id"] for p in server.command(cmd="participants")["participants"]], [a.id, b.id])
            for client in (a, b, back):
                client.close()
        finally:
            server.stop()


if __name__ == "__main__":
    MSGTOOL, SECRETS = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
