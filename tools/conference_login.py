"""Conference messages for tools/conference_server.py: the log-in scenarios.

With --login SCENARIO the server reads every delivered data payload as one
conference message (version 2, type, 16-bit big-endian length, body), decodes
its body with jvmp_msgtool (--msgtool), logs it as
    {"event": "message", "conn": N, "type": T, "fields": {...}}
and answers as the scenario's row of SCENARIOS says. The bodies it sends are
encoded by jvmp_msgtool as well and logged as {"event": "message_out", ...}.
"""

import asyncio
import json
import struct
import subprocess

import conference_meeting

TYPE_DISCONNECT = -5

# The configuration reply whose media text is the worked example.
WORKED_CONFIG = {"MCastSend": "10.0.0.1", "MCastRecv": "10.0.0.2", "VideoChannel": 4, "AudioChannel": 1,
                 "BasePort": 5000, "Tunnel": 0, "AudioCodec": 3, "AudioBaud": 2, "VideoCodec": 6,
                 "VideoBaud": 512, "tunnel_alg": 0, "tunnel_pin": "", "VideoLfp": 10, "video_size_x": 640,
                 "video_size_y": 480, "VideoFps": 25, "VideoPsize": 1200, "AppsharingBaud": 256}

ACCEPT = (43, {"Result": 0, "UserId": 12, "ConfName": "Room"})


def _after_config(*steps):
    return {42: [ACCEPT], 44: [(45, WORKED_CONFIG)] + list(steps)}


# What the server answers to each received message type: (type, fields) to
# send, a function (called with the meeting, the connection and the fields),
# or "redirect" (to --redirect-host/--redirect-port with the cookie
# "c00kie") or "disconnect" (a disconnect frame, then the server closes).
SCENARIOS = {
    "accept": _after_config(),
    "refuse7": {42: [(43, {"Result": 7, "msgUNI": "wrong password"})]},
    "refuse49": {42: [(43, {"Result": 49, "msgUNI": "see the portal"})]},
    "refuse200": {42: [(43, {"Result": 200})]},
    "audio2": {42: [ACCEPT], 44: [(45, dict(WORKED_CONFIG, AudioChannel=2))]},
    "redirect": _after_config("redirect"),
    "keyexchange": _after_config((135, {"SrcId": 0, "DstId": 12, "mki": 1, "kd": 24, "mk": "", "ms": ""})),
    "requests": _after_config((103, {"SrcId": 5, "DstId": 12, "Time": "T-1", "vid": 3, "tid": 9}),
                              (105, {"SrcId": 6, "DstId": 12, "vid": 4, "tid": 8}),
                              (107, {"SrcId": 7, "DstId": 12, "vid": 1, "tid": 2})),
    "conftimeout": _after_config((56, {"Timeout": 5})),
    "quit": _after_config((12, {"SrcId": 0})),
    "disconnect": _after_config("disconnect"),
    "meeting": conference_meeting.STEPS,
}


def add_arguments(parser):
    parser.add_argument("--login", choices=sorted(SCENARIOS), help="answer conference messages as this scenario")
    parser.add_argument("--msgtool", help="jvmp_msgtool, which decodes and encodes the bodies")
    parser.add_argument("--redirect-host", default="127.0.0.1", help="SrvHost of the scenario's redirect")
    parser.add_argument("--redirect-port", type=int, default=0, help="SrvPort of the scenario's redirect")
    conference_meeting.add_arguments(parser)


class LoginResponder:
    # `frame(flags, type, payload)` builds a channel frame (the server's own).
    def __init__(self, server, args, frame):
        self.server = server
        self.args = args
        self.frame = frame
        self.script = SCENARIOS[args.login]
        self.meeting = conference_meeting.Meeting(server, args, self) if args.login == "meeting" else None

    # Connection events, which only the meeting follows.
    def goodbye(self, conn):
        if self.meeting:
            self.meeting.goodbye(conn)

    def closed(self, conn):
        if self.meeting:
            self.meeting.closed(conn)

    def admit(self, conn, session):
        return self.meeting.admit(conn, session) if self.meeting else True

    def _tool(self, verb, type_id, data):
        out = subprocess.run([self.args.msgtool, verb, str(type_id)], input=data, capture_output=True)
        return out.stdout

    def send(self, conn, type_id, fields):
        body = self._tool("encode", type_id, json.dumps(fields).encode())
        conn.log(event="message_out", type=type_id, fields=fields)
        conn.send_data(bytes([2, type_id]) + struct.pack(">H", len(body)) + body)

    def __call__(self, conn, payload):
        if len(payload) < 4:
            return
        type_id = payload[1]
        decoded = self._tool("decode", type_id, payload[4:])
        try:
            fields = json.loads(decoded)
        except ValueError:
            fields = {"undecodable": decoded.decode("latin-1")}
        conn.log(event="message", type=type_id, fields=fields)
        for step in self.script.get(type_id, []):
            if callable(step):
                step(self.meeting, conn, fields)
            elif step == "redirect":
                self.send(conn, 115, {"SrvHost": self.args.redirect_host, "SrvPort": self.args.redirect_port,
                                      "SrvTunPort": 443, "Cookie": "c00kie"})
            elif step == "disconnect":
                conn.write(self.frame(0, TYPE_DISCONNECT), note="disconnect")
                # A server that ends the session closes once the client had
                # time to acknowledge.
                asyncio.get_running_loop().call_later(0.3, conn.writer.close)
            else:
                self.send(conn, *step)
