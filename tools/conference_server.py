#!/usr/bin/env python3
"""A conference test server for the client's secure channel.

Written from the channel's protocol, independently of the client code. It
listens on 127.0.0.1 and ::1: a direct port (TLS unless --no-tls) and a web
port that reads one selector byte in the clear before TLS. Every frame is a
16-byte header of four little-endian 32-bit words (check, flags, type,
length) and a payload. The server

- acknowledges every frame that is not an acknowledgement ("WSP_ACK"),
- checks the check word of every client frame,
- inflates compressed payloads (flag bit 31), refusing more than 65,539 bytes,
- runs token mode: a token ping (type -2, 32 bytes) makes the session
  resumable; a new connection whose token answer names a known session is a
  resumption and gets a restart frame (type -4); data frames carry sequence
  bits 27-30 and a repeated number is acknowledged but not delivered again,
- on demand drops the connection, sends a disconnect frame, a negative
  length, a zlib bomb, a ping, data or raw bytes (the control port).

It prints one JSON line on standard output first:
    {"event": "ready", "direct": <port>, "web": <port>, "control": <port>,
     "addresses": ["127.0.0.1", "::1"]}
Each of the direct and web ports has the same number on every address listed
(only "127.0.0.1" where the machine has no IPv6 loopback).
then one JSON line per event (connections, every frame both ways, closes).
With --log FILE the same lines also go to FILE.

The control port takes one JSON object per line and answers one JSON line:
    {"cmd": "<name>", ...}  ->  {"ok": true, ...} or {"ok": false, "error": ...}
Commands are the COMMANDS table below; options that act on every connection
are the SCENARIO settings. Both are meant to grow: add a function and a row.
"""

import argparse
import asyncio
import errno
import json
import os
import secrets
import socket
import ssl
import struct
import sys
import zlib

import conference_login
import conference_meeting

HEADER = struct.Struct("<IIii")
TYPE_DATA, TYPE_ACK, TYPE_PING, TYPE_RESTART, TYPE_DISCONNECT = 0, -1, -2, -4, -5
COMPRESSED = 0x80000000
SEQ_MASK = 0x78000000
MAX_INFLATED = 65539
ACK_PAYLOAD = b"WSP_ACK"


def check_word(body):
    x = s = 0
    for b in body:
        x ^= b
        s = (s + b) & 0xFF
    return (s << 8) | x


def frame(flags, ftype, payload=b""):
    body = struct.pack("<Iii", flags & 0xFFFFFFFF, ftype, len(payload)) + payload
    return struct.pack("<I", check_word(body)) + body


def ack_of(raw, payload=ACK_PAYLOAD):
    flags = struct.unpack_from("<I", raw, 4)[0]
    return frame(flags, TYPE_ACK, payload)


def inflate(data):
    d = zlib.decompressobj()
    try:
        out = d.decompress(data, MAX_INFLATED + 1)
    except zlib.error:
        return None
    if len(out) > MAX_INFLATED or not d.eof:
        return None
    return out


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8") if path else None

    def __call__(self, **event):
        line = json.dumps(event, sort_keys=True)
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
        if self.file:
            self.file.write(line + "\n")
            self.file.flush()


class Session:
    """What survives a dropped connection: the token and the sequence state."""

    def __init__(self, token):
        self.token = token
        self.last_seq = SEQ_MASK  # sequence 15, as the client starts
        self.send_seq = 0
        self.delivered = []


