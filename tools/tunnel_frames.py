"""The TCP form of the media tunnel, for the Python test peers: a client
writes the one-byte preamble 2 on a new connection, then each tunnel packet
behind its length in 2 little-endian bytes. Standard library only."""

import struct

PREAMBLE = 2
MIN_PACKET = 22  # anything shorter is no tunnel packet
MAX_SENT = 1214  # the largest packet a tunnel sends


def frame(packet):
    return struct.pack("<H", len(packet)) + packet


def chunks(conn):
    """What a connection receives, chunk by chunk, until it ends or fails."""
    while True:
        try:
            chunk = conn.recv(65536)
        except OSError:
            return
        if not chunk:
            return
        yield chunk


class FrameReader:
    """Cuts a received stream into packets.

    feed() returns, in stream order, each complete packet and None for each
    preamble byte skipped: the one a client writes first (when expected), and
    one written again on a connection that stayed up, recognised by the frame
    length it would start, which no tunnel sends."""

    def __init__(self, preamble=True):
        self.buf = b""
        self.at_start = preamble
        self.preamble = preamble

    def feed(self, chunk):
        self.buf += chunk
        out = []
        if self.at_start and self.buf:
            self.at_start = False
            if self.buf[0] == PREAMBLE:
                self.buf = self.buf[1:]
                out.append(None)
        while len(self.buf) >= 2:
            length = struct.unpack_from("<H", self.buf)[0]
            if self.preamble and self.buf[0] == PREAMBLE and not MIN_PACKET <= length <= MAX_SENT:
                self.buf = self.buf[1:]
                out.append(None)
                continue
            if len(self.buf) < 2 + length:
                break
            out.append(self.buf[2:2 + length])
            self.buf = self.buf[2 + length:]
        return out
