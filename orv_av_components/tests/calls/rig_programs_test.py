#!/usr/bin/env python3
"""The programs a call rig starts end with the rig's process, however it
dies: a rig that CTest kills on its time-out (SIGKILL) leaves nothing
running. A rig of the test's own, in a child process, starts what the call
tests start (the sound server with its players and recorder, the relay from
a thread that ends at once, tinyproxy, a host, an X server with a client,
FFmpeg making a movie) and is killed while they run.
  rig_programs_test.py            the test
  rig_programs_test.py --rig DIR  the rig, printing "ready <the relay's pid>"
                                  once all run
Environment: JOVIRA_HOST, JOVIRA_LIBRARY (CTest sets them).
"""

import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import call_driver  # noqa: E402

# How long the rig's programs may take to end once its process died (s): the
# kernel signals them as it dies, a loaded machine schedules them late.
ENDED_WITHIN = 10
# How long the rig may take to start them all (s), each waited for as the
# call tests wait for it.
STARTED_WITHIN = 60
PR_SET_CHILD_SUBREAPER = 36


def rig(folder):
    """Starts the call tests' programs as they do, says "ready" and waits
    for FFmpeg's long movie. The relay is started from a thread that ends
    before the others start."""
    services = []
    relay = threading.Thread(target=lambda: services.append(call_driver.Relay(folder)))
    relay.start()
    relay.join()
    pulse = call_driver.PulseDaemon(folder, call_driver.AUDIO_DAEMON)
    pulse.start()
    pulse.record("speaker.monitor", os.path.join(folder, "heard.raw"))
    services.append(call_driver.Tinyproxy(folder))
    call_driver.HostRun(folder, "host", ["wait 600000"], env=pulse.environment())
    import x11_screen_call_test
    display = x11_screen_call_test.Display(folder)
    display.spawn(["xev"], subprocess.DEVNULL)
    import feature_call_test
    movie = feature_call_test.MovieBetweenHosts("test_aac_movie_replaces_camera_and_microphone")
    movie.folder, movie.SECONDS = folder, 3600
    threading.Thread(target=say_ready, args=(services[0].process.pid,), daemon=True).start()
    movie.make_movie("long.mp4", "aac", "mp4")


def say_ready(relay):
    """Prints "ready" and the relay's pid once the rig's FFmpeg runs."""
    while not any(name == "ffmpeg" for name, _ in descendants(os.getpid()).values()):
        time.sleep(0.05)
    print("ready %d" % relay, flush=True)


def descendants(pid):
    """{pid: (name, state)} of every process below pid, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            state, parent = stat[stat.rindex(")") + 2:].split()[:2]
            parents[int(entry)] = (int(parent), name, state)
    found, below = {}, [pid]
    while below:
        parent = below.pop()
        for child, (p, name, state) in parents.items():
            if p == parent:
                found[child] = (name, state)
                below.append(child)
    return found


class ProgramsEndWithTheRig(unittest.TestCase):
    def test_a_killed_rig_leaves_none_of_its_programs_running(self):
        missing = call_driver.missing_tools(("jovira_host (JOVIRA_HOST)", "ffmpeg", "tinyproxy", "Xvfb", "xev",
                                             "PulseAudio (pulseaudio, pactl, parec, pacat)"))
        self.assertEqual(missing, [], "missing (scripts/setup installs it)")
        folder = tempfile.mkdtemp(prefix="rig-programs-")
        # The rig's orphans become this process's children: it sees them end
        # and reaps them, or stops them by their pids.
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0, os.strerror(ctypes.get_errno()))
        # (Itself one of the rig's programs: should this test be killed, the
        # rig ends, and what it started.)
        with open(os.path.join(folder, "rig.err"), "w") as err:
            process = call_driver.start_program([sys.executable, os.path.abspath(__file__), "--rig", folder],
                                                stdout=subprocess.PIPE, stderr=err, text=True)
        left = {}
        try:
            ready = ""
            if select.select([process.stdout], [], [], STARTED_WITHIN)[0]:
                ready = process.stdout.readline().split()
            started = descendants(process.pid)
            with open(os.path.join(folder, "rig.err")) as f:
                self.assertEqual(ready[:1], ["ready"], "the rig did not start its programs within %d s: %s"
                                 % (STARTED_WITHIN, f.read()[-2000:]))
            names = sorted(name for name, _ in started.values())
            for program in ("pulseaudio", "pacat", "parec", "tinyproxy", "jovira_host", "Xvfb", "xev", "ffmpeg"):
                self.assertIn(program, names)
            self.assertIn(int(ready[1]), started, "the relay")
            ended = {pid: name for pid, (name, state) in started.items() if state in "ZX"}
            self.assertEqual(ended, {}, "the rig's programs (pid: name) that ended while it ran: the rig ended them")

            os.kill(process.pid, signal.SIGKILL)
            process.wait()
            left = dict((pid, name) for pid, (name, _) in started.items())
            deadline = time.monotonic() + ENDED_WITHIN
            while left and time.monotonic() < deadline:
                for pid in list(left):
                    try:
                        if os.waitpid(pid, os.WNOHANG)[0] == pid:
                            del left[pid]
                    except ChildProcessError:
                        pass  # not yet handed to this process
                time.sleep(0.05)
            self.assertEqual(left, {}, "the rig's programs (pid: name) still ran %d s after its process was killed"
                             % ENDED_WITHIN)
        finally:
            if process.poll() is None:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                except (ProcessLookupError, ChildProcessError):
                    pass
            process.stdout.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--rig"]:
        rig(sys.argv[2])
    else:
        unittest.main()