class Connection:
    def __init__(self, server, reader, writer, number, port_kind, selector):
        self.server = server
        self.reader = reader
        self.writer = writer
        self.number = number
        self.port_kind = port_kind
        self.selector = selector
        self.session = None
        self.pending_token = None
        self.send_seq = 0  # before the token's answer makes the session
        self.data_seen = 0

    def log(self, **event):
        self.server.log(conn=self.number, **event)

    def write(self, raw, note=None):
        if self.writer.is_closing():
            return
        h = HEADER.unpack_from(raw) if len(raw) >= 16 else (0, 0, 0, 0)
        self.log(event="frame", dir="out", flags=h[1], type=h[2], length=h[3], note=note)
        self.writer.write(raw)

    def send_data(self, payload, compress=None, ftype=TYPE_DATA):
        compress = self.server.scenario["compress"] if compress is None else compress
        flags = 0
        if compress:
            payload = zlib.compress(payload, 9)
            flags |= COMPRESSED
        # Numbered from the token ping on: the client may take the token
        # before the server has its answer.
        numbering = self.session or (self if self.pending_token is not None else None)
        if numbering is not None and ftype == TYPE_DATA:
            flags |= (numbering.send_seq << 27) & SEQ_MASK
            numbering.send_seq = (numbering.send_seq + 1) & 15
        self.write(frame(flags, ftype, payload))

    def send_token_ping(self, token=None):
        token = token or secrets.token_bytes(32)
        self.pending_token = token
        self.write(frame(0, TYPE_PING, token), note="token ping")

    def drop(self):
        self.log(event="drop")
        transport = self.writer.transport
        sock = transport.get_extra_info("socket")
        if sock is not None and not isinstance(transport.get_extra_info("sslcontext"), ssl.SSLContext):
            # An abrupt end: RST rather than FIN.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        transport.abort()

    async def run(self):
        sc = self.server.scenario
        if sc["token_on_connect"]:
            self.send_token_ping()
        buf = b""
        try:
            while True:
                chunk = await self.reader.read(65536)
                if not chunk:
                    self.log(event="eof")
                    break
                buf += chunk
                while len(buf) >= 16:
                    check, flags, ftype, length = HEADER.unpack_from(buf)
                    if length < 0 or length > (1 << 20):
                        self.log(event="corrupt", length=length)
                        self.writer.close()
                        return
                    if len(buf) < 16 + length:
                        break
                    raw, buf = buf[:16 + length], buf[16 + length:]
                    if not await self.handle(raw, check, flags, ftype, length):
                        return
        except (ConnectionError, ssl.SSLError, asyncio.IncompleteReadError) as e:
            self.log(event="error", text=str(e))
        finally:
            self.server.connections.discard(self)
            self.log(event="closed")
            self.server.notify("closed", self)
            if not self.writer.is_closing():
                self.writer.close()

    async def handle(self, raw, check, flags, ftype, length):
        sc = self.server.scenario
        payload = raw[16:]
        check_ok = check == check_word(raw[4:])
        if not check_ok:
            self.server.bad_checks += 1
        event = dict(event="frame", dir="in", flags=flags, type=ftype, length=length,
                     check_ok=check_ok, seq=(flags & SEQ_MASK) >> 27)
        if ftype == TYPE_ACK:
            event["payload_hex"] = payload.hex()
            self.log(**event)
            return self.on_ack(payload)
        if flags & COMPRESSED:
            inflated = inflate(payload)
            event["inflate_ok"] = inflated is not None
            payload = inflated if inflated is not None else b""
        event["payload_hex"] = payload.hex()
        if ftype == TYPE_DATA:
            self.data_seen += 1
            drop_at = sc["drop_before_ack"]
            if drop_at and self.server.data_total + 1 == drop_at:
                self.server.data_total += 1
                event["note"] = "dropped before its acknowledgement"
                self.log(**event)
                self.drop()
                return False
            self.server.data_total += 1
            event["delivered"] = self.deliver(flags, payload)
            if sc["drop_after_deliver"] == self.server.data_total:
                event["note"] = "delivered, dropped before its acknowledgement"
                self.log(**event)
                self.drop()
                return False
        self.log(**event)
        if sc["ack"]:
            self.write(ack_of(raw))
        if ftype == TYPE_DATA and sc["echo"] and event.get("delivered"):
            self.send_data(payload)
        if ftype == TYPE_DATA and event.get("delivered"):
            for respond in self.server.responders:
                respond(self, payload)
        if ftype == TYPE_DISCONNECT:
            self.log(event="goodbye")
            self.server.notify("goodbye", self)
        return True

    def deliver(self, flags, payload):
        if self.session is not None:
            seq = flags & SEQ_MASK
            if seq == self.session.last_seq:
                return False
            self.session.last_seq = seq
            self.session.delivered.append(payload.hex())
        return True

    def on_ack(self, payload):
        if self.pending_token is not None and len(payload) == 32:
            token = bytes(payload)
            self.pending_token = None
            known = self.server.sessions.get(token)
            if known is not None:
                if not all(getattr(r, "admit", lambda c, s: True)(self, known) for r in self.server.responders):
                    self.drop()
                    return False
                self.session = known
                self.log(event="resumed")
                self.write(frame(COMPRESSED if self.server.scenario["compress"] else 0,
                                 TYPE_RESTART, zlib.compress(b"", 9) if self.server.scenario["compress"] else b""),
                           note="restart")
            else:
                self.session = Session(token)
                self.session.send_seq = self.send_seq
                self.server.sessions[token] = self.session
                self.log(event="token")
        return True


# ---- control commands -----------------------------------------------------------
# Each takes the server and the command object and returns a dict to merge
# into the answer. "conn" selects a connection (default: the newest).

