#!/usr/bin/env python3
"""A media relay for tests: forwards tunnel packets between two clients.

Both ends of a call are clients of the relay. A packet from one client goes,
byte for byte unchanged, to the other one:
  - over UDP the relay learns each client from the source address of what it
    sends and answers it at that address; a third address takes the place of
    the UDP client heard from least recently;
  - over TCP each client connects, writes its one-byte preamble 2 (unless the
    relay runs with --no-preamble), then frames with a 2-byte little-endian
    length; a disconnected client frees its place, and a third connection is
    closed;
  - a client over UDP and one over TCP are joined the same way.
A packet that arrives while the other client is not known yet is not kept.

The UDP socket also answers the connection-type probe of the engine (23 bytes,
version byte 0, type byte 3) with the probe itself, so that the prober sees a
datagram whose byte 1 is 3 and takes "udp"; --no-probe-answer keeps it silent,
and the probe then finds the TCP port (a "tcp" answer) or nothing.

It binds loopback ports (0 picks free ones) and prints "UDP <port>" and/or
"TCP <port>", then "READY". With --log FILE every packet and client event is
one JSON line there, with a monotonic time "t" in seconds. Commands are JSON
lines on stdin:
  {"cmd": "drop", "count": N, "tag": T, "port": P, "every": K}
      drops N of the next data packets (type 2) that match, one in every K
      (default 1); "tag" (the sender's source tag) and "port" (the tunnel port,
      readable only with --key) are optional filters. Answers {"dropping": N}.
  {"cmd": "stats"}    answers {"stats": {...}} with the counts and clients
  {"cmd": "quit"}     ends the relay (as does the end of stdin)
With --key ID:KEYHEX:SALTHEX (as tools/tunnel_peer.py takes it, which it uses to
decrypt) the log shows each data packet's tunnel port and the drop rule can
match it; the relay itself needs the standard library only. The port of a data
packet of a tunnel without encryption (key id 0, counter 0) is read without key.
"""

import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tunnel_frames  # noqa: E402

HEADER = struct.Struct("<BBHQQ")  # version, type, key id, source tag, counter
TYPE_DATA = 2
PROBE_SIZE = 23


def read_key_file(path):
    """The keys of a file, one ID:KEYHEX:SALTHEX a line (tools/conference_server.py's
    --media-key-file)."""
    if not path:
        return []
    with open(path) as f:
        return [line.strip() for line in f if line.strip()]


class Client:
    """One end of the call: a UDP address or a TCP connection."""

    def __init__(self, relay, address, conn=None):
        self.relay = relay
        self.address = address
        self.conn = conn
        self.send_lock = threading.Lock()
        self.last_heard = time.monotonic()

    @property
    def transport(self):
        return "tcp" if self.conn is not None else "udp"

    def name(self):
        return "%s %s:%d" % (self.transport, self.address[0], self.address[1])

    def send(self, packet):
        try:
            if self.conn is None:
                self.relay.udp.sendto(packet, self.address)
            else:
                with self.send_lock:
                    self.conn.sendall(tunnel_frames.frame(packet))
            return True
        except OSError:
            return False


class DropRule:
    def __init__(self, count, tag=None, port=None, every=1):
        self.left = count
        self.tag = tag
        self.port = port
        self.every = max(1, every)
        self.seen = 0

    def takes(self, tag, port):
        if self.left <= 0 or (self.tag is not None and self.tag != tag):
            return False
        if self.port is not None and self.port != port:
            return False
        self.seen += 1
        if self.seen % self.every:
            return False
        self.left -= 1
        return True


