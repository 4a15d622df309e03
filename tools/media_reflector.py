#!/usr/bin/env python3
"""The media reflector of a meeting, for tests: every participant's tunnel
packets go, byte for byte unchanged, to every other participant.

All participants share one session key, and each packet carries its
sender's source tag and counter, so the reflector needs no key to route:
  - it learns each participant by the source tag of any packet (data or
    keep-alive) and the link it came on: a UDP source address, answered at
    that address, or a TCP connection (preamble byte 2, then frames with a
    2-byte little-endian length); a participant heard on a new link (a new
    connection, a new address) is learned again there;
  - it forwards every data packet (type 2) to every other known participant
    over that one's link, never back to the sender; keep-alives (type 3) and
    other packets go nowhere;
  - it answers the engine's connection-type probe as tools/tunnel_relay.py
    does (with whose code it shares its ports, framing and command loop).

It binds UDP on --udp (default 60000, the meeting's "BasePort") and TCP on
--tcp (default 443, the media text's TCP tunnel port) at --host (default
127.0.0.1); 0 picks a free port. It prints "UDP <port>", "TCP <port>", then
"READY". With --key ID:KEYHEX:SALTHEX or --key-file FILE (one such line each,
as tools/conference_server.py's --media-key-file writes) it reads each data
packet's tunnel port for its counts and log; --log FILE writes one JSON line
per packet and participant event.

Commands are JSON lines on stdin; each is answered with one JSON line:
  {"cmd": "pause", "tag": T, "seconds": N}
      for N s nothing is forwarded from or to participant T: its packets are
      counted as "blocked" and dropped; its links stay.  -> {"paused": T}
  {"cmd": "close", "tag": T, "seconds": N}
      closes T's TCP connection now and, for N s (default 0), drops T's
      packets and closes every new TCP connection on which T is heard.
      -> {"closed": T, "connection": true when one was open}
  {"cmd": "stats"}
      -> {"stats": {"participants": {"<tag>": {"transport", "address",
          "received": {"<port>": n}, "delivered": {"<port>": n},
          "keepalives", "blocked", "learned"}}, "probes", "invalid",
          "send failed"}}
      "received" counts the data packets from T, "delivered" those sent to
      T, by tunnel port ("?" without a key); "learned" counts the links T
      was learned on.
  {"cmd": "quit"}
"""

import argparse
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tunnel_relay  # noqa: E402

VERSION = 2
TYPE_DATA = 2
TYPE_KEEPALIVE = 3
HEADER = tunnel_relay.HEADER


class Participant:
    def __init__(self, tag):
        self.tag = tag
        self.link = None           # a tunnel_relay.Client
        self.received = {}         # tunnel port -> data packets from it
        self.delivered = {}        # tunnel port -> data packets sent to it
        self.keepalives = 0
        self.blocked = 0
        self.learned = 0
        self.paused_until = 0.0    # no forwarding from or to it until then
        self.closed_until = 0.0    # its new TCP links are closed until then

    def blocked_at(self, now):
        return now < self.paused_until or now < self.closed_until

    def stats(self):
        link = self.link
        return {"transport": link.transport if link else None,
                "address": "%s:%d" % link.address if link else None,
                "received": dict(self.received), "delivered": dict(self.delivered),
                "keepalives": self.keepalives, "blocked": self.blocked, "learned": self.learned}


def count(table, port):
    key = "?" if port is None else str(port)
    table[key] = table.get(key, 0) + 1


