#!/usr/bin/env python3
"""Plays logind's part on a private bus for the power notification tests.

  fake_logind.py LOG      (DBUS_SYSTEM_BUS_ADDRESS names the bus)

Inhibit hands out the write end of a pipe, as logind hands out one of a FIFO,
and notes "inhibit WHAT MODE WHO" in LOG; "released" once every copy of that
end was closed. SIGUSR1 emits PrepareForSleep(true), SIGUSR2 (false); each is
noted as "emitted true|false". "ready" once the name is owned."""

import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.login1.Manager"


class Manager(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/login1")
        self.log = log

    def note(self, text):
        self.log.write(text + "\n")
        self.log.flush()

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        r, w = os.pipe()
        self.note("inhibit %s %s %s" % (what, mode, who))
        GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, r, GLib.IOCondition.HUP | GLib.IOCondition.ERR, self.released)
        lock = dbus.types.UnixFd(w)  # a copy of its own
        os.close(w)
        return lock

    def released(self, fd, condition):
        os.close(fd)
        self.note("released")
        return False

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):
        pass

    def emit(self, start):
        self.PrepareForSleep(start)
        self.note("emitted %s" % ("true" if start else "false"))
        return True


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    log = open(sys.argv[1], "a")
    manager = Manager(bus, log)
    name = dbus.service.BusName("org.freedesktop.login1", bus)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, manager.emit, True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, manager.emit, False)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    manager.note("ready")
    loop.run()
    del name


if __name__ == "__main__":
    main()
