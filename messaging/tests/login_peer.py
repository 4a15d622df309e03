#!/usr/bin/env python3
"""A meeting server for the engine's log-in tests, on loopback.

Channel: frames of a 16-byte header (check, flags, type, length; four
little-endian 32-bit words) and a payload; every frame that is not an
acknowledgement is acknowledged with "WSP_ACK"; a payload with flag bit 31 is
zlib-inflated.  In token mode the server opens every connection with a token
ping and numbers its data frames (bits 27-30 of the flags, from 0, modulo 16).

Messages: the payload of a data frame is one conference message (version 2,
type, 16-bit big-endian length, body).  Bodies are decoded and encoded by
jvmp_msgtool.  What the server answers is the scenario's (SCENARIOS below).

Usage: login_peer.py --msgtool PATH --scenario NAME [--token] --log FILE
Prints one JSON line {"port": P, "port2": Q} once both listeners run (the
second is the target of a redirect), then serves until it is terminated.
Every frame in and out is logged as one JSON line in FILE.
"""

import argparse
import asyncio
import json
import os
import signal
import struct
import subprocess
import sys
import time
import zlib

ACK, PING, RESTART, DISCONNECT = -1, -2, -4, -5
TOKEN = bytes(range(0x41, 0x41 + 32))


def check_word(data):
    x = s = 0
    for b in data:
        x ^= b
        s = (s + b) & 0xFF
    return (s << 8) | x


def build_frame(ftype, payload, flags=0):
    rest = struct.pack("<Iii", flags & 0xFFFFFFFF, ftype, len(payload)) + payload
    return struct.pack("<I", check_word(rest)) + rest


def ack_of(frame, payload=b"WSP_ACK"):
    head = bytearray(frame[:16])
    head[8:16] = struct.pack("<ii", ACK, len(payload))
    rest = bytes(head[4:]) + payload
    return struct.pack("<I", check_word(rest)) + rest


class Codec:
    def __init__(self, msgtool):
        self.msgtool = msgtool

    def encode(self, type_id, fields):
        out = subprocess.run([self.msgtool, "encode", str(type_id)], input=json.dumps(fields).encode(),
                             capture_output=True, check=True)
        return out.stdout

    def decode(self, type_id, body):
        out = subprocess.run([self.msgtool, "decode", str(type_id)], input=body, capture_output=True)
        try:
            return json.loads(out.stdout)
        except ValueError:
            return {"undecodable": out.stdout.decode("latin-1")}


def message(type_id, body):
    return bytes([2, type_id]) + struct.pack(">H", len(body)) + body


# The configuration reply whose media text is the worked example.
WORKED_CONFIG = {"MCastSend": "10.0.0.1", "MCastRecv": "10.0.0.2", "VideoChannel": 4, "AudioChannel": 1,
                 "BasePort": 5000, "Tunnel": 0, "AudioCodec": 3, "AudioBaud": 2, "VideoCodec": 6,
                 "VideoBaud": 512, "tunnel_alg": 0, "tunnel_pin": "", "VideoLfp": 10, "video_size_x": 640,
                 "video_size_y": 480, "VideoFps": 25, "VideoPsize": 1200, "AppsharingBaud": 256}

ACCEPT = {"Result": 0, "UserId": 12, "ConfName": "Room"}


# Each scenario: what the first server answers to a log-in request (42) and
# to a configuration request (44), as lists of (type id, fields) or the
# markers "disconnect" (a disconnect frame) and "redirect" (a redirect to the
# second server).  The second server always accepts.
def after_config(*extra):
    return {42: [(43, ACCEPT)], 44: [(45, WORKED_CONFIG)] + list(extra)}


SCENARIOS = {
    "accept": after_config(),
    "refuse7": {42: [(43, {"Result": 7, "msgUNI": "wrong password"})]},
    "refuse49": {42: [(43, {"Result": 49, "msgUNI": "see the portal"})]},
    "refuse200": {42: [(43, {"Result": 200})]},
    "audio2": {42: [(43, ACCEPT)], 44: [(45, dict(WORKED_CONFIG, AudioChannel=2))]},
    "redirect": after_config("redirect"),
    "keyexchange": after_config((135, {"SrcId": 0, "DstId": 12, "mki": 1, "kd": 24, "mk": "", "ms": ""})),
    "requests": after_config((103, {"SrcId": 5, "DstId": 12, "Time": "T-1", "vid": 3, "tid": 9}),
                             (105, {"SrcId": 6, "DstId": 12, "vid": 4, "tid": 8}),
                             (107, {"SrcId": 7, "DstId": 12, "vid": 1, "tid": 2})),
    "conftimeout": after_config((56, {"Timeout": 5})),
    "quit": after_config((12, {"SrcId": 0})),
    "disconnect": after_config("disconnect"),
}


