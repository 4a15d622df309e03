#!/usr/bin/env python3
"""Independent reader of zlib-coded screen packets.

usage: screen_block_decoder.py <packets> <output>
<packets> holds frames, each preceded by its length as a 32-bit little-endian
word. The screen is rebuilt from the 29-byte packet header and the block
grid (100 x 100 pixel blocks, numbered row by row, rows at the padded width),
and written as raw bytes of the padded image.
"""
import struct
import sys
import zlib

HEADER = struct.Struct("<2sBBHHHIIHHHBHH")
BLOCK = 100


def main() -> int:
    data = open(sys.argv[1], "rb").read()
    screen = None
    pos = 0
    while pos + 4 <= len(data):
        (length,) = struct.unpack_from("<I", data, pos)
        frame = data[pos + 4:pos + 4 + length]
        pos += 4 + length
        if len(frame) < HEADER.size:
            continue
        (magic, codec, bpp, _r1, width, height, _r2, image_size, _r3,
         _mx, _my, _marker, block, _paylen) = HEADER.unpack_from(frame)
        if magic != b"OV" or codec != 1 or not 1 <= bpp <= 4:
            continue
        padded_w = -(-width // BLOCK) * BLOCK
        padded_h = -(-height // BLOCK) * BLOCK
        stride = padded_w * bpp
        if screen is None:
            screen = bytearray(stride * padded_h)
        columns = padded_w // BLOCK
        row_bytes = BLOCK * bpp
        if block >= columns * (padded_h // BLOCK):
            continue
        pixels = zlib.decompress(frame[HEADER.size:])
        start = (block // columns) * BLOCK * stride + (block % columns) * row_bytes
        for r in range(BLOCK):
            screen[start + r * stride:start + r * stride + row_bytes] = pixels[r * row_bytes:(r + 1) * row_bytes]
    open(sys.argv[2], "wb").write(bytes(screen or b""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