def _target(server, cmd):
    conns = sorted(server.connections, key=lambda c: c.number)
    if not conns:
        raise ValueError("no connection")
    if "conn" in cmd:
        for c in conns:
            if c.number == cmd["conn"]:
                return c
        raise ValueError("no such connection")
    return conns[-1]


def cmd_send(server, cmd):
    payload = bytes.fromhex(cmd.get("hex", "")) if "hex" in cmd else cmd.get("text", "").encode()
    _target(server, cmd).send_data(payload, cmd.get("compress"), cmd.get("type", TYPE_DATA))
    return {}


def cmd_raw(server, cmd):
    _target(server, cmd).write(bytes.fromhex(cmd["hex"]), note="raw")
    return {}


def cmd_ping(server, cmd):
    _target(server, cmd).write(frame(0, TYPE_PING, bytes.fromhex(cmd.get("hex", ""))), note="ping")
    return {}


def cmd_token(server, cmd):
    token = bytes.fromhex(cmd["hex"]) if "hex" in cmd else None
    _target(server, cmd).send_token_ping(token)
    return {}


def cmd_disconnect(server, cmd):
    _target(server, cmd).write(frame(0, TYPE_DISCONNECT), note="disconnect")
    return {}


def cmd_negative(server, cmd):
    _target(server, cmd).write(struct.pack("<IIii", 0, 0, 0, -5), note="negative length")
    return {}


def cmd_bomb(server, cmd):
    _target(server, cmd).write(frame(COMPRESSED, TYPE_DATA, zlib.compress(b"\0" * (8 << 20), 9)), note="bomb")
    return {}


def cmd_drop(server, cmd):
    _target(server, cmd).drop()
    return {}


def cmd_set(server, cmd):
    for key, value in cmd.items():
        if key == "cmd":
            continue
        if key not in server.scenario:
            raise ValueError("unknown setting " + key)
        server.scenario[key] = value
    return {}


def cmd_status(server, cmd):
    return {"connections": sorted(c.number for c in server.connections),
            "sessions": len(server.sessions), "bad_checks": server.bad_checks,
            "data_total": server.data_total}


COMMANDS = {
    "send": cmd_send, "raw": cmd_raw, "ping": cmd_ping, "token": cmd_token,
    "disconnect": cmd_disconnect, "negative": cmd_negative, "bomb": cmd_bomb,
    "drop": cmd_drop, "set": cmd_set, "status": cmd_status,
}
COMMANDS.update(conference_meeting.COMMANDS)

# Settings that shape every connection; "set" changes them at run time.
SCENARIO_DEFAULTS = {
    "ack": True,               # acknowledge every frame
    "echo": False,             # send every delivered data payload back
    "compress": True,          # compress what the server sends
    "token_on_connect": False,  # send a token ping as soon as a connection is up
    "drop_before_ack": 0,      # drop the link on the n-th data frame, before delivering it
    "drop_after_deliver": 0,   # drop the link on the n-th data frame, delivered but not acked
    "leave_grace": 30,         # seconds a meeting user's resumable session is kept after its link ends
}


