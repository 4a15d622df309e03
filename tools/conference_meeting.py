"""The meeting of tools/conference_server.py: several users in one conference.

With --login meeting (and --msgtool, --cm-password-file; --token keeps the
sessions resumable) the server is the meeting server of a whole-meeting test:

- log-in (type 42): each user name gets its own user id (101, 102, ... in the
  order of first log-in, kept when the same name logs in again) and the lowest
  free channel; the answer (43) accepts it;
- configuration (44): the answer (45) is MEDIA_DEFAULTS with --media-config
  JSON merged in, "MCastSend" the reflector (--reflector-host) and "tunnel_alg"
  8 with one session key for everybody: "mk" (32 bytes) and "ms" (14 bytes) as
  hex texts, each enciphered under the CM password (AES-256-CBC, key
  SHA-256(P), IV the first half of SHA-256(key, P), lower-case hex), "mki" 0
  and "kd" 0; then the user gets the participant list (46) of everybody, the
  others an enter (46) of the new user alone, and the user the watermark (141)
  when one is set;
- presence (10) is applied and sent to everybody, the sender included;
- the screen command (20) is sent to the others; command 1 makes its sender
  the screen owner, 0 from the owner ends the sharing, 2 and 3 give and take
  the pointer power;
- a user leaves on its quit (12), on its disconnect frame, or when its
  connection ends without a resumable session or is not resumed within the
  "leave_grace" setting (seconds, default 30): the others get a leave (9).

The session key is "0:<mk hex>:<ms hex>" in tools/tunnel_peer.py's --key form;
--media-key-file writes it there (mode 0600) for tools/media_reflector.py's
--key-file, and the control command "media_key" answers it.

Control commands (on the server's control port):
    {"cmd": "participants"}  ->  {"participants": [{"id", "name", "channel",
        "active", "role", "connected"}...], "screen_owner": id or -1,
        "pointer_holder": id or -1, "watermark": text}
    {"cmd": "refuse", "user": ID, "seconds": N}  closes that user's
        connection now (RST) and, for N s, drops every new connection of it:
        a resumption of its session, or a log-in with its name
    {"cmd": "watermark", "text": T, "parameter": P}  sends T to everybody
        and to every later user
    {"cmd": "media_key"}  ->  {"key": "0:<mk hex>:<ms hex>", "mki": 0, "kd": 0}
"""

import asyncio
import hashlib
import json
import os
import secrets
import time

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

FIRST_USER_ID = 101
MAX_CHANNEL = 20

# The media of the meeting: the checks of the media text all pass with these.
MEDIA_DEFAULTS = {
    "VideoChannel": MAX_CHANNEL, "AudioChannel": 1, "BasePort": 60000, "Tunnel": 1,
    "AudioCodec": 5, "AudioBaud": 4, "audio_baud_ext_mode": 0,
    "VideoCodec": 6, "VideoBaud": 256, "VideoFps": 15, "VideoLfp": 30, "VideoPsize": 1200,
    "video_size_x": 320, "video_size_y": 240, "AppsharingBaud": 512,
    "MCastRecv": "127.0.0.1", "tunnel_alg": 8, "tunnel_pin": "", "room_kind": 0,
    "mk_old": "", "ms_old": "", "mki": 0, "kd": 0,
}

ROLE_SPEAKER = 2


def legacy_encipher_hex(passphrase, text):
    """The configuration's enciphered key field: AES-256-CBC with PKCS#7,
    keyed from the pass phrase alone, as lower-case hex."""
    p = passphrase.split(b"\0", 1)[0]
    key = hashlib.sha256(p).digest()
    iv = hashlib.sha256(key + p).digest()[:16]
    padder = padding.PKCS7(128).padder()
    padded = padder.update(text) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return (enc.update(padded) + enc.finalize()).hex()


def read_cm_password(path):
    """The CM password from a file: its "cm_password=" line (the build's
    secrets.conf), or else the whole file without its line end."""
    with open(path, "rb") as f:
        data = f.read()
    for line in data.splitlines():
        if line.startswith(b"cm_password="):
            return line[len(b"cm_password="):]
    return data.rstrip(b"\r\n")


