#!/usr/bin/env python3
"""Independent receiver of screen-sharing packets, written from the wire format.

usage: screen_listener.py <output folder> <frames> [<seconds>]
Binds a UDP socket on 127.0.0.1, prints "port N", and reads RTP packets of
payload type 113 (12-byte header, big-endian) until <frames> screen packets
arrived, <seconds> (default 20) passed or none came for a second. An RTP frame is the run of packets
from one whose timestamp has bit 0 clear to the one with the marker bit.
Each frame is one screen packet: the 29-byte little-endian header
    'OV' codec bpp rsvd16 width height rsvd32 imageSize rsvd16 mouseX mouseY
    marker block payloadLength
then the payload. Writes packets.txt (one line per packet: codec bpp width
height imageSize mouseX mouseY marker block payloadLength payloadBytes
reservedAllZero rtpPackets) and, for the frame codecs, stream.ivf: the
frames with their 4-byte key/delta marker stripped; codec-9 partitions that
share a timestamp (bit 0 ignored) are joined, each continuation without its
first 4 bytes. Codecs 3 and 4 are written raw to stream.raw.
"""
import os
import socket
import struct
import sys
import time

RTP = struct.Struct("!BBHII")
HEADER = struct.Struct("<2sBBHHHIIHHHBHH")
FOURCC = {5: b"VP80", 6: b"VP90", 7: b"AV01", 8: b"AV01", 9: b"VP80"}


def ivf(frames, fourcc, width, height):
    out = struct.pack("<4sHH4sHHIIII", b"DKIF", 0, 32, fourcc, width, height, 20, 1, len(frames), 0)
    for i, f in enumerate(frames):
        out += struct.pack("<IQ", len(f), i) + f
    return out


def main():
    folder, wanted = sys.argv[1], int(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20.0
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    sock.bind(("127.0.0.1", 0))
    print("port", sock.getsockname()[1], flush=True)
    sock.settimeout(0.2)
    deadline = time.monotonic() + seconds
    packets, current, count = [], None, 0
    last = None
    while len(packets) < wanted and time.monotonic() < deadline:
        try:
            data = sock.recv(65536)
        except socket.timeout:
            if last is not None and time.monotonic() - last > 1.0:
                break  # the sender is done
            continue
        last = time.monotonic()
        if len(data) < RTP.size:
            continue
        b0, b1, _seq, ts, _ssrc = RTP.unpack_from(data)
        if b0 >> 6 != 2 or b1 & 0x7F != 113:
            continue
        if not ts & 1:
            current, count = b"", 0
        if current is None:
            continue
        current += data[RTP.size:]
        count += 1
        if b1 & 0x80:
            packets.append((ts & ~1, current, count))
            current = None
    lines, frames, raw, codec, size = [], [], b"", None, (0, 0)
    pending = None  # (timestamp, joined partitions)
    for ts, frame, rtp_count in packets:
        if len(frame) < HEADER.size:
            continue
        (magic, codec, bpp, r1, width, height, r2, image_size, r3,
         mx, my, marker, block, paylen) = HEADER.unpack_from(frame)
        if magic != b"OV":
            continue
        payload = frame[HEADER.size:]
        size = (width, height)
        lines.append(" ".join(str(v) for v in (codec, bpp, width, height, image_size, mx, my, marker, block,
                                               paylen, len(payload), int(r1 == r2 == r3 == 0), rtp_count)))
        if codec == 9:
            if pending and pending[0] == ts:
                pending = (ts, pending[1] + payload[4:])
            else:
                if pending:
                    frames.append(pending[1][4:])
                pending = (ts, payload)
        elif codec in FOURCC:
            frames.append(payload[4:])
        elif codec in (3, 4):
            raw += payload
    if pending:
        frames.append(pending[1][4:])
    with open(os.path.join(folder, "packets.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    if frames and codec in FOURCC:
        with open(os.path.join(folder, "stream.ivf"), "wb") as f:
            f.write(ivf(frames, FOURCC[codec], size[0], size[1]))
    if raw:
        with open(os.path.join(folder, "stream.raw"), "wb") as f:
            f.write(raw)
    print("done", len(lines), flush=True)


if __name__ == "__main__":
    main()