class Server:
    def __init__(self, args):
        self.args = args
        self.log = Log(args.log)
        self.scenario = dict(SCENARIO_DEFAULTS)
        self.scenario.update(echo=args.echo, token_on_connect=args.token,
                             drop_before_ack=args.drop_before_ack, compress=not args.plain)
        # Each is called with the connection and every delivered data payload.
        self.responders = []
        self.meeting = None  # set by the meeting scenario
        if args.login:
            self.responders.append(conference_login.LoginResponder(self, args, frame))
        self.sessions = {}
        self.connections = set()
        self.count = 0
        self.bad_checks = 0
        self.data_total = 0
        self.tls = None
        if not args.no_tls:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(args.cert, args.key)
            if args.client_ca:
                self.tls.verify_mode = ssl.CERT_REQUIRED
                self.tls.load_verify_locations(args.client_ca)

    def notify(self, event, conn):
        """Tells the responders that follow connection events ("closed",
        "goodbye") about one."""
        for respond in self.responders:
            hook = getattr(respond, event, None)
            if hook is not None:
                hook(conn)

    async def on_direct(self, reader, writer):
        await self.start(reader, writer, "direct", None)

    async def on_web_socket(self, conn):
        """The web port: one selector byte in the clear, then TLS. The byte is
        read from the kernel alone, so that no TLS byte is taken with it."""
        loop = asyncio.get_running_loop()
        conn.setblocking(False)
        try:
            first = await loop.sock_recv(conn, 1)
        except OSError:
            conn.close()
            return
        if not first:
            conn.close()
            return
        reader = asyncio.StreamReader(limit=1 << 22)
        protocol = asyncio.StreamReaderProtocol(reader)
        try:
            transport, _ = await loop.connect_accepted_socket(lambda: protocol, sock=conn, ssl=self.tls)
        except (ssl.SSLError, ConnectionError, OSError) as e:
            self.log(event="tls_failed", text=str(e))
            conn.close()
            return
        writer = asyncio.StreamWriter(transport, protocol, reader, loop)
        await self.start(reader, writer, "web", first[0])

    async def accept_web(self, listener):
        loop = asyncio.get_running_loop()
        while True:
            conn, _ = await loop.sock_accept(listener)
            asyncio.ensure_future(self.on_web_socket(conn))

    async def start(self, reader, writer, kind, selector):
        self.count += 1
        conn = Connection(self, reader, writer, self.count, kind, selector)
        self.connections.add(conn)
        peer = writer.get_extra_info("peername")
        self.log(event="connect", conn=conn.number, port=kind, selector=selector,
                 family="ipv6" if peer and ":" in peer[0] else "ipv4")
        await conn.run()

    async def on_control(self, reader, writer):
        while True:
            line = await reader.readline()
            if not line:
                break
            try:
                cmd = json.loads(line)
                answer = {"ok": True}
                answer.update(COMMANDS[cmd["cmd"]](self, cmd))
                for c in list(self.connections):
                    try:
                        await c.writer.drain()
                    except ConnectionError:
                        pass  # a link the command dropped
            except Exception as e:  # the answer carries any failure
                answer = {"ok": False, "error": repr(e)}
            writer.write((json.dumps(answer) + "\n").encode())
            await writer.drain()
        writer.close()

    async def serve(self):
        direct, direct_listeners = self.listen(self.args.port)
        web, web_listeners = self.listen(self.args.web_port)
        servers = [await asyncio.start_server(self.on_direct, sock=s, ssl=self.tls) for s in direct_listeners]
        control = await asyncio.start_server(self.on_control, "127.0.0.1", 0)
        self.log(event="ready", direct=direct, web=web,
                 control=control.sockets[0].getsockname()[1],
                 addresses=[s.getsockname()[0] for s in direct_listeners], pid=os.getpid())
        await asyncio.gather(*(s.serve_forever() for s in servers + [control]),
                             *(self.accept_web(l) for l in web_listeners))

    def listen(self, port):
        """Listening sockets on 127.0.0.1 and ::1 with one port number: any
        port (0) is picked on 127.0.0.1 and retried until ::1 has it free too,
        so that a client of "localhost" reaches this server on either."""
        for _ in range(1 if port else 100):
            first = listening_socket(socket.AF_INET, "127.0.0.1", port)
            number = first.getsockname()[1]
            try:
                return number, [first, listening_socket(socket.AF_INET6, "::1", number)]
            except OSError as e:
                if e.errno in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT):  # no IPv6 loopback here
                    self.log(event="no_ipv6", text=str(e))
                    return number, [first]
                first.close()
                if e.errno != errno.EADDRINUSE or port:
                    raise
        raise OSError(errno.EADDRINUSE, "no port free on both 127.0.0.1 and ::1")


def listening_socket(family, host, port):
    sock = socket.socket(family, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        sock.bind((host, port))
        sock.listen(64)
    except OSError:
        sock.close()
        raise
    sock.setblocking(False)
    return sock


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=0, help="direct port (0: any)")
    p.add_argument("--web-port", type=int, default=0, help="web port (0: any)")
    p.add_argument("--no-tls", action="store_true", help="plain TCP on both ports")
    p.add_argument("--cert", help="server certificate (PEM)")
    p.add_argument("--key", help="server key (PEM)")
    p.add_argument("--client-ca", help="require a client certificate from this CA")
    p.add_argument("--echo", action="store_true", help="send delivered data back")
    p.add_argument("--token", action="store_true", help="token ping on every new connection")
    p.add_argument("--drop-before-ack", type=int, default=0, metavar="N",
                   help="drop the link when the N-th data frame arrives, before acknowledging it")
    p.add_argument("--plain", action="store_true", help="send uncompressed frames")
    p.add_argument("--log", help="also append the JSON lines to this file")
    conference_login.add_arguments(p)
    args = p.parse_args()
    if not args.no_tls and not (args.cert and args.key):
        p.error("--cert and --key are needed unless --no-tls")
    try:
        asyncio.run(Server(args).serve())
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
