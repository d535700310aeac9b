#!/usr/bin/python3
"""logind's session record for the hotkey tests, on a bus of the test's own.

Usage: logind_standin.py BUS_ADDRESS SESSION_ID
Owns org.freedesktop.login1 on the bus at BUS_ADDRESS; its manager answers GetSession(SESSION_ID)
and GetSessionByPID (any process) with the one session, whose LockedHint property starts false.
Lines on standard input: "lock" and "unlock" set LockedHint and emit PropertiesChanged; each is
acknowledged with "locked <0|1>" once the signal is out. Prints "ready" once the name is owned;
ends at the end of its input.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

address, session_id = sys.argv[1], sys.argv[2]
session_path = "/org/freedesktop/login1/session/" + session_id
xml = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.login1.Session">
    <property name="LockedHint" type="b" access="read"/>
  </interface>
</node>"""
nodes = Gio.DBusNodeInfo.new_for_xml(xml)
locked = False
loop = GLib.MainLoop()
conn = Gio.DBusConnection.new_for_address_sync(
    address,
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def on_manager_call(connection, sender, obj, interface, method, params, invocation):
    if method == "GetSession" and params.unpack()[0] != session_id:
        invocation.return_dbus_error("org.freedesktop.login1.NoSuchSession", "no such session")
        return
    invocation.return_value(GLib.Variant("(o)", (session_path,)))


def on_session_call(connection, sender, obj, interface, method, params, invocation):
    invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_get_property(connection, sender, obj, interface, name):
    return GLib.Variant("b", locked)


def set_locked(value):
    global locked
    if value != locked:
        locked = value
        conn.emit_signal(None, session_path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                         GLib.Variant("(sa{sv}as)",
                                      ("org.freedesktop.login1.Session", {"LockedHint": GLib.Variant("b", locked)}, [])))
        conn.flush_sync(None)
    say(f"locked {int(locked)}")


def on_stdin(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    cmd = line.strip()
    if cmd == "lock":
        set_locked(True)
    elif cmd == "unlock":
        set_locked(False)
    return True


conn.register_object("/org/freedesktop/login1", nodes.interfaces[0], on_manager_call, None, None)
conn.register_object(session_path, nodes.interfaces[1], on_session_call, on_get_property, None)
Gio.bus_own_name_on_connection(conn, "org.freedesktop.login1", Gio.BusNameOwnerFlags.NONE,
                               lambda c, n: say("ready"), lambda c, n: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_stdin)
loop.run()
