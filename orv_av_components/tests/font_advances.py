#!/usr/bin/env python3
"""Width of a one-line text stamp, read straight from a TrueType font.

usage: font_advances.py <font.ttf> <pixel size> <text>
Prints 2 + the sum of each character's advance width x pixel size /
(ascent - descent), every advance rounded to the nearest pixel.
"""
import math
import struct
import sys


def tables(font):
    count = struct.unpack_from(">H", font, 4)[0]
    out = {}
    for i in range(count):
        tag, _check, offset, length = struct.unpack_from(">4sIII", font, 12 + 16 * i)
        out[tag.decode("latin-1")] = (offset, length)
    return out


def glyph_index(font, cmap_offset, code):
    _version, count = struct.unpack_from(">HH", font, cmap_offset)
    for i in range(count):
        platform, encoding, offset = struct.unpack_from(">HHI", font, cmap_offset + 4 + 8 * i)
        sub = cmap_offset + offset
        if platform == 3 and encoding == 1 and struct.unpack_from(">H", font, sub)[0] == 4:
            segs = struct.unpack_from(">H", font, sub + 6)[0] // 2
            ends = sub + 14
            starts = ends + 2 * segs + 2
            deltas = starts + 2 * segs
            ranges = deltas + 2 * segs
            for s in range(segs):
                end = struct.unpack_from(">H", font, ends + 2 * s)[0]
                start = struct.unpack_from(">H", font, starts + 2 * s)[0]
                if start <= code <= end:
                    delta = struct.unpack_from(">h", font, deltas + 2 * s)[0]
                    ro = struct.unpack_from(">H", font, ranges + 2 * s)[0]
                    if ro == 0:
                        return (code + delta) & 0xFFFF
                    g = struct.unpack_from(">H", font, ranges + 2 * s + ro + 2 * (code - start))[0]
                    return (g + delta) & 0xFFFF if g else 0
            return 0
    return 0


def main() -> int:
    font = open(sys.argv[1], "rb").read()
    size = int(sys.argv[2])
    text = sys.argv[3]
    t = tables(font)
    hhea = t["hhea"][0]
    ascent, descent = struct.unpack_from(">hh", font, hhea + 4)
    metrics = struct.unpack_from(">H", font, hhea + 34)[0]
    scale = size / (ascent - descent)
    width = 2
    for ch in text:
        if ch in "\t\r\n":
            continue
        g = glyph_index(font, t["cmap"][0], ord(ch))
        g = min(g, metrics - 1)
        advance = struct.unpack_from(">H", font, t["hmtx"][0] + 4 * g)[0]
        width += math.floor(advance * scale + 0.5)
    print(width)
    return 0


if __name__ == "__main__":
    sys.exit(main())
