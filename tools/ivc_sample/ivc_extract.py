#!/usr/bin/env python3
"""Pulls the media of one port out of an ".ivc" recording, independently of
the engine's own reader, so that FFmpeg can judge what was recorded.

  ivc_extract.py FILE summary
      JSON: conference message type ids, per port the packet count, payload
      types, first and last sequence numbers, whether they wrap, and the
      longest pause between media records in ms.
  ivc_extract.py FILE video PORT OUT.ivf [--skip N]
      Joins the RTP packets of PORT into frames (a frame starts at an even
      timestamp and ends at the marker), drops the first N bytes of each
      (29 for a screen packet) and the codec's 4-byte frame word, and writes
      the VP8 frames as an IVF file.
  ivc_extract.py FILE audio PORT OUT
      Writes the RTP payloads of PORT one after another (MP3 frames make a
      playable file).
  ivc_extract.py FILE opus PORT OUT.opus SAMPLES
      Writes the Opus packets of PORT (SAMPLES at 48 kHz each) as an Ogg Opus
      file (RFC 7845).

A record cut short at the end of the file ends the reading.
"""

import json
import struct
import sys

RECORD = struct.Struct("<IIiI")


def records(path):
    with open(path, "rb") as f:
        data = f.read()
    pos = 32
    while pos + RECORD.size <= len(data):
        kind, time, value, length = RECORD.unpack_from(data, pos)
        end = pos + RECORD.size + length
        if kind == 3 or end > len(data):
            return
        yield kind, time, value, data[pos + RECORD.size:end]
        pos = end


def rtp(packet):
    if len(packet) < 12 or packet[0] >> 6 != 2:
        return None
    seq, ts = struct.unpack_from(">HI", packet, 2)
    start = 12 + 4 * (packet[0] & 15)
    return {"pt": packet[1] & 127, "marker": packet[1] >> 7, "seq": seq, "ts": ts, "payload": packet[start:]}


def summary(path):
    messages, ports, last_media, longest = [], {}, None, 0
    for kind, time, value, payload in records(path):
        if kind == 1:
            messages.append(payload[1] if len(payload) > 1 else -1)
        elif kind == 0:
            p = rtp(payload)
            if p is None:
                continue
            s = ports.setdefault(str(value), {"packets": 0, "types": [], "first": p["seq"], "last": p["seq"], "wraps": False})
            s["packets"] += 1
            if p["pt"] not in s["types"]:
                s["types"].append(p["pt"])
            if p["seq"] < s["last"] and s["last"] - p["seq"] > 32768:
                s["wraps"] = True
            s["last"] = p["seq"]
            if last_media is not None:
                longest = max(longest, time - last_media)
            last_media = time
    return {"messages": messages, "ports": ports, "longest_pause_ms": longest}


def frames(path, port):
    frame, expected = None, None
    for kind, _, value, payload in records(path):
        if kind != 0 or value != port:
            continue
        p = rtp(payload)
        if p is None:
            continue
        if p["ts"] % 2 == 0:
            frame = bytearray()
        elif frame is None or p["seq"] != expected:
            frame = None
            continue
        frame += p["payload"]
        expected = (p["seq"] + 1) & 0xFFFF
        if p["marker"]:
            yield p["ts"], bytes(frame)
            frame = None


def write_ivf(path, port, out, skip):
    found = [(ts, f[skip + 4:]) for ts, f in frames(path, port)]
    width = height = 0
    if found and found[0][1][3:6] == b"\x9d\x01\x2a":  # a VP8 key frame gives the size
        width, height = (v & 0x3FFF for v in struct.unpack_from("<HH", found[0][1], 6))
    with open(out, "wb") as f:
        f.write(b"DKIF" + struct.pack("<HH4sHHIIII", 0, 32, b"VP80", width, height, 1000, 1, len(found), 0))
        for ts, data in found:
            f.write(struct.pack("<IQ", len(data), ts) + data)
    return len(found)


def ogg_crc(data):
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def ogg_page(packet, granule, sequence, flags):
    lacing = bytes([255] * (len(packet) // 255) + [len(packet) % 255])
    head = b"OggS" + struct.pack("<BBqIII", 0, flags, granule, 1, sequence, 0) + bytes([len(lacing)]) + lacing
    page = bytearray(head + packet)
    struct.pack_into("<I", page, 22, ogg_crc(page))
    return bytes(page)


def write_opus(path, port, out, samples):
    packets = [p["payload"] for kind, _, value, payload in records(path)
               if kind == 0 and value == port for p in [rtp(payload)] if p]
    with open(out, "wb") as f:
        f.write(ogg_page(b"OpusHead" + struct.pack("<BBHIhB", 1, 1, 0, 48000, 0, 0), 0, 0, 2))
        f.write(ogg_page(b"OpusTags" + struct.pack("<I", 10) + b"ivc_sample" + struct.pack("<I", 0), 0, 1, 0))
        for i, packet in enumerate(packets):
            last = i + 1 == len(packets)
            f.write(ogg_page(packet, (i + 1) * samples, i + 2, 4 if last else 0))
    return len(packets)


def main():
    path, command = sys.argv[1], sys.argv[2]
    if command == "summary":
        print(json.dumps(summary(path)))
    elif command == "video":
        skip = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[5] == "--skip" else 0
        print(write_ivf(path, int(sys.argv[3]), sys.argv[4], skip))
    elif command == "audio":
        with open(sys.argv[4], "wb") as f:
            for kind, _, value, payload in records(path):
                p = rtp(payload) if kind == 0 and value == int(sys.argv[3]) else None
                if p:
                    f.write(p["payload"])
    elif command == "opus":
        print(write_opus(path, int(sys.argv[3]), sys.argv[4], int(sys.argv[5])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
