#!/usr/bin/env python3
"""Writes the seeds of the TCP tunnel stream fuzzer from the tunnel packet
fuzzer's sealed packets: streams of frames cut into reads of several sizes,
with and without a proxy answer before them, and with frames that are too
long among them.

Usage: tunnel_stream_seeds.py <packet seed folder> <output folder>
"""
import os
import struct
import sys


def frame(packet):
    return struct.pack("<H", len(packet)) + packet


def reads(stream, sizes):
    """The fuzzer's read encoding: a length byte, then the bytes."""
    out = bytearray()
    at = 0
    i = 0
    while at < len(stream):
        size = sizes[i % len(sizes)]
        i += 1
        if size <= 200:
            selector = size - 1
        else:
            selector = 199 + (size + 255) // 256
            size = (selector - 199) * 256
        out.append(selector)
        out += stream[at:at + size]
        at += size
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, target = sys.argv[1], sys.argv[2]
    os.makedirs(target, exist_ok=True)
    packets = []
    for name in sorted(os.listdir(source)):
        with open(os.path.join(source, name), "rb") as f:
            packets.append(f.read())
    frames = b"".join(frame(p) for p in packets)
    junk = frame(b"") + struct.pack("<H", 1217) + b"\x02" * 1217 + struct.pack("<H", 20000) + b"\x02" * 20000
    ok = b"HTTP/1.1 200 Connection established\r\n\r\n"
    body = b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"
    seeds = {
        "direct_whole": b"\x00" + reads(frames, [14336]),
        "direct_small_reads": b"\x00" + reads(frames, [1, 2, 7, 200, 3]),
        "direct_junk_between": b"\x00" + reads(frames[:200] + junk + frames, [512, 33, 4096]),
        "proxy_relayed_start": b"\x01" + reads(ok + frames, [4096, 100]),
        "proxy_answer_in_pieces": b"\x01" + reads(body + frames, [3, 10, 5, 1, 2048]),
        "endless_frame": b"\x00" + reads(struct.pack("<H", 11519) + b"\x00" * 11600, [2048]),
    }
    for name, data in seeds.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
