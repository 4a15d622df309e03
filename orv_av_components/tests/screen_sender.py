#!/usr/bin/env python3
"""Sends hand-made screen-sharing packets to a receiver, from the wire format.

usage: screen_sender.py <port> <case>
Each screen packet is one RTP packet (payload type 113, marker set, even
timestamp) carrying the 29-byte little-endian header and the payload.
Cases:
  blocks   a 200 x 100 32-bit screen as two zlib blocks (codec 1): block 0
           pixels (b, g, r, a) = (10, 20, 30, 255), block 1 = (200, 100, 50,
           255); pointer at (7, 9)
  hostile  damaged packets (bpp 0 and 255, 65535 x 65535 for codecs 1 and 5,
           codec-9 partitions of 0 to 3 bytes, bad magic, codec 10, a block
           index past the grid), then the two blocks of "blocks"
"""
import socket
import struct
import sys
import time
import zlib

HEADER = struct.Struct("<2sBBHHHIIHHHBHH")
state = {"seq": 1, "ts": 1000}


def screen_packet(codec, bpp, width, height, block, payload, mouse=(7, 9), magic=b"OV"):
    head = HEADER.pack(magic, codec, bpp, 0, width, height, 0, width * height * bpp & 0xFFFFFFFF, 0,
                       mouse[0], mouse[1], 1, block, len(payload) & 0xFFFF)
    return head + payload


def rtp(payload):
    state["seq"] += 1
    state["ts"] += 40
    return struct.pack("!BBHII", 0x80, 0x80 | 113, state["seq"] & 0xFFFF, state["ts"], 0x5C5C0001) + payload


def block(colour):
    return zlib.compress(bytes(colour) * (100 * 100))


def good():
    return [screen_packet(1, 4, 200, 100, 0, block((10, 20, 30, 255))),
            screen_packet(1, 4, 200, 100, 1, block((200, 100, 50, 255)))]


def hostile():
    b = block((1, 2, 3, 4))
    return [screen_packet(1, 0, 200, 100, 0, b),
            screen_packet(1, 255, 200, 100, 0, b),
            screen_packet(1, 4, 65535, 65535, 0, b),
            screen_packet(5, 4, 65535, 65535, 0, b"\x00\x00\x01\x10" + b"\x9d" * 40),
            screen_packet(9, 4, 320, 240, 0, b""),
            screen_packet(9, 4, 320, 240, 0, b"\x01"),
            screen_packet(9, 4, 320, 240, 0, b"\x01\x02\x03"),
            screen_packet(1, 4, 200, 100, 0, b, magic=b"XV"),
            screen_packet(10, 4, 200, 100, 0, b),
            screen_packet(1, 4, 200, 100, 9999, b),
            screen_packet(1, 4, 200, 100, 0, b"not zlib at all")] + good()


def main():
    port, case = int(sys.argv[1]), sys.argv[2]
    packets = {"blocks": good, "hostile": hostile}[case]()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for p in packets:
        sock.sendto(rtp(p), ("127.0.0.1", port))
        time.sleep(0.005)


if __name__ == "__main__":
    main()
