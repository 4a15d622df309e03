"""A host of libjovira written against its exported C interface only.

Usage: jovira_host.py <path of libjovira.so>. Exits 0 when every check holds.
"""
import ctypes
import os
import sys
import threading
import time

LOG_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_int)
ERROR_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.c_char_p)

received = threading.Condition()
logs = []    # (text, level, thread id)
errors = []  # (text, thread id)


@LOG_FUNCTION
def on_log(text, level):
    with received:
        logs.append((text.decode(), level, threading.get_ident()))
        received.notify_all()


@ERROR_FUNCTION
def on_error(text):
    with received:
        errors.append((text.decode(), threading.get_ident()))
        received.notify_all()


def wait_for(predicate, what, seconds=5.0):
    with received:
        if not received.wait_for(predicate, timeout=seconds):
            raise AssertionError(f"never received {what}; logs={logs} errors={errors}")


def threads():
    return set(os.listdir("/proc/self/task"))


def main(path):
    # A sanitizer runtime preloaded into this host starts a thread of its own
    # with the first thread of the process: let one come and go first, so
    # that the runtime's thread is in the baseline.
    first = threading.Thread(target=lambda: None)
    first.start()
    first.join()
    while str(first.native_id) in threads():
        time.sleep(0.01)
    before = threads()
    lib = ctypes.CDLL(path)
    lib.ORV_AVC_SetProperties.argtypes = [ctypes.c_char_p]
    lib.ORV_AVC_SetProperties.restype = ctypes.c_int
    lib.ORV_AVC_GetPropertyAsString.argtypes = [ctypes.c_char_p]
    lib.ORV_AVC_GetPropertyAsString.restype = ctypes.c_char_p
    lib.ORV_AVC_GetPropertyAsInt.argtypes = [ctypes.c_char_p]
    lib.ORV_AVC_GetPropertyAsInt.restype = ctypes.c_int
    lib.ORV_AVC_SendTunnelExternalPacket.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
    lib.ORV_AVC_GetOutputScreenImage.argtypes = [ctypes.c_char_p] + [ctypes.POINTER(ctypes.c_uint)] * 5

    # Before the first property call there is no engine object.
    assert lib.ORV_AVC_SendTunnelExternalPacket(b"x", 1, 5000) == -2
    assert threads() == before, f"loading the library starts no thread: {threads() - before}"

    lib.ORV_AVC_SetOnLogFunction(on_log)
    lib.ORV_AVC_SetOnErrorFunction(on_error)
    set_properties = lib.ORV_AVC_SetProperties

    assert set_properties(b"conference_channels=3") == 0
    main_thread = threading.get_ident()
    wait_for(lambda: any(t == "Running CORV_MessageThread" and level == 2 and tid != main_thread
                         for t, level, tid in logs),
             "the message thread's first log at level 2 on another thread")

    assert lib.ORV_AVC_GetPropertyAsString(b"jv_version") == b"12.0.0.9"
    assert lib.ORV_AVC_GetPropertyAsInt(b"conference_channels") == 3

    assert set_properties(b"k=v") == -1
    wait_for(lambda: any(t == "-1 : Invalid property : k=v" for t, _ in errors), "the invalid item")

    # The walk stops at an item without "=" and the call succeeds.
    assert set_properties(b"conference_channels=4?junk?conference_channels=5") == 0
    assert lib.ORV_AVC_GetPropertyAsInt(b"conference_channels") == 4

    # Secrets never reach the host's texts.
    assert set_properties(b"t_crypto_context=7 00112233") == -1
    wait_for(lambda: any("t_crypto_context=*****" in t for t, _ in errors), "the masked item")
    assert not any("00112233" in t for t, _ in errors)

    length, width, height, x, y = (ctypes.c_uint(9) for _ in range(5))
    assert lib.ORV_AVC_GetOutputScreenImage(None, ctypes.byref(length), ctypes.byref(width),
                                            ctypes.byref(height), ctypes.byref(x), ctypes.byref(y)) == 0
    assert (length.value, width.value, height.value, x.value, y.value) == (0, 0, 0, 65504, 65504)

    # The log threshold reaches the host with every log text.
    assert set_properties(b"jv_log_level=level 5") == 0
    assert set_properties(b"jv_quit=1") == 0
    assert set_properties(b"conference_channels=2") == 0
    wait_for(lambda: any(t == "Running CORV_MessageThread" and level == 5 for t, level, _ in logs),
             "a log text with the threshold 5")

    assert set_properties(b"jv_quit=1") == 0
    assert set_properties(b"jv_quit=1") == 0
    deadline = time.monotonic() + 5
    while threads() != before and time.monotonic() < deadline:
        time.sleep(0.05)
    assert threads() == before, f"library threads still running: {threads() - before}"
    print("jovira host: all checks passed")


if __name__ == "__main__":
    main(sys.argv[1])