class PacketHub:
    """What the relay and tools/media_reflector.py share: the loopback UDP and
    TCP ports, the answer to the probe, the TCP framing, the tunnel port read
    with a key, the JSON log and the command loop on stdin.

    A subclass gives the client table and forwarding:
      udp_packet(address, data)       a datagram that is no probe
      add_tcp_client(conn, address)   a Client for a new connection, or None to close it
      tcp_packet(client, packet)      a packet of a connection
      remove(client)                  the connection ended
      command(cmd)                    one stdin command; False ends the program
    """

    def __init__(self, args):
        self.lock = threading.Lock()  # the subclass's tables and counts; never held while sending
        self.log_lock = threading.Lock()
        self.counts = {"probes": 0}
        self.answer_probes = not args.no_probe_answer
        self.preamble = not args.no_preamble
        self.log = open(args.log, "a", buffering=1) if args.log else None
        self.keys = self.load_keys(args.key + read_key_file(getattr(args, "key_file", None)))
        family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
        self.udp = self.tcp = None
        if args.udp is not None:
            self.udp = socket.socket(family, socket.SOCK_DGRAM)
            self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            self.udp.bind((args.host, args.udp))
        if args.tcp is not None:
            self.tcp = socket.socket(family, socket.SOCK_STREAM)
            self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.tcp.bind((args.host, args.tcp))
            self.tcp.listen(8)

    @staticmethod
    def load_keys(specs):
        if not specs:
            return None
        import tunnel_peer  # needs the cryptography package, only for --key

        keys = {}
        for spec in specs:
            key_id, key_hex, salt_hex = spec.split(":")
            master = tunnel_peer.MasterKey(int(key_id), bytes.fromhex(key_hex), bytes.fromhex(salt_hex))
            keys[master.key_id & 0xFFFF] = master
        return (tunnel_peer, keys)

    def record(self, event):
        if self.log is None:
            return
        event["t"] = round(time.monotonic(), 6)
        with self.log_lock:
            self.log.write(json.dumps(event) + "\n")

    def tunnel_port(self, packet):
        _, _, key_id, _, counter = HEADER.unpack_from(packet)
        if key_id == 0 and counter == 0 and len(packet) >= HEADER.size + 2:
            # A data packet of a tunnel without encryption: the port in the clear.
            return struct.unpack_from(">H", packet, HEADER.size)[0]
        if self.keys is None:
            return None
        module, keys = self.keys
        opened = module.open_packet(keys, packet)
        return opened.get("port") if opened else None

    # Serving ---------------------------------------------------------------

    @staticmethod
    def is_probe(data):
        return len(data) == PROBE_SIZE and data[0] == 0 and data[1] == 3

    def serve_udp(self):
        while True:
            try:
                data, address = self.udp.recvfrom(65536)
            except OSError:
                return
            address = address[:2]
            if self.is_probe(data):
                # The probe comes from a socket of its own, not from a client.
                with self.lock:
                    self.counts["probes"] += 1
                if self.answer_probes:
                    self.udp.sendto(data, address)
                self.record({"event": "probe", "from": "udp %s:%d" % address,
                             "answered": self.answer_probes})
                continue
            self.udp_packet(address, data)

    def serve_tcp(self):
        while True:
            try:
                conn, address = self.tcp.accept()
            except OSError:
                return
            # Forward each packet at once, as a media relay does (no Nagle).
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self.serve_connection, args=(conn, address), daemon=True).start()

    def serve_connection(self, conn, address):
        client = self.add_tcp_client(conn, address)
        if client is None:
            self.record({"event": "refused", "client": "tcp %s:%d" % address[:2]})
            conn.close()
            return
        reader = tunnel_frames.FrameReader(self.preamble)
        for chunk in tunnel_frames.chunks(conn):
            for packet in reader.feed(chunk):
                if packet is None:
                    self.record({"event": "preamble", "client": client.name()})
                    continue
                self.tcp_packet(client, packet)
        self.remove(client)
        conn.close()

    def answer(self, message):
        sys.stdout.write(json.dumps(message) + "\n")
        sys.stdout.flush()

    def run(self):
        if self.udp is not None:
            print("UDP %d" % self.udp.getsockname()[1], flush=True)
            threading.Thread(target=self.serve_udp, daemon=True).start()
        if self.tcp is not None:
            print("TCP %d" % self.tcp.getsockname()[1], flush=True)
            threading.Thread(target=self.serve_tcp, daemon=True).start()
        print("READY", flush=True)
        for line in sys.stdin:
            if not line.strip():
                continue
            try:
                cmd = json.loads(line)
            except ValueError:
                self.answer({"error": "not JSON"})
                continue
            if not self.command(cmd):
                break
        if self.log is not None:
            with self.log_lock:
                self.log.flush()
        os._exit(0)


