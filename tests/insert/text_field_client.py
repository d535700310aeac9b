#!/usr/bin/python3
# A GTK3 window with one multi-line text field, for the insertion tests: prints "ready <xid>" once
# the window is mapped, then "text <length> <json of the first and last 64 characters>" after
# every change of the field's text (json so line breaks and odd characters stay visible).
import json
import sys
import warnings

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401

warnings.simplefilter("ignore", DeprecationWarning)  # set_wmclass: the test needs a known class
win = Gtk.Window(title="field")
win.set_wmclass("textfield", "Textfield")
win.set_default_size(400, 200)
view = Gtk.TextView()
win.add(view)
buf = view.get_buffer()


def changed(_buf):
    text = buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True)
    head, tail = text[:64], text[-64:] if len(text) > 64 else ""
    print("text", len(text), json.dumps([head, tail]), flush=True)


announced = False


def mapped(_w, _e):
    global announced
    view.grab_focus()
    if not announced:
        announced = True
        print("ready", win.get_window().get_xid(), flush=True)
    return False


buf.connect("changed", changed)
win.connect("map-event", mapped)
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
