#!/usr/bin/env python3
"""A DataCast peer written from the protocol's description, in either role.

  receive: takes one transfer on a loopback data port, answers like a
           receiver (missing runs, completion) and prints a JSON summary.
  send:    sends one file in three passes, resending reported blocks first,
           and prints the receivers that confirmed.

Both roles can lose and reorder packets from a seeded pattern: a block's first
arrival (first-pass send) is lost with the given probability, a later one
never, so every block gets through within the three passes; a packet is held
back behind the next one with the reorder probability.

Every line of output is JSON; the first says which ports were bound.
"""
import argparse
import hashlib
import json
import os
import random
import select
import socket
import struct
import sys
import time

HEADER = struct.Struct("<iiiiq4si")  # index, count, size, 0, transfer, address, 0
ANSWER = struct.Struct("<B7xqqii")  # kind, transfer, receiver, first, last
MISSING, COMPLETE = 1, 2


def emit(obj):
    print(json.dumps(obj), flush=True)


class Impairment:
    def __init__(self, loss, reorder, seed):
        self.rng = random.Random(seed)
        self.loss, self.reorder = loss, reorder
        self.seen = set()
        self.held = None

    def admit(self, key):
        """Whether a packet with this key survives (only a first one is lost)."""
        first = key not in self.seen
        self.seen.add(key)
        return not (first and self.rng.random() < self.loss)

    def order(self, packet):
        """Packets to pass on now, holding one back now and then."""
        if self.held is not None:
            out, self.held = [packet, self.held], None
            return out
        if self.rng.random() < self.reorder:
            self.held = packet
            return []
        return [packet]

    def flush(self):
        out, self.held = ([self.held] if self.held is not None else []), None
        return out


def missing_run(received, count, frm, to):
    if not (0 <= frm < count and 0 <= to < count):
        return None
    if frm == to:
        return to, to
    first = frm
    while first in received:
        first = (first + 1) % count
        if first == to:
            return to, to
    last = first
    while (last + 1) % count != to and (last + 1) % count not in received:
        last = (last + 1) % count
    return first, last


def receive(args):
    data = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    data.bind(("127.0.0.1", args.port))
    answers = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    emit({"port": data.getsockname()[1]})
    imp = Impairment(args.loss, args.reorder, args.seed)
    state = None
    packets = 0
    indices = []
    deadline = time.monotonic() + args.timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([data], [], [], 0.2)
        if not ready:
            batch = imp.flush()
        else:
            datagram, _ = data.recvfrom(70000)
            if len(datagram) < HEADER.size:
                continue
            packets += 1
            index = HEADER.unpack_from(datagram)[0]
            if not imp.admit(index):
                continue
            batch = imp.order(datagram)
        for datagram in batch:
            index, count, size, _, transfer, address, _ = HEADER.unpack_from(datagram)
            indices.append(index)
            payload = datagram[HEADER.size:]
            if state is None:
                path = os.path.join(args.folder, str(transfer))
                state = {"transfer": transfer, "count": count, "size": size, "received": set(),
                         "file": open(path, "wb"), "path": path, "name": "", "prev": -1,
                         "to": (socket.inet_ntoa(address), args.answer_port)}
            if transfer != state["transfer"] or index in state["received"]:
                continue
            state["received"].add(index)
            if index == count - 1:
                state["name"] = payload.split(b"\0")[0].decode("utf-8", "replace")
            else:
                state["file"].seek(index * size)
                state["file"].write(payload)
            if len(state["received"]) == count:
                answers.sendto(ANSWER.pack(COMPLETE, transfer, args.user_id, 0, 0), state["to"])
                state["file"].close()
                with open(state["path"], "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                # Packets still on their way are counted before the summary.
                end = time.monotonic() + args.linger
                while time.monotonic() < end:
                    if select.select([data], [], [], 0.05)[0]:
                        data.recvfrom(70000)
                        packets += 1
                emit({"transfer": str(transfer), "name": state["name"], "sha256": digest,
                      "blocks": count, "packets": packets, "indices": indices})
                return 0
            if state["prev"] != -1 and state["prev"] != index - 1:
                run = missing_run(state["received"], count, state["prev"], index)
                if run:
                    answers.sendto(ANSWER.pack(MISSING, transfer, 0, *run), state["to"])
            state["prev"] = index
    emit({"incomplete": True, "packets": packets,
          "received": len(state["received"]) if state else 0})
    return 1


def send(args):
    with open(args.file, "rb") as f:
        content = f.read()
    size = args.block_size
    count = (len(content) + size - 1) // size + 1
    transfer = (args.user_id << 32) | (int(time.monotonic() * 1000) & 0xFFFFFFFF)
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    answers = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    answers.bind(("127.0.0.1", args.answer_port))
    emit({"answer_port": answers.getsockname()[1], "transfer": str(transfer)})
    imp = Impairment(args.loss, args.reorder, args.seed)
    marked, confirmed = set(), []

    def read_answers(wait):
        while select.select([answers], [], [], wait)[0]:
            wait = 0
            answer = answers.recv(64)
            if len(answer) < ANSWER.size:
                continue
            kind, tid, receiver, first, last = ANSWER.unpack_from(answer)
            if tid != transfer:
                continue
            if kind == COMPLETE and receiver not in confirmed:
                confirmed.append(receiver)
            elif kind == MISSING and 0 <= first < count and 0 <= last < count:
                b = first
                while True:
                    marked.add(b)
                    if b == last:
                        break
                    b = (b + 1) % count

    def packet(b):
        header = HEADER.pack(b, count, size, 0, transfer, socket.inet_aton("127.0.0.1"), 0)
        if b < count - 1:
            return header + content[b * size:(b + 1) * size]
        return header + os.path.basename(args.name or args.file).encode()

    gap = (HEADER.size + size) * 8 / (args.bitrate * 1000.0)
    # Passes 2 and 3 send the first reported block at or after the resend
    # position (no wrap), else the next block in order, which sends the
    # resend position back to 0.
    sequential = resend = 0
    for p in range(3):
        for _ in range(count):
            read_answers(0)
            pending = [m for m in marked if m >= resend] if p > 0 else []
            if pending:
                b = min(pending)
                marked.discard(b)
                resend = (b + 1) % count
            else:
                b, sequential, resend = sequential, (sequential + 1) % count, 0
            if p == 0 and not imp.admit(b):
                continue
            for d in imp.order(packet(b)):
                out.sendto(d, (args.dest, args.port))
            time.sleep(gap)
        for d in imp.flush():
            out.sendto(d, (args.dest, args.port))
    read_answers(args.linger)
    emit({"transfer": str(transfer), "confirmed": confirmed, "blocks": count})
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("role", choices=["receive", "send"])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--answer-port", type=int, default=0)
    parser.add_argument("--dest", default="127.0.0.1")
    parser.add_argument("--folder", default=".")
    parser.add_argument("--file")
    parser.add_argument("--name", help="the name to carry (default: the file's)")
    parser.add_argument("--block-size", type=int, default=950)
    parser.add_argument("--bitrate", type=int, default=20000, help="kbit/s")
    parser.add_argument("--user-id", type=int, default=77)
    parser.add_argument("--loss", type=float, default=0.0)
    parser.add_argument("--reorder", type=float, default=0.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--linger", type=float, default=0.3)
    args = parser.parse_args()
    return receive(args) if args.role == "receive" else send(args)


if __name__ == "__main__":
    sys.exit(main())