class Relay(PacketHub):
    def __init__(self, args):
        super().__init__(args)
        self.clients = []  # at most two
        self.rules = []
        self.counts.update({"forwarded": 0, "dropped": 0, "unrouted": 0, "send failed": 0})

    def udp_packet(self, address, data):
        self.forward(self.client_for_udp(address), data)

    def tcp_packet(self, client, packet):
        client.last_heard = time.monotonic()
        self.forward(client, packet)

    # Client table ----------------------------------------------------------

    def client_for_udp(self, address):
        """The client at this UDP address, taking a place when it is new."""
        with self.lock:
            for client in self.clients:
                if client.conn is None and client.address == address:
                    client.last_heard = time.monotonic()
                    return client
            client = Client(self, address)
            replaced = None
            if len(self.clients) == 2:
                # A TCP client keeps its place while it is connected.
                udp = [c for c in self.clients if c.conn is None]
                if not udp:
                    return client
                replaced = min(udp, key=lambda c: c.last_heard)
                self.clients.remove(replaced)
            self.clients.append(client)
        self.record({"event": "client", "client": client.name(),
                     "replaced": replaced.name() if replaced else None})
        return client

    def add_tcp_client(self, conn, address):
        with self.lock:
            if len(self.clients) == 2:
                return None
            client = Client(self, address[:2], conn)
            self.clients.append(client)
        self.record({"event": "client", "client": client.name(), "replaced": None})
        return client

    def remove(self, client):
        with self.lock:
            if client in self.clients:
                self.clients.remove(client)
        self.record({"event": "disconnected", "client": client.name()})

    # Forwarding ------------------------------------------------------------

    def forward(self, sender, packet):
        event = {"event": "packet", "from": sender.name(), "len": len(packet)}
        port = None
        if len(packet) >= HEADER.size:
            _, kind, _, tag, counter = HEADER.unpack_from(packet)
            event.update(type=kind, tag=tag, counter=counter)
            if kind == TYPE_DATA:
                port = self.tunnel_port(packet)
                if port is not None:
                    event["port"] = port
        else:
            kind = tag = None
        with self.lock:
            # A sender without a place (a third one) reaches nobody.
            peer = next((c for c in self.clients if c is not sender), None) if sender in self.clients else None
            drop = kind == TYPE_DATA and peer is not None and any(r.takes(tag, port) for r in self.rules)
            action = "dropped" if drop else "unrouted" if peer is None else "forwarded"
            self.counts[action] += 1
        event["action"] = action
        if action == "forwarded":
            event["to"] = peer.name()
        # Logged and counted before it leaves: whoever sees the packet arrive
        # finds it in the log and the counts.
        self.record(event)
        if action == "forwarded" and not peer.send(packet):
            with self.lock:
                self.counts["send failed"] += 1
            self.record({"event": "send failed", "to": peer.name(), "len": len(packet)})

    # Commands --------------------------------------------------------------

    def command(self, cmd):
        kind = cmd.get("cmd")
        if kind == "drop":
            rule = DropRule(int(cmd.get("count", 1)), cmd.get("tag"), cmd.get("port"), int(cmd.get("every", 1)))
            with self.lock:
                self.rules = [r for r in self.rules if r.left > 0] + [rule]
            self.answer({"dropping": rule.left})
        elif kind == "stats":
            with self.lock:
                stats = dict(self.counts, clients=[c.name() for c in self.clients])
            self.answer({"stats": stats})
        elif kind == "quit":
            return False
        else:
            self.answer({"error": "unknown command"})
        return True


def add_common_arguments(parser):
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to bind (127.0.0.1 or ::1)")
    parser.add_argument("--no-probe-answer", action="store_true")
    parser.add_argument("--no-preamble", action="store_true", help="TCP clients write no preamble byte")
    parser.add_argument("--log", help="file of JSON lines, one per packet and client event")
    parser.add_argument("--key", action="append", default=[], help="ID:KEYHEX:SALTHEX, to read tunnel ports")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--udp", type=int, nargs="?", const=0, help="relay over UDP on this port (0: any)")
    parser.add_argument("--tcp", type=int, nargs="?", const=0, help="relay over TCP on this port (0: any)")
    add_common_arguments(parser)
    args = parser.parse_args()
    if args.udp is None and args.tcp is None:
        parser.error("give --udp, --tcp or both")
    Relay(args).run()


if __name__ == "__main__":
    main()
