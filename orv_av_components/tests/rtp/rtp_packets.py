"""Independent reader and writer of the engine's RTP and XOR parity packets.

Used by the RTP tests as an oracle written from the wire format alone:
  parse            the parse table: one case per line,
                   "name hex ok offset length ssrc timestamp sequence type marker"
  fec TYPE L1 L2.. media packets of the given lengths and the packets a
                   sender must emit for them with parity type 96 or 97: lines
                   "in HEX" and "out HEX" (parity bytes 2-7, the parity
                   sequence number and clock, are zero)
  parity A B TYPE  the parity packet of two media packets given in hex
"""
import random
import struct
import sys


def rtp(seq, ts, ssrc, pt, payload, marker=False, csrcs=(), ext=None, padding=0, version=2):
    b0 = (version << 6) | len(csrcs)
    if ext is not None:
        b0 |= 0x10
    if padding:
        b0 |= 0x20
    head = struct.pack("!BBHII", b0, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts, ssrc)
    head += b"".join(struct.pack("!I", c) for c in csrcs)
    if ext is not None:
        profile, words = ext
        head += struct.pack("!HH", profile, len(words)) + b"".join(struct.pack("!I", w) for w in words)
    tail = b""
    if padding:
        tail = bytes(padding - 1) + bytes([padding])
    return head + payload + tail


def parse_cases():
    body = bytes(range(40))
    yield "plain", rtp(7, 1000, 0x01020304, 113, body, marker=True), (12, 40, 0x01020304, 1000, 7, 113, 1)
    yield "two-csrc-extension", rtp(8, 2, 5, 112, body, csrcs=(1, 2), ext=(0xBEDE, [9])), (28, 40, 5, 2, 8, 112, 0)
    yield "padding", rtp(9, 3, 6, 116, body, padding=4), (12, 40, 6, 3, 9, 116, 0)
    yield "empty-payload", rtp(10, 4, 7, 113, b""), (12, 0, 7, 4, 10, 113, 0)
    yield "type-200-masked", rtp(11, 5, 8, 200 & 0x7F, body), (12, 40, 8, 5, 11, 72, 0)
    yield "eleven-bytes", rtp(1, 1, 1, 113, b"")[:11], None
    yield "version-1", rtp(1, 1, 1, 113, body, version=1), None
    yield "csrcs-past-end", rtp(1, 1, 1, 113, b"", csrcs=(1, 2))[:16], None
    yield "extension-header-cut", rtp(1, 1, 1, 113, b"", ext=(1, []))[:14], None
    yield "extension-words-past-end", rtp(1, 1, 1, 113, b"", ext=(1, [1, 2]))[:20], None
    padded = bytearray(rtp(1, 1, 1, 113, b"abc", padding=1))
    padded[-1] = 9  # more padding than payload
    yield "padding-too-large", bytes(padded), None
    yield "padding-empty-payload", bytes([0xA0]) + rtp(1, 1, 1, 113, b"")[1:], None


def bitstring(packet):
    """XOR unit of a media packet: padding bit, byte 1, length, timestamp, payload."""
    return bytes([packet[0] & 0x20, packet[1]]) + struct.pack("!H", len(packet) - 12) + packet[4:8] + packet[12:]


def parity(first, second, ptype):
    a, b = bitstring(first), bitstring(second)
    n = max(len(a), len(b))
    a, b = a.ljust(n, b"\0"), b.ljust(n, b"\0")
    x = bytes(p ^ q for p, q in zip(a, b))
    base = struct.unpack("!H", first[2:4])[0]
    ssrc = first[8:12]
    head = bytes([0x80 | (x[0] & 0x20), (x[1] & 0x80) | ptype]) + bytes(6) + ssrc
    head += struct.pack("!H", base) + x[2:4] + bytes([(x[1] << 1) & 0xFF, 0]) + struct.pack("<H", 3) + x[4:8]
    return head + x[8:8 + len(first) - 12]


def fec_case(ptype, lengths, seed=5):
    rnd = random.Random(seed)
    packets = []
    for i, n in enumerate(lengths):
        payload = bytes(rnd.randrange(256) for _ in range(n - 12))
        ts = 90000 | (1 if i else 0)
        packets.append(rtp(65534 + i, ts, 0xCAFEBABE, 117, payload, marker=(i == len(lengths) - 1)))
    out = []
    if ptype == 96:
        for i, p in enumerate(packets):
            out.append(p)
            if i % 2 == 1:
                out.append(parity(packets[i - 1], p, 96))
    else:
        for i, p in enumerate(packets):
            if i:
                out.append(parity(packets[i - 1], p, 97))
            out.append(p)
    return packets, out


def main(argv):
    if argv[1] == "parse":
        for name, data, want in parse_cases():
            fields = ["1", *map(str, want)] if want else ["0"] + ["0"] * 7
            print(name, data.hex(), *fields)
    elif argv[1] == "fec":
        packets, out = fec_case(int(argv[2]), [int(n) for n in argv[3:]])
        for p in packets:
            print("in", p.hex())
        for p in out:
            print("out", p.hex())
    elif argv[1] == "parity":
        print(parity(bytes.fromhex(argv[2]), bytes.fromhex(argv[3]), int(argv[4])).hex())


if __name__ == "__main__":
    main(sys.argv)
