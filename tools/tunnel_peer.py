#!/usr/bin/env python3
"""An independent peer of the media tunnel, for tests.

Speaks the tunnel packet format (version 2, 20-byte little-endian header,
AES-256-GCM data packets signed with HMAC-SHA256, keep-alives in the clear)
over UDP datagrams or TCP frames with a 2-byte little-endian length. With
--crypto 0 it is a peer without encryption: its data packets carry key id 0,
counter 0 and the port and payload in the clear, and it takes only such data
packets. A TCP
client is expected to send its one-byte preamble 2 before its first frame.
With --connect P (TCP) the peer is that client: it dials 127.0.0.1:P and
writes the preamble itself.

As a program it binds a loopback port (or dials), prints "PORT <n>", then
  - writes one JSON line to stdout for every packet it receives;
  - answers every data packet with a data packet of the payload prefixed
    by b"echo:" on the same tunnel port (unless started with --no-echo);
  - obeys JSON commands on stdin, one per line:
      {"cmd": "send", "port": P, "payload": "<hex>", "flip": <bit or null>}
      {"cmd": "keepalive", "payload": "<hex>"}
      {"cmd": "raw", "data": "<hex>"}       bytes sent as they are
      {"cmd": "key", "id": N}               later packets use key N
      {"cmd": "target", "port": P}          UDP: send to 127.0.0.1:P
      {"cmd": "close"}                      TCP: drops the connection
      {"cmd": "connect"}                    TCP with --connect: dials again
      {"cmd": "stats"}                      answers {"stats": <data packets received>}
With --quiet, data packets are counted but not written out one by one.
"""

import argparse
import hashlib
import hmac
import json
import os
import socket
import struct
import sys
import threading

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tunnel_frames  # noqa: E402

VERSION = 2
TYPE_DATA = 2
TYPE_KEEPALIVE = 3
HEADER = struct.Struct("<BBHQQ")  # version, type, key id, source tag, counter
MAC_LEN = 32
TAG_LEN = 16
MASK48 = (1 << 48) - 1