class Server:
    def __init__(self, name, codec, script, token, log, redirect_port=None):
        self.name = name
        self.codec = codec
        self.script = script
        self.token = token
        self.log = log
        self.redirect_port = redirect_port

    def record(self, **entry):
        entry["server"] = self.name
        entry["t"] = round(time.monotonic(), 3)
        self.log.write(json.dumps(entry) + "\n")
        self.log.flush()

    async def serve(self, reader, writer):
        sequence = [0]  # of the next data frame in token mode
        ending = [False]  # a disconnect frame of ours is out
        unacked = [0]  # frames of ours not yet acknowledged

        def send(ftype, payload, flags=0):
            if self.token and ftype == 0:
                flags |= sequence[0] << 27
                sequence[0] = (sequence[0] + 1) % 16
            unacked[0] += 1
            self.record(dir="out", frame=ftype, flags=flags, length=len(payload),
                        msg=payload[1] if ftype == 0 and len(payload) > 1 else None)
            writer.write(build_frame(ftype, payload, flags))

        def send_message(type_id, fields):
            send(0, message(type_id, self.codec.encode(type_id, fields)))

        self.record(dir="event", event="connected")
        if self.token:
            send(PING, TOKEN)
        buffer = b""
        try:
            while True:
                chunk = await reader.read(65536)
                if not chunk:
                    break
                buffer += chunk
                while len(buffer) >= 16:
                    _, flags, ftype, length = struct.unpack("<IIii", buffer[:16])
                    if length < 0 or len(buffer) < 16 + length:
                        break
                    frame, buffer = buffer[:16 + length], buffer[16 + length:]
                    payload = frame[16:]
                    if flags & 0x80000000 and ftype != ACK:
                        payload = zlib.decompress(payload) if payload else b""
                    entry = {"dir": "in", "frame": ftype, "flags": flags, "length": length,
                             "seq": (flags >> 27) & 0xF}
                    if ftype == ACK:
                        entry["ack"] = payload.decode("latin-1")
                        self.record(**entry)
                        unacked[0] -= 1
                        if ending[0] and unacked[0] <= 0:
                            return  # our disconnect frame arrived too: close
                        continue
                    writer.write(ack_of(frame))
                    if ftype == 0 and len(payload) >= 4:
                        type_id = payload[1]
                        entry["msg"] = type_id
                        entry["fields"] = self.codec.decode(type_id, payload[4:])
                    self.record(**entry)
                    if ftype == DISCONNECT:
                        continue  # acknowledged; the client closes
                    if ftype == 0 and len(payload) >= 4:
                        for step in self.script.get(payload[1], []):
                            if step == "disconnect":
                                # The server ends the session: it closes once
                                # its disconnect frame is acknowledged.
                                send(DISCONNECT, b"")
                                ending[0] = True
                            elif step == "redirect":
                                send_message(115, {"SrvHost": "127.0.0.1", "SrvPort": self.redirect_port,
                                                   "SrvTunPort": 443, "Cookie": "c00kie"})
                            else:
                                send_message(*step)
                await writer.drain()
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            self.record(dir="event", event="closed")
            writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--msgtool", required=True)
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    parser.add_argument("--token", action="store_true")
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    codec = Codec(args.msgtool)
    log = open(args.log, "a", encoding="utf-8")

    second = Server("second", codec, SCENARIOS["accept"], args.token, log)
    server2 = await asyncio.start_server(second.serve, "127.0.0.1", 0)
    port2 = server2.sockets[0].getsockname()[1]
    first = Server("first", codec, SCENARIOS[args.scenario], args.token, log, redirect_port=port2)
    server1 = await asyncio.start_server(first.serve, "127.0.0.1", 0)
    port1 = server1.sockets[0].getsockname()[1]

    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    print(json.dumps({"port": port1, "port2": port2}), flush=True)
    await stop.wait()
    server1.close()
    server2.close()


if __name__ == "__main__":
    asyncio.run(main())
