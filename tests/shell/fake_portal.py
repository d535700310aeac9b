#!/usr/bin/env python3
"""A stand-in for the desktop portal's Settings interface on the session bus, answering the
appearance color-scheme (0 none, 1 dark, 2 light). Usage: fake_portal.py INITIAL
Prints "ready" once it owns its name; each line read from stdin is a new value, announced with
SettingChanged."""
import sys
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node><interface name="org.freedesktop.portal.Settings">
<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
<signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>"""
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"
state = {"value": int(sys.argv[1]), "conn": None}
loop = GLib.MainLoop()


def on_call(conn, sender, path, iface, method, params, invocation):
    ns, key = params.unpack()
    if method == "Read" and ns == "org.freedesktop.appearance" and key == "color-scheme":
        # Read answers the value wrapped in one more variant.
        inner = GLib.Variant("v", GLib.Variant("u", state["value"]))
        invocation.return_value(GLib.Variant("(v)", (inner,)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")


def on_bus(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object(PATH, node.interfaces[0], on_call, None, None)
    state["conn"] = conn


def on_name(conn, name):
    print("ready", flush=True)


def announce(value):
    state["value"] = value
    state["conn"].emit_signal(None, PATH, IFACE, "SettingChanged",
                              GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                     GLib.Variant("u", value))))
    return False


def read_stdin():
    for line in sys.stdin:
        line = line.strip()
        if line:
            GLib.idle_add(announce, int(line))
    GLib.idle_add(loop.quit)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *a: loop.quit())
threading.Thread(target=read_stdin, daemon=True).start()
loop.run()
