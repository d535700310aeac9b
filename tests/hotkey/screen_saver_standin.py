#!/usr/bin/python3
"""A screen-saver service for the hotkey tests, on the session bus.

Usage: screen_saver_standin.py NAME OBJECT_PATH [--inhibit-only]
Owns NAME and answers GetActive at OBJECT_PATH on the interface of the same name as NAME (the
freedesktop and GNOME services look alike). With --inhibit-only it answers no GetActive, as the
services that own the name only to take inhibitions. Lines on standard input: "active" and "inactive" set
the state and emit ActiveChanged when it changes; each is acknowledged with "state <0|1>" once
the signal is out. Prints "ready" once the name is owned; ends at the end of its input.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

name, path = sys.argv[1], sys.argv[2]
inhibit_only = "--inhibit-only" in sys.argv[3:]
iface = name
xml = f"""
<node>
  <interface name="{iface}">
    <method name="GetActive"><arg type="b" direction="out"/></method>
    <method name="SetActive"><arg type="b" direction="in"/><arg type="b" direction="out"/></method>
    <signal name="ActiveChanged"><arg type="b"/></signal>
  </interface>
</node>"""
active = False
conn = None
loop = GLib.MainLoop()


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def on_call(connection, sender, obj, interface, method, params, invocation):
    if inhibit_only:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
    elif method == "GetActive":
        invocation.return_value(GLib.Variant("(b)", (active,)))
    else:
        invocation.return_value(GLib.Variant("(b)", (False,)))


def set_active(value):
    global active
    if value != active:
        active = value
        conn.emit_signal(None, path, iface, "ActiveChanged", GLib.Variant("(b)", (active,)))
        conn.flush_sync(None)
    say(f"state {int(active)}")


def on_stdin(channel, condition):
    if condition & (GLib.IO_HUP | GLib.IO_ERR):
        loop.quit()
        return False
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    cmd = line.strip()
    if cmd == "active":
        set_active(True)
    elif cmd == "inactive":
        set_active(False)
    return True


def on_bus(connection, _name):
    global conn
    conn = connection
    info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
    connection.register_object(path, info, on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda c, n: say("ready"), lambda c, n: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_stdin)
loop.run()