class Reflector(tunnel_relay.PacketHub):
    def __init__(self, args):
        super().__init__(args)
        self.participants = {}  # by source tag
        self.udp_links = {}     # by address
        self.counts.update({"invalid": 0, "send failed": 0})

    # Links -----------------------------------------------------------------

    def udp_packet(self, address, data):
        with self.lock:
            link = self.udp_links.get(address)
            if link is None:
                link = self.udp_links[address] = tunnel_relay.Client(self, address)
        self.arrive(link, data)

    def add_tcp_client(self, conn, address):
        return tunnel_relay.Client(self, address[:2], conn)

    def tcp_packet(self, link, packet):
        self.arrive(link, packet)

    def remove(self, link):
        with self.lock:
            for p in self.participants.values():
                if p.link is link:
                    p.link = None
        self.record({"event": "disconnected", "client": link.name()})

    @staticmethod
    def close_link(link):
        try:
            link.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # Forwarding ------------------------------------------------------------

    def arrive(self, link, packet):
        if len(packet) < HEADER.size or packet[0] != VERSION:
            with self.lock:
                self.counts["invalid"] += 1
            self.record({"event": "invalid", "from": link.name(), "len": len(packet)})
            return
        _, kind, _, tag, counter = HEADER.unpack_from(packet)
        port = self.tunnel_port(packet) if kind == TYPE_DATA else None
        now = time.monotonic()
        learned = close = False
        targets = []
        with self.lock:
            p = self.participants.get(tag)
            if p is None:
                p = self.participants[tag] = Participant(tag)
            if now < p.closed_until:
                close = link.conn is not None
                p.blocked += 1
                action = "blocked"
            else:
                if p.link is not link:
                    p.link, learned = link, True
                    p.learned += 1
                if kind == TYPE_KEEPALIVE:
                    p.keepalives += 1
                    action = "keep-alive"
                elif kind != TYPE_DATA:
                    action = "ignored"
                elif p.blocked_at(now):
                    p.blocked += 1
                    action = "blocked"
                else:
                    count(p.received, port)
                    for q in self.participants.values():
                        if q is not p and q.link is not None and not q.blocked_at(now):
                            count(q.delivered, port)
                            targets.append(q)
                    action = "forwarded"
        if learned:
            self.record({"event": "learned", "tag": tag, "client": link.name()})
        self.record({"event": "packet", "from": link.name(), "tag": tag, "type": kind, "counter": counter,
                     "port": port, "len": len(packet), "action": action, "to": [q.tag for q in targets]})
        if close:
            self.close_link(link)
        for q in targets:
            if not q.link or not q.link.send(packet):
                with self.lock:
                    self.counts["send failed"] += 1

    # Commands --------------------------------------------------------------

    def participant(self, cmd):
        tag = int(cmd["tag"])
        with self.lock:
            p = self.participants.get(tag)
            if p is None:
                p = self.participants[tag] = Participant(tag)
            return p

    def command(self, cmd):
        kind = cmd.get("cmd")
        try:
            if kind == "pause":
                p = self.participant(cmd)
                with self.lock:
                    p.paused_until = time.monotonic() + float(cmd.get("seconds", 0))
                self.record({"event": "pause", "tag": p.tag, "seconds": cmd.get("seconds", 0)})
                self.answer({"paused": p.tag})
            elif kind == "close":
                p = self.participant(cmd)
                with self.lock:
                    p.closed_until = time.monotonic() + float(cmd.get("seconds", 0))
                    link = p.link if p.link is not None and p.link.conn is not None else None
                if link is not None:
                    self.close_link(link)
                self.record({"event": "close", "tag": p.tag, "seconds": cmd.get("seconds", 0)})
                self.answer({"closed": p.tag, "connection": link is not None})
            elif kind == "stats":
                with self.lock:
                    stats = dict(self.counts, participants={str(t): p.stats() for t, p in self.participants.items()})
                self.answer({"stats": stats})
            elif kind == "quit":
                return False
            else:
                self.answer({"error": "unknown command"})
        except (KeyError, ValueError) as e:
            self.answer({"error": repr(e)})
        return True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--udp", type=int, default=60000, help="UDP port (0: any)")
    parser.add_argument("--tcp", type=int, default=443, help="TCP port (0: any)")
    parser.add_argument("--key-file", help="file of ID:KEYHEX:SALTHEX lines, to read tunnel ports")
    tunnel_relay.add_common_arguments(parser)
    Reflector(parser.parse_args()).run()


if __name__ == "__main__":
    main()
