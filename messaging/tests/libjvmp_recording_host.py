"""A host of libjvmp.so as the media engine uses it while converting a
recording: loads it with dlopen (ctypes), feeds it recorded message frames
(a log-in reply, then a configuration reply) through
JvmpDecodeConferenceConfiguration, and reads the media configuration text
back through JvmpGetConferenceConfiguration with the buffer-length rule.
It also checks that the library exports exactly the four functions and the
36 constants.

usage: libjvmp_recording_host.py <path of libjvmp.so>
"""
import base64
import ctypes
import struct
import subprocess
import sys

FUNCTIONS = {
    "JvmpDecodeConferenceConfiguration", "JvmpGetConferenceConfiguration",
    "JvmpGetParticipantConfiguration", "JvmpReset",
}
CONSTANT_COUNT = 36

EXPECTED_MEDIA_TEXT = (
    b"t_tcp_server_addr=10.0.0.1?t_tcp_server_port=443?conference_channels=4?"
    b"conference_audio_channels=1?conference_base_port=5000?enable_tunnel=0?"
    b"audio_codec_idx=3?audio_bitrate=22?video_codec_idx=6?video_bitrate=512?"
    b"t_connection_mode=udp?t_local_port=5000?t_dest_addr=10.0.0.1?"
    b"t_rcv_addr=10.0.0.2?t_dest_port=5000?t_source_tag=0?t_crypto_key=?"
    b"t_crypto_type=0?rl_image_period=10?r_image_width=640?r_image_height=480?"
    b"r_image_fps=25?r_source_address=10.0.0.2?s_image_width=640?"
    b"s_image_height=480?s_image_fps=25?s_dest_address=10.0.0.1?"
    b"s_video_pck_size=1200?ss_bitrate=256?dc_dst_addr=10.0.0.2")


def frame(type_id, body):
    """Version 2, the type id, the body length big-endian, the body."""
    return struct.pack(">BBH", 2, type_id, len(body)) + body


def body(positional, named):
    """Positional fields joined by "$" and ended by one, then the named
    fields as name=value joined by "?"."""
    text = "".join(f"{value}$" for value in positional)
    text += "?".join(f"{name}={value}" for name, value in named.items())
    return text.encode()


def auth_reply():
    # UserId, UserRId, ConfId, Result (0: accepted), Msg
    return frame(43, body([12, 13, 900, 0, ""], {
        "ConfName": "Weekly",
        "UserNameUNI": base64.b64encode(b"Recorder").decode(),
    }))


def config_reply():
    positional = [
        4,      # VideoChannel
        6,      # VideoCodec
        6,      # VideoSize
        25,     # VideoFps
        10,     # VideoLfp
        512,    # VideoBaud
        1200,   # VideoPsize
        100,    # VideoPfp
        1,      # AudioChannel
        3,      # AudioCodec
        0,      # AudioDecodeAll
        2,      # AudioBaud
        256,    # AppsharingBaud
        950, 250, 950,
        5000,   # BasePort
        0,      # Tunnel
        "10.0.0.2",  # MCastRecv
        "10.0.0.1",  # MCastSend
        128, 128, 0, 0,
        0,      # Uf
    ]
    return frame(45, body(positional, {
        "tunnel_alg": 0, "tunnel_pin": "", "video_size_x": 640, "video_size_y": 480,
    }))


def main(path):
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append(f"{what}: got {got!r}, want {want!r}")

    lib = ctypes.CDLL(path)
    decode = lib.JvmpDecodeConferenceConfiguration
    decode.argtypes = [ctypes.c_char_p, ctypes.c_int]
    decode.restype = None
    get_media = lib.JvmpGetConferenceConfiguration
    get_participants = lib.JvmpGetParticipantConfiguration
    for get in (get_media, get_participants):
        get.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        get.restype = None
    lib.JvmpReset.restype = None

    def read(get, capacity):
        buffer = ctypes.create_string_buffer(b"#" * capacity, capacity)
        length = ctypes.c_int(capacity)
        get(buffer, ctypes.byref(length))
        return buffer.raw[:length.value], buffer.raw

    expect("media text before any frame", read(get_media, 8000)[0], b"")
    decode(b"\x02\x2b\x00", 3)                  # too short: dropped
    for recorded in (auth_reply(), config_reply()):
        decode(recorded, len(recorded))
    text, _ = read(get_media, 8000)
    expect("media text", text, EXPECTED_MEDIA_TEXT)
    exact, raw = read(get_media, len(EXPECTED_MEDIA_TEXT))
    expect("media text in a buffer of its size", exact, EXPECTED_MEDIA_TEXT)
    short, raw = read(get_media, len(EXPECTED_MEDIA_TEXT) - 1)
    expect("media text in a buffer one byte short", short, b"")
    expect("buffer untouched", raw, b"#" * (len(EXPECTED_MEDIA_TEXT) - 1))
    expect("participants (none on a channel)", read(get_participants, 8192)[0], b"")
    lib.JvmpReset()
    expect("media text after reset", read(get_media, 8000)[0], b"")

    nm = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True, text=True)
    symbols = {line.split()[-1] for line in nm.stdout.splitlines() if line.strip()}
    functions = {name for name in symbols if name.startswith("Jvmp")}
    expect("exported functions", sorted(functions), sorted(FUNCTIONS))
    expect("exported constants", len(symbols - functions), CONSTANT_COUNT)

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
