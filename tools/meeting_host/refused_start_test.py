#!/usr/bin/env python3
"""One meeting host whose start the library refuses: it must print the
library's reason before it quits.

The conference server (tools/conference_server.py, its meeting mode, plain
TCP) configures the tunnel without encryption ("tunnel_alg" 0, so no session
key), and the host turns the encrypted tunnel on over it ("t_crypto_type=8"):
the sender's start ("jv_enable_sender") is refused, the library queues "Tunnel
security exception, no session key for crypto type 8." for the host's error
callback, and the host then quits, whose "jv_quit" drops the texts still
queued. Judged, for each of several hosts in turn: the host prints the
reason before its summary (its last line) and ends with 1. The host's audio device uses a
PulseAudio daemon of the test's own, as in the whole meeting.

Environment: as meeting_test.py's.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import meeting_test as meeting  # noqa: E402
from meeting_test import PULSE, PulseDaemon, Process  # noqa: E402

REASON = "Tunnel security exception, no session key for crypto type 8."
# Hosts run one after another: the text races the host's quit, which a host
# that does not wait for it loses about every other time.
ROUNDS = 8


def judge(host, code):
    """The faults of one host's run."""
    faults = []
    # The library's texts may span lines: the printout is read whole. The
    # reason may come before the host's own line of the refusal: the
    # library's thread prints it.
    printout = "\n".join(host.lines)
    error = printout.find(" library error: ")
    reason = printout.find(REASON, max(error, 0))
    summary = printout.find(" summary ")
    if " set -1 jv_enable_sender=1" not in printout:
        faults.append("rig: the sender's start was not refused")
    elif error < 0 or reason < 0:
        faults.append("product: the refusal's reason %r was not printed" % REASON)
    elif 0 <= summary < reason:
        faults.append("product: the reason came after the summary, as the host quit")
    if "host_error_mark" in printout:
        faults.append("product: the host printed its own mark")
    if code != 1:
        faults.append("product: the host ended with %s, not 1" % code)
    return faults


def main():
    if not PULSE:
        print("FAULT PulseAudio's daemon and tools (pulseaudio, pactl, parec, pacat) are missing"
              " (scripts/setup installs them)", flush=True)
        return 1
    folder = tempfile.mkdtemp(prefix="meeting-refused-")
    started = []
    faults = []
    try:
        sink, device = meeting.speaker("ann")
        pulse = PulseDaemon(folder, [
            "load-module module-null-sink sink_name=%s sink_properties=device.description=%s" % (sink, device),
            "load-module module-null-sink sink_name=mic_feed sink_properties=device.description=Mic_Feed",
            "load-module module-remap-source source_name=meeting_mic master=mic_feed.monitor channels=1 "
            "source_properties=device.description=Meeting_Mic",
            "set-default-sink mic_feed",
            "set-default-source meeting_mic"])
        started.append(pulse)
        pulse.start()
        server = Process([sys.executable, meeting.SERVER, "--no-tls", "--login", "meeting", "--msgtool",
                          meeting.MSGTOOL, "--cm-password-file", meeting.TEST_SECRETS,
                          "--media-config", json.dumps({"tunnel_alg": 0})], folder, "server")
        started.append(server)
        ready = server.wait_line(lambda l: '"ready"' in l, 20)
        if not ready:
            raise RuntimeError("the conference server did not start")
        for n in range(1, ROUNDS + 1):
            name = "user%d" % n
            argv = [meeting.MEETING_HOST, "--server", "127.0.0.1:%d" % json.loads(ready)["direct"],
                    "--user", name, "--password", name + "-pass", "--participants", "1", "--seconds", "5",
                    "--speaker", device, "--set", "jv_audio_backend=1", "--set", "t_crypto_type=8"]
            if meeting.LIBRARY:
                argv += ["--library", meeting.LIBRARY]
            host = Process(argv, folder, name, env=pulse.environment())
            try:
                code = host.process.wait(60)
            except subprocess.TimeoutExpired:
                code = None
            host.stop()
            found = judge(host, code)
            faults += ["%s: %s" % (name, f) for f in found]
            if found:
                print("\n".join(host.lines), flush=True)
    except Exception as e:  # a service that did not start fails the test
        faults.append("rig: %s: %s" % (type(e).__name__, e))
    finally:
        for service in reversed(started):
            service.stop()
    for f in faults:
        print("FAULT " + f, flush=True)
    if not faults:
        shutil.rmtree(folder, ignore_errors=True)
    print("refused start %s in %d hosts (%s)" % ("failed" if faults else "passed", ROUNDS, folder), flush=True)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
