#!/usr/bin/python3
# File manager stand-in on a session bus: owns org.freedesktop.FileManager1 and appends every
# ShowItems call (its URIs and the paths they decode to) as one JSON line to RECORD; writes "ready" to READY once the name
# is owned. Runs until killed.
#   filemanager1_standin.py RECORD READY   (the bus from DBUS_SESSION_BUS_ADDRESS)
import json
import sys
import urllib.parse

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.record = record

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        with open(self.record, "a", encoding="utf-8") as out:
            uris = [str(u) for u in uris]
            paths = [urllib.parse.unquote(urllib.parse.urlsplit(u).path) for u in uris]
            out.write(json.dumps({"uris": uris, "paths": paths}) + "\n")


def main():
    record, ready = sys.argv[1], sys.argv[2]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    FileManager(bus, record)
    with open(ready, "w", encoding="utf-8") as out:
        out.write("ready\n")
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
