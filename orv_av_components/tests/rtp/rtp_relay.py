"""Loopback UDP relay that impairs RTP streams with a fixed seed.

  rtp_relay.py --to P1,P2,... [--seed N] [--drop P] [--reorder P] [--dup P]
               [--clean-first N] [--drop-in-frame K]

Binds one ephemeral loopback port per destination and prints
"ports L1 L2 ...". Each datagram received on Li goes to 127.0.0.1:Pi, unless
it is dropped (probability --drop, media packets only), held back behind the
next 1 to 3 packets (--reorder) or also sent again 1 to 3 packets later
(--dup). --drop-in-frame K drops instead the packet at index K of every frame
of more than K packets (a frame starts at a packet whose timestamp has bit 0
clear). The first --clean-first packets of each stream pass untouched.
Commands on stdin:
  clean   from now on forward everything untouched (held packets go first)
  stats   print "stats I DROPPED SEQ:TS,..." per stream, then "end"
The relay ends at end of input.
"""
import argparse
import random
import select
import socket
import struct
import sys

PARITY_TYPES = (96, 97)


class Stream:
    def __init__(self, index, dest, rnd, args):
        self.index, self.dest, self.rnd, self.args = index, dest, rnd, args
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.bind(("127.0.0.1", 0))
        self.out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.seen = 0
        self.frame_index = 0
        self.dropped = []
        self.pending = []  # [packets still to forward before sending, data]
        self.clean = False

    def port(self):
        return self.sock.getsockname()[1]

    def send(self, data):
        self.out.sendto(data, ("127.0.0.1", self.dest))
        for item in self.pending:
            item[0] -= 1
        due = [item for item in self.pending if item[0] <= 0]
        self.pending = [item for item in self.pending if item[0] > 0]
        for _, late in due:
            self.out.sendto(late, ("127.0.0.1", self.dest))

    def flush(self):
        for _, data in self.pending:
            self.out.sendto(data, ("127.0.0.1", self.dest))
        self.pending = []

    def handle(self, data):
        self.seen += 1
        a = self.args
        if len(data) < 12:
            self.send(data)
            return
        ptype = data[1] & 0x7F
        seq, ts = struct.unpack("!HI", data[2:8])
        media = ptype not in PARITY_TYPES
        if media:
            self.frame_index = 0 if not (ts & 1) else self.frame_index + 1
        if self.clean or self.seen <= a.clean_first:
            self.send(data)
            return
        if media:
            if a.drop_in_frame is not None:
                # Only in frames long enough: the index must exist.
                if self.frame_index == a.drop_in_frame:
                    self.dropped.append((seq, ts))
                    return
            elif self.rnd.random() < a.drop:
                self.dropped.append((seq, ts))
                return
        if self.rnd.random() < a.reorder:
            self.pending.append([self.rnd.randint(1, 3), data])
            return
        if self.rnd.random() < a.dup:
            self.pending.append([self.rnd.randint(1, 3), data])
        self.send(data)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--to", required=True)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--drop", type=float, default=0.0)
    p.add_argument("--reorder", type=float, default=0.0)
    p.add_argument("--dup", type=float, default=0.0)
    p.add_argument("--clean-first", type=int, default=4)
    p.add_argument("--drop-in-frame", type=int, default=None)
    args = p.parse_args()
    streams = [Stream(i, int(port), random.Random(args.seed * 1000 + i), args)
               for i, port in enumerate(args.to.split(","))]
    by_sock = {s.sock: s for s in streams}
    print("ports", *(s.port() for s in streams), flush=True)
    while True:
        ready, _, _ = select.select([sys.stdin, *by_sock], [], [], 5.0)
        for r in ready:
            if r is sys.stdin:
                line = sys.stdin.readline()
                if not line:
                    return
                cmd = line.strip()
                if cmd == "clean":
                    for s in streams:
                        s.clean = True
                        s.flush()
                    print("ok", flush=True)
                elif cmd == "stats":
                    for s in streams:
                        seqs = ",".join(f"{q}:{t}" for q, t in s.dropped) or "-"
                        print("stats", s.index, len(s.dropped), seqs)
                    print("end", flush=True)
            else:
                data = r.recv(65536)
                by_sock[r].handle(data)


if __name__ == "__main__":
    main()
