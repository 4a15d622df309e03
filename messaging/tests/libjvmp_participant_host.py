"""A host of libjvmp.so as the media engine uses it while converting a
recording: feeds recorded membership, presence, screen-sharing, delegation,
watermark and leave frames through JvmpDecodeConferenceConfiguration and
checks, after each, the participant text of JvmpGetParticipantConfiguration.

usage: libjvmp_participant_host.py <path of libjvmp.so>
"""
import base64
import ctypes
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from libjvmp_recording_host import auth_reply, config_reply, frame  # noqa: E402

FIELD = b"\xa7"


def escaped(value):
    """A text value as the codec writes it inside a body."""
    for raw, escape in ((b"$", b"__S.S__"), (b"?", b"__A.A__"), (b"=", b"__U.U__")):
        value = value.replace(raw, escape)
    return value


def participant(user_id, channel, name, watermark=b""):
    """One element of a participant list: five positional fields, each ended
    by the element separator, then the named fields."""
    positional = FIELD.join(str(v).encode() for v in (user_id, channel, "plain", 1, 0)) + FIELD
    named = b"UserNameUNI=" + escaped(base64.b64encode(name)) + b"?watermark=" + escaped(watermark)
    return positional + named


def participant_list(*elements):
    return frame(46, b"$".join(elements))


def online(user_id, channel):
    """Presence: "SrcId", "Channel", "UserId"."""
    return frame(10, f"0${channel}${user_id}".encode())


def main(path):
    failures = []
    lib = ctypes.CDLL(path)
    decode = lib.JvmpDecodeConferenceConfiguration
    decode.argtypes = [ctypes.c_char_p, ctypes.c_int]
    decode.restype = None
    get = lib.JvmpGetParticipantConfiguration
    get.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    get.restype = None
    lib.JvmpReset.restype = None

    def text():
        buffer = ctypes.create_string_buffer(16384)
        length = ctypes.c_int(16384)
        get(buffer, ctypes.byref(length))
        return buffer.raw[:length.value]

    def step(what, frames, want):
        for recorded in frames:
            decode(recorded, len(recorded))
        got = text()
        if got != want:
            failures.append(f"{what}:\n  got  {got!r}\n  want {want!r}")

    lib.JvmpReset()
    step("log-in and configuration", [auth_reply(), config_reply()], b"")
    # Conference channels 101..103; none of them is an active channel yet.
    step("participant list", [participant_list(
        participant(21, 101, "Alice Ávila".encode(), b"wm-a"),
        participant(22, 102, b" Bob=?x\n", b""),
        participant(23, 103, b"Carol", b"wm?c"))], b"")
    step("presence puts 21 on 2 and 22 on 1", [online(21, 2), online(22, 1)],
         b"participant_1_name= Bob  x ?participant_2_name=" + "Alice Ávila".encode() +
         b"?participant_2_watermark=wm-a")
    step("presence moves 23 onto 2, taking 21 off", [online(23, 2)],
         b"participant_1_name= Bob  x ?participant_2_name=Carol?participant_2_watermark=wm c")
    step("presence of an unknown id and a channel out of range", [online(99, 3), online(21, 25)],
         b"participant_1_name= Bob  x ?participant_2_name=Carol?participant_2_watermark=wm c")
    # 22 took screen sharing when asked by somebody: the answer names it.
    step("delegation answer", [frame(84, b"22$5$0$1$")],
         b"participant_1_name= Bob  x ?participant_2_name=Carol?participant_2_watermark=wm c"
         b"?screenshare_owner_name= Bob  x ")
    step("screen sharing started by 21", [frame(20, b"21$-1$1$")],
         b"participant_1_name= Bob  x ?participant_2_name=Carol?participant_2_watermark=wm c"
         b"?screenshare_owner_name=" + "Alice Ávila".encode())
    step("conference watermark", [frame(141, b"0$-1$Parameter=3?Watermark=" + escaped(b"Conf=WM"))],
         b"participant_1_name= Bob  x ?participant_2_name=Carol?participant_2_watermark=wm c"
         b"?screenshare_owner_name=" + "Alice Ávila".encode() + b"?conference_watermark=Conf WM")
    step("leave of 22", [frame(9, b"22")],
         b"participant_2_name=Carol?participant_2_watermark=wm c"
         b"?screenshare_owner_name=" + "Alice Ávila".encode() + b"?conference_watermark=Conf WM")
    # Sharing stops: the owner falls back to the delegation holder, who left.
    step("screen sharing stopped", [frame(20, b"21$-1$0$")],
         b"participant_2_name=Carol?participant_2_watermark=wm c?conference_watermark=Conf WM")
    lib.JvmpReset()
    step("after reset", [], b"")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