class User:
    def __init__(self, uid, name):
        self.id = uid
        self.name = name
        self.channel = 0
        self.role = 1
        self.active = 0      # the active channel the presence messages gave
        self.present = False  # configured and announced, until it leaves
        self.seated = False   # holds its channel: from its log-in until it leaves
        self.conn = None
        self.session = None
        self.refused_until = 0.0
        self.leave_timer = None

    def element(self):
        return {"UserId": self.id, "UserIdx": self.channel, "UserName": self.name, "UserNameUNI": self.name,
                "UserRole": self.role, "user": self.name, "client_type": 1}

    def record(self):
        return {"id": self.id, "name": self.name, "channel": self.channel, "active": self.active,
                "role": self.role, "connected": self.conn is not None}


class Meeting:
    """The conference state; `responder.send(conn, type, fields)` sends."""

    def __init__(self, server, args, responder):
        self.server = server
        self.responder = responder
        self.users = {}  # by name
        self.next_id = FIRST_USER_ID
        self.screen_owner = -1
        self.pointer_holder = -1
        self.watermark = args.watermark
        self.watermark_parameter = -1
        if not args.cm_password_file:
            raise SystemExit("--login meeting needs --cm-password-file")
        cm_password = read_cm_password(args.cm_password_file)
        mk, ms = secrets.token_bytes(32).hex(), secrets.token_bytes(14).hex()
        self.key_spec = "0:%s:%s" % (mk, ms)
        self.config = dict(MEDIA_DEFAULTS, MCastSend=args.reflector_host)
        self.config.update(json.loads(args.media_config) if args.media_config else {})
        self.config.update(mk=legacy_encipher_hex(cm_password, mk.encode()),
                           ms=legacy_encipher_hex(cm_password, ms.encode()))
        if args.media_key_file:
            fd = os.open(args.media_key_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write(self.key_spec + "\n")
        server.meeting = self

    # Who is who ------------------------------------------------------------

    def user_of(self, conn):
        for user in self.users.values():
            if user.conn is conn:
                # The token's answer may come after the log-in.
                user.session = conn.session or user.session
                return user
        return None

    def present_users(self):
        return sorted((u for u in self.users.values() if u.present), key=lambda u: u.id)

    def send_to(self, users, type_id, fields):
        for user in users:
            if user.conn is not None:
                self.responder.send(user.conn, type_id, fields)

    def others(self, user):
        return [u for u in self.present_users() if u is not user]

    def free_channel(self):
        taken = {u.channel for u in self.users.values() if u.seated}
        return next(c for c in range(1, MAX_CHANNEL + 1) if c not in taken)

    # Exchanges -------------------------------------------------------------

    def login(self, conn, fields):
        name = fields.get("UserName") or "user%d" % self.next_id
        user = self.users.get(name)
        if user is not None and user.refused_until > time.monotonic():
            conn.log(event="refused", user=user.id)
            conn.drop()
            return
        if user is None:
            user = User(self.next_id, name)
            self.next_id += 1
            self.users[name] = user
        elif user.conn is not None and user.conn is not conn:
            user.conn.drop()
        self.cancel_leave(user)
        user.conn = conn
        user.session = conn.session
        user.role = ROLE_SPEAKER if fields.get("Role") == ROLE_SPEAKER else 1
        if not user.seated:
            user.channel = self.free_channel()
            user.seated = True
        conn.log(event="user", user=user.id, name=name, channel=user.channel)
        self.responder.send(conn, 43, {"Result": 0, "UserId": user.id, "UserRId": user.id, "UserId32": user.id,
                                       "ConfId": 1, "ConfName": "Room", "ConfTitle": "Meeting",
                                       "UserName": name, "UserNameUNI": name, "Permission": 0})

    def configure(self, conn, fields):
        user = self.user_of(conn)
        if user is None:
            return
        user.session = conn.session or user.session
        self.responder.send(conn, 45, self.config)
        user.present = True
        self.responder.send(conn, 46, {"Elements": [u.element() for u in self.present_users()]})
        self.send_to(self.others(user), 46, {"Elements": [user.element()]})
        if self.watermark:
            self.responder.send(conn, 141, {"SrcId": -1, "DstId": user.id, "Parameter": self.watermark_parameter,
                                            "Watermark": self.watermark})

    def online(self, conn, fields):
        target = next((u for u in self.present_users() if u.id == fields.get("UserId")), None)
        channel = fields.get("Channel", -1)
        if target is not None and 0 <= channel <= MAX_CHANNEL:
            target.active = channel
        self.send_to(self.present_users(), 10, fields)

    def screen(self, conn, fields):
        user = self.user_of(conn)
        if user is None:
            return
        command = fields.get("Cmd")
        if command == 1:
            self.screen_owner, self.pointer_holder = user.id, -1
        elif command == 0 and user.id == self.screen_owner:
            self.screen_owner = self.pointer_holder = -1
        elif command == 2:
            self.pointer_holder = fields.get("DstId", -1)
        elif command == 3:
            self.pointer_holder = -1
        self.send_to(self.others(user), 20, dict(fields, SrcId=user.id))

    def quit(self, conn, fields):
        user = self.user_of(conn)
        if user is not None:
            self.leave(user)

    def leave(self, user):
        self.cancel_leave(user)
        if not user.present:
            return
        user.present = user.seated = False
        user.active = 0
        if self.screen_owner == user.id:
            self.screen_owner = self.pointer_holder = -1
        if self.pointer_holder == user.id:
            self.pointer_holder = -1
        self.server.log(event="leave", user=user.id)
        self.send_to(self.present_users(), 9, {"SrcId": user.id})

    def cancel_leave(self, user):
        if user.leave_timer is not None:
            user.leave_timer.cancel()
            user.leave_timer = None

    # Connection events (from the server) -----------------------------------

    def goodbye(self, conn):
        user = self.user_of(conn)
        if user is not None:
            self.leave(user)

    def closed(self, conn):
        user = self.user_of(conn)
        if user is None:
            return
        user.conn = None
        if not user.present:
            return
        if user.session is None and conn.session is None:
            self.leave(user)
            return
        # A resumable session may come back on a new connection.
        grace = self.server.scenario["leave_grace"]
        user.leave_timer = asyncio.get_running_loop().call_later(grace, self.leave, user)

    def admit(self, conn, session):
        """A new connection names a session: False refuses it."""
        user = next((u for u in self.users.values() if u.session is session), None)
        if user is None:
            return True
        if user.refused_until > time.monotonic():
            conn.log(event="refused", user=user.id)
            return False
        self.cancel_leave(user)
        if user.conn is not None and user.conn is not conn:
            user.conn.drop()
        user.conn = conn
        conn.log(event="user", user=user.id, name=user.name, channel=user.channel, resumed=True)
        return True

    # Control commands ------------------------------------------------------

    def state(self):
        return {"participants": [u.record() for u in self.present_users()], "screen_owner": self.screen_owner,
                "pointer_holder": self.pointer_holder, "watermark": self.watermark}

    def refuse(self, uid, seconds):
        user = next((u for u in self.users.values() if u.id == uid), None)
        if user is None:
            raise ValueError("no such user")
        user.refused_until = time.monotonic() + seconds
        if user.conn is not None:
            user.conn.drop()

    def set_watermark(self, text, parameter):
        self.watermark, self.watermark_parameter = text, parameter
        for user in self.present_users():
            self.send_to([user], 141, {"SrcId": -1, "DstId": user.id, "Parameter": parameter, "Watermark": text})


# The meeting's row of the log-in scenarios: each step is called with the
# meeting, the connection and the decoded fields.
STEPS = {
    42: [Meeting.login],
    44: [Meeting.configure],
    10: [Meeting.online],
    20: [Meeting.screen],
    12: [Meeting.quit],
}


def _meeting(server):
    if getattr(server, "meeting", None) is None:
        raise ValueError("the server runs no meeting (--login meeting)")
    return server.meeting


def cmd_participants(server, cmd):
    return _meeting(server).state()


def cmd_refuse(server, cmd):
    _meeting(server).refuse(int(cmd["user"]), float(cmd.get("seconds", 5)))
    return {}


def cmd_watermark(server, cmd):
    _meeting(server).set_watermark(cmd.get("text", ""), int(cmd.get("parameter", -1)))
    return {}


def cmd_media_key(server, cmd):
    return {"key": _meeting(server).key_spec, "mki": 0, "kd": 0}


COMMANDS = {"participants": cmd_participants, "refuse": cmd_refuse, "watermark": cmd_watermark,
            "media_key": cmd_media_key}


def add_arguments(parser):
    parser.add_argument("--cm-password-file", help="the CM password: a secrets.conf or a file holding it alone")
    parser.add_argument("--reflector-host", default="127.0.0.1", help="\"MCastSend\": the media reflector")
    parser.add_argument("--media-config", help="JSON fields merged into the configuration reply")
    parser.add_argument("--media-key-file", help="write the session key here (ID:KEYHEX:SALTHEX, mode 0600)")
    parser.add_argument("--watermark", default="", help="watermark text sent to every user")