class MasterKey:
    def __init__(self, key_id, key, salt, rate=0):
        self.key_id = key_id
        self.key = (key + bytes(64))[:64]
        self.salt = (salt + bytes(64))[:64]
        self.rate = rate

    def derive(self, index):
        """Cipher key (16), authentication key (16) and salt (14) for a packet
        index, after the SRTP labels 0, 1 and 2 with an AES-GCM keystream."""
        r = (index // self.rate) if self.rate else 0
        aes = AESGCM(self.key[:32])
        out = []
        for label, size in ((0, 16), (1, 16), (2, 14)):
            x = bytearray(self.salt[:16])
            x[7] ^= label
            x[0] ^= r & 0xFF
            iv = b"\x00\x00" + bytes(x[:14])
            out.append(aes.encrypt(iv, bytes(x[:size]), None)[:size])
        return out


def packet_iv(tag, counter, salt):
    raw = struct.pack(">Q", tag) + struct.pack(">Q", counter & MASK48)[2:]
    return bytes(a ^ b for a, b in zip(raw, salt)) + b"\x00\x00"


def seal(master, tag, counter, port, payload):
    cipher_key, auth_key, salt = master.derive(counter)
    aes = AESGCM(cipher_key + bytes(16))
    body = aes.encrypt(packet_iv(tag, counter, salt), struct.pack(">H", port) + payload, None)
    head = HEADER.pack(VERSION, TYPE_DATA, master.key_id & 0xFFFF, tag, counter)
    signed = head + body
    return signed + hmac.new(auth_key, signed, hashlib.sha256).digest()


def seal_clear(tag, port, payload):
    return HEADER.pack(VERSION, TYPE_DATA, 0, tag, 0) + struct.pack(">H", port) + payload


def open_clear(data):
    """A data packet of a peer without encryption, or None."""
    _, _, key_id, tag, counter = HEADER.unpack_from(data)
    if key_id != 0 or counter != 0:
        return None
    return {"type": TYPE_DATA, "key": 0, "tag": tag, "counter": 0,
            "port": struct.unpack(">H", data[20:22])[0], "payload": data[22:].hex()}


def keepalive(tag, payload=b"\x00"):
    return HEADER.pack(VERSION, TYPE_KEEPALIVE, 0, tag, 0) + b"\x00\x00" + payload


def open_packet(keys, data):
    """Returns a dict describing an accepted packet, or None when it is dropped.
    keys None: a peer without encryption."""
    if len(data) < 22:
        return None
    version, ptype, key_id, tag, counter = HEADER.unpack_from(data)
    if version != VERSION or ptype > 3:
        return None
    if ptype != TYPE_DATA:
        return {"type": ptype, "tag": tag, "payload": data[22:].hex()}
    if keys is None:
        return open_clear(data)
    master = keys.get(key_id)
    if master is None or len(data) < 70:
        return None
    cipher_key, auth_key, salt = master.derive(counter)
    signed, mac = data[:-MAC_LEN], data[-MAC_LEN:]
    if not hmac.compare_digest(hmac.new(auth_key, signed, hashlib.sha256).digest(), mac):
        return None
    try:
        plain = AESGCM(cipher_key + bytes(16)).decrypt(packet_iv(tag, counter, salt), signed[20:], None)
    except Exception:
        return None
    if len(plain) < 2:
        return None
    return {"type": TYPE_DATA, "key": key_id, "tag": tag, "counter": counter,
            "port": struct.unpack(">H", plain[:2])[0], "payload": plain[2:].hex()}


class Peer:
    def __init__(self, args):
        self.keys = {}
        for spec in args.key:
            key_id, key_hex, salt_hex = spec.split(":")
            master = MasterKey(int(key_id), bytes.fromhex(key_hex), bytes.fromhex(salt_hex))
            self.keys[master.key_id & 0xFFFF] = master
        self.send_key = next(iter(self.keys.values()), None)
        self.clear = args.crypto == 0
        if self.clear:
            self.keys = None
        self.tag = args.tag
        self.counter = int.from_bytes(os.urandom(6), "big")
        self.echo = not args.no_echo
        self.quiet = args.quiet
        self.data_received = 0
        self.tcp = args.transport == "tcp"
        self.lock = threading.Lock()
        self.out_lock = threading.Lock()
        self.remote = None
        self.conn = None
        self.connect_port = args.connect
        if self.tcp and self.connect_port:
            self.sock = None
        elif self.tcp:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.sock.bind(("127.0.0.1", 0))
            self.sock.listen(4)
        else:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            self.sock.bind(("127.0.0.1", 0))

    def emit(self, event):
        with self.out_lock:
            sys.stdout.write(json.dumps(event) + "\n")
            sys.stdout.flush()

    def transmit(self, data):
        with self.lock:
            if self.tcp:
                if self.conn is not None:
                    try:
                        self.conn.sendall(tunnel_frames.frame(data))
                    except OSError:
                        pass
            elif self.remote is not None:
                self.sock.sendto(data, self.remote)

    def send_data(self, port, payload, flip=None):
        with self.lock:
            counter = self.counter
            self.counter = (self.counter + 1) & MASK48
        if self.clear:
            data = bytearray(seal_clear(self.tag, port, payload))
        else:
            data = bytearray(seal(self.send_key, self.tag, counter, port, payload))
        if flip is not None:
            data[flip // 8] ^= 1 << (flip % 8)
        self.transmit(bytes(data))

    def handle(self, data):
        event = open_packet(self.keys, data)
        if event is None:
            self.emit({"dropped": len(data)})
            return
        if event["type"] == TYPE_DATA:
            self.data_received += 1
        if not (self.quiet and event["type"] == TYPE_DATA):
            self.emit(event)
        if event["type"] == TYPE_DATA and self.echo:
            self.send_data(event["port"], b"echo:" + bytes.fromhex(event["payload"]))

    def serve_udp(self):
        while True:
            data, addr = self.sock.recvfrom(65536)
            if open_packet(self.keys, data) is not None:
                self.remote = addr
            self.handle(data)

    def serve_tcp(self):
        while True:
            conn, _ = self.sock.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.conn = conn
            self.emit({"connected": True})
            self.serve_stream(conn, tunnel_frames.FrameReader())

    def serve_stream(self, conn, reader):
        for chunk in tunnel_frames.chunks(conn):
            for packet in reader.feed(chunk):
                if packet is None:
                    # The client's one-byte preamble before its frames.
                    self.emit({"preamble": 2})
                else:
                    self.handle(packet)
        with self.lock:
            if self.conn is conn:
                self.conn = None
        conn.close()
        self.emit({"disconnected": True})

    def dial(self):
        """The client side: a new connection, the preamble, then frames both
        ways (the server writes no preamble)."""
        conn = socket.create_connection(("127.0.0.1", self.connect_port))
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.sendall(bytes([tunnel_frames.PREAMBLE]))
        with self.lock:
            self.conn = conn
        threading.Thread(target=self.serve_stream, args=(conn, tunnel_frames.FrameReader(False)),
                         daemon=True).start()
        return conn.getsockname()[1]

    def commands(self):
        for line in sys.stdin:
            if not line.strip():
                continue
            cmd = json.loads(line)
            kind = cmd["cmd"]
            if kind == "send":
                self.send_data(cmd["port"], bytes.fromhex(cmd.get("payload", "")), cmd.get("flip"))
            elif kind == "keepalive":
                self.transmit(keepalive(self.tag, bytes.fromhex(cmd.get("payload", "00"))))
            elif kind == "raw":
                self.transmit(bytes.fromhex(cmd["data"]))
            elif kind == "key":
                self.send_key = self.keys[cmd["id"] & 0xFFFF]
            elif kind == "target":
                self.remote = ("127.0.0.1", cmd["port"])
            elif kind == "stats":
                self.emit({"stats": self.data_received})
            elif kind == "close":
                with self.lock:
                    if self.conn is not None:
                        self.conn.shutdown(socket.SHUT_RDWR)
            elif kind == "connect" and self.connect_port:
                try:
                    self.emit({"connected": self.dial()})
                except OSError as e:
                    self.emit({"connect failed": str(e)})
        os._exit(0)

    def run(self):
        if self.connect_port:
            print("PORT %d" % self.dial(), flush=True)
            self.commands()
        print("PORT %d" % self.sock.getsockname()[1], flush=True)
        threading.Thread(target=self.commands, daemon=True).start()
        if self.tcp:
            self.serve_tcp()
        else:
            self.serve_udp()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--transport", choices=("udp", "tcp"), default="udp")
    parser.add_argument("--key", action="append", default=[], help="ID:KEYHEX:SALTHEX")
    parser.add_argument("--tag", type=int, default=0x1122334455667788)
    parser.add_argument("--no-echo", action="store_true")
    parser.add_argument("--quiet", action="store_true")
    parser.add_argument("--crypto", type=int, choices=(0, 8), default=8,
                        help="0: data packets in the clear, no keys")
    parser.add_argument("--connect", type=int, metavar="PORT", help="TCP: dial this loopback port")
    Peer(parser.parse_args()).run()


if __name__ == "__main__":
    main()
