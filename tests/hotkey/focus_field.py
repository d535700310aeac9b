#!/usr/bin/python3
"""A GTK text field that counts its window's focus changes, for the hotkey tests.

Prints "ready" once the window has the focus. The line "count" on standard input is answered with
"count <focus-out events> <focus-in events>" since then, after a round trip to the X server and
handling every event that came meanwhile. Ends at the end of its input.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

counts = {"out": 0, "in": 0}
ready = False


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def on_focus_in(widget, event):
    global ready
    if not ready:
        ready = True
        say("ready")
    else:
        counts["in"] += 1
    return False


def on_focus_out(widget, event):
    if ready:
        counts["out"] += 1
    return False


def on_stdin(channel, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    if line.strip() == "count":
        Gdk.Display.get_default().sync()
        while Gtk.events_pending():
            Gtk.main_iteration_do(False)
        say(f"count {counts['out']} {counts['in']}")
    return True


window = Gtk.Window(title="Focus field")
window.set_default_size(400, 100)
entry = Gtk.Entry()
window.add(entry)
window.connect("focus-in-event", on_focus_in)
window.connect("focus-out-event", on_focus_out)
window.connect("destroy", Gtk.main_quit)
window.show_all()
window.present()
entry.grab_focus()
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_stdin)
Gtk.main()
