#!/usr/bin/python3
"""Drives a running program through the accessibility tree (AT-SPI), as a screen reader or a
person with a keyboard would: finds widgets and page elements by their role, name or text, waits
for them, presses them and reads their values. Needs the session's accessibility bus
(scripts/desktop-session.sh with OV_DESKTOP_A11Y=1).

Serves one JSON request per line on standard input and answers one JSON line each on standard
output, so a test in any language can keep one driver for its whole run:

  {"op": "find", "match": {...}, "timeout_ms": 5000}   wait until an element matches; its info
  {"op": "gone", "match": {...}, "timeout_ms": 5000}   wait until none matches
  {"op": "press", "match": {...}, "timeout_ms": 5000}  wait, then run the element's first action
  {"op": "focus", "match": {...}, "timeout_ms": 5000}  wait, then give it the keyboard focus
  {"op": "select", "match": {...}, "option": "Germany", "timeout_ms": 5000}
                                                       choose an option of a GTK list or combo box
                                                       (a web page's <select> changes its value
                                                       unseen by the page's script: choose there
                                                       by keyboard, as tests/shell does)
  {"op": "selected", "match": {...}}                   the option a list or combo box stands on:
                                                       {"ok": true, "selected": name or null}
  {"op": "dump", "pid": 123}                           the tree of the program as indented text
  {"op": "apps"}                                       the programs on the bus: [{"name", "pid"}]

A match is an object of optional keys, all of which must hold:
  "pid": the program's process id (its tree includes the web pages its windows show),
  "app": the program's accessible name (its executable's name for GTK programs),
  "window": the name of the top-level window (frame, dialog) the element is in,
  "role": the role name as AT-SPI gives it ("push button", "check box", "combo box", ...),
  "name": the exact accessible name, "text": the exact text content (Text interface, trimmed),
  "contains": a piece of the name or the text, "states": states it must have ("enabled", ...),
  "showing": false to also match elements that are not on screen (default true); press, focus
    and select scroll such an element into view first,
  "index": which of the matches, in document order (default 0).
An answer is {"ok": true, ...info} or {"ok": false, "error": text, "tree": dump of the program}.
Element info: role, name, text, value (Value interface, or null), states, extents [x, y, w, h]
(screen coordinates), actions.

Run as a program with "dump [PID]" it prints the tree once, for exploring a page by hand.
"""

import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

POLL_S = 0.05
MAX_DEPTH = 60


def pump():
    """Lets libatspi take in the events that keep its cache current."""
    ctx = GLib.MainContext.default()
    while ctx.pending():
        ctx.iteration(False)


def apps():
    desk = Atspi.get_desktop(0)
    out = []
    for i in range(desk.get_child_count()):
        try:
            a = desk.get_child_at_index(i)
            if a is not None:
                out.append(a)
        except GLib.Error:
            pass
    return out


def safe(fn, default=None):
    try:
        return fn()
    except (GLib.Error, RuntimeError, TypeError):
        return default


def states_of(acc):
    ss = safe(acc.get_state_set)
    if ss is None:
        return []
    return sorted(Atspi.StateType(s).value_nick for s in ss.get_states())


def text_of(acc):
    t = safe(acc.get_text_iface)
    if t is None:
        return None
    n = safe(lambda: Atspi.Text.get_character_count(t), 0)
    s = safe(lambda: Atspi.Text.get_text(t, 0, n), "") or ""
    return s.replace("\ufffc", "").strip()


def value_of(acc):
    v = safe(acc.get_value_iface)
    if v is None:
        return None
    return safe(lambda: Atspi.Value.get_current_value(v))


def actions_of(acc):
    a = safe(acc.get_action_iface)
    if a is None:
        return []
    n = safe(lambda: Atspi.Action.get_n_actions(a), 0)
    return [safe(lambda i=i: Atspi.Action.get_action_name(a, i), "") for i in range(n)]


def extents_of(acc):
    c = safe(acc.get_component_iface)
    if c is None:
        return None
    r = safe(lambda: Atspi.Component.get_extents(c, Atspi.CoordType.SCREEN))
    return None if r is None else [r.x, r.y, r.width, r.height]


def info(acc):
    return {
        "role": safe(acc.get_role_name, ""),
        "name": safe(acc.get_name, "") or "",
        "text": text_of(acc),
        "value": value_of(acc),
        "states": states_of(acc),
        "extents": extents_of(acc),
        "actions": actions_of(acc),
    }


def walk(acc, depth=0, window=None, prune=None):
    """Yields (element, window name) in document order; below an element for which `prune` is
    true only that element."""
    if depth > MAX_DEPTH:
        return
    role = safe(acc.get_role_name, "")
    if depth == 1 or role in ("frame", "dialog", "window"):
        window = safe(acc.get_name, "") or window
    yield acc, window
    if prune is not None and prune(acc):
        return
    n = safe(acc.get_child_count, 0) or 0
    for i in range(n):
        child = safe(lambda i=i: acc.get_child_at_index(i))
        if child is not None:
            yield from walk(child, depth + 1, window, prune)


def roots(match):
    for a in apps():
        if "pid" in match and safe(a.get_process_id) != match["pid"]:
            continue
        if "app" in match and safe(a.get_name) != match["app"]:
            continue
        yield a


def matches(acc, window, match):
    if "window" in match and window != match["window"]:
        return False
    if "role" in match and safe(acc.get_role_name, "") != match["role"]:
        return False
    name = safe(acc.get_name, "") or ""
    if "name" in match and name != match["name"]:
        return False
    need_text = "text" in match or ("contains" in match and match["contains"] not in name)
    if need_text:
        text = text_of(acc) or ""
        if "text" in match and text != match["text"]:
            return False
        if "contains" in match and match["contains"] not in name and match["contains"] not in text:
            return False
    states = None
    if match.get("showing", True) or "states" in match:
        states = states_of(acc)
    if match.get("showing", True) and "showing" not in states:
        return False
    for s in match.get("states", []):
        if s.startswith("!"):
            if s[1:] in states:
                return False
        elif s not in states:
            return False
    return True


def closed_list(acc):
    """A list box's options while it is closed (pages may hold hundreds of them)."""
    return safe(acc.get_role_name, "") == "menu" and "showing" not in states_of(acc)


def find_all(match):
    found = []
    # The options of closed lists are searched only when asked for.
    prune = None if match.get("role") in ("menu", "menu item") else closed_list
    for root in roots(match):
        safe(root.clear_cache)
        for acc, window in walk(root, prune=prune):
            if acc is not root and matches(acc, window, match):
                found.append(acc)
    return found


def find_one(match):
    found = find_all(match)
    i = match.get("index", 0)
    return found[i] if len(found) > i else None


def wait_for(match, timeout_s, want_present=True):
    until = time.monotonic() + timeout_s
    while True:
        pump()
        acc = find_one(match)
        if (acc is not None) == want_present:
            return acc, True
        if time.monotonic() >= until:
            return acc, False
        time.sleep(POLL_S)


def dump(match):
    lines = []
    for root in roots(match):
        safe(root.clear_cache)
        base = None
        for acc, _ in walk(root, prune=closed_list):  # a closed list: a count instead of every option
            depth = 0
            p = acc
            while p is not None and p is not root and depth < MAX_DEPTH:
                p = safe(p.get_parent)
                depth += 1
            if base is None:
                base = depth
            role = safe(acc.get_role_name, "")
            name = safe(acc.get_name, "") or ""
            text = text_of(acc)
            extra = ""
            if text and text != name:
                extra += " text=" + json.dumps(text[:80])
            v = value_of(acc)
            if v is not None:
                extra += " value=%g" % v
            st = states_of(acc)
            flags = [s for s in ("focused", "checked", "pressed", "selected", "expanded") if s in st]
            if "enabled" not in st and role not in ("application",):
                flags.append("disabled")
            if "showing" not in st:
                flags.append("hidden")
            if flags:
                extra += " (" + ",".join(flags) + ")"
            if closed_list(acc):
                extra += " %d options" % (safe(acc.get_child_count, 0) or 0)
            lines.append("  " * (depth - base) + "[%s] %s%s" % (role, json.dumps(name), extra))
    return "\n".join(lines)


def do_action(acc, preferred=("press", "click", "activate", "jump", "toggle")):
    a = acc.get_action_iface()
    if a is None:
        return "the element has no action"
    names = [Atspi.Action.get_action_name(a, i) for i in range(Atspi.Action.get_n_actions(a))]
    if not names:
        return "the element has no action"
    index = 0
    for p in preferred:
        if p in names:
            index = names.index(p)
            break
    if not Atspi.Action.do_action(a, index):
        return "the action %s failed" % names[index]
    return None


def select_option(acc, option):
    """Chooses the option named `option` of a list box or combo box."""
    for i, (child, _) in enumerate(walk(acc)):
        if child is acc:
            continue
        if (safe(child.get_name, "") or "") == option or (text_of(child) or "") == option:
            parent = safe(child.get_parent)
            sel = safe(parent.get_selection_iface) if parent is not None else None
            if sel is not None:
                index = safe(child.get_index_in_parent)
                if index is not None and Atspi.Selection.select_child(sel, index):
                    return None
            err = do_action(child, ("press", "click", "select", "activate"))
            return err
    return "no option named %s" % json.dumps(option)


def selected_option(acc):
    """The name of the option a list box or combo box stands on, or None."""
    for holder in [acc] + [safe(lambda i=i: acc.get_child_at_index(i)) for i in range(safe(acc.get_child_count, 0) or 0)]:
        sel = safe(holder.get_selection_iface) if holder is not None else None
        if sel is not None and (safe(lambda: Atspi.Selection.get_n_selected_children(sel), 0) or 0) > 0:
            child = safe(lambda: Atspi.Selection.get_selected_child(sel, 0))
            if child is not None:
                return safe(child.get_name, "") or text_of(child)
    return None


def handle(req):
    op = req.get("op")
    match = req.get("match", {})
    timeout_s = req.get("timeout_ms", 5000) / 1000.0
    if op == "apps":
        return {"ok": True, "apps": [{"name": safe(a.get_name, ""), "pid": safe(a.get_process_id)} for a in apps()]}
    if op == "dump":
        return {"ok": True, "tree": dump({"pid": req["pid"]} if "pid" in req else {})}
    if op == "selected":
        acc, ok = wait_for(match, timeout_s)
        if not ok:
            return {"ok": False, "error": "nothing matches %s" % json.dumps(match), "tree": dump(match)}
        return {"ok": True, "selected": selected_option(acc)}
    if op in ("find", "press", "focus", "select"):
        acc, ok = wait_for(match, timeout_s)
        if not ok:
            return {"ok": False, "error": "nothing matches %s" % json.dumps(match), "tree": dump(match)}
        err = None
        try:
            if op != "find" and "showing" not in states_of(acc):
                # Scrolled out of sight: brought into view first, as a user scrolls to it.
                c = acc.get_component_iface()
                if c is not None:
                    Atspi.Component.scroll_to(c, Atspi.ScrollType.ANYWHERE)
            if op == "press":
                err = do_action(acc)
            elif op == "focus":
                c = acc.get_component_iface()
                err = None if c is not None and Atspi.Component.grab_focus(c) else "the element took no focus"
            elif op == "select":
                err = select_option(acc, req["option"])
        except GLib.Error as e:
            err = e.message
        if err:
            return {"ok": False, "error": err, "tree": dump(match)}
        return dict(ok=True, **info(acc))
    if op == "gone":
        acc, ok = wait_for(match, timeout_s, want_present=False)
        if not ok:
            return {"ok": False, "error": "still there: %s" % json.dumps(match), "tree": dump(match)}
        return {"ok": True}
    return {"ok": False, "error": "unknown op %s" % json.dumps(op)}


def main():
    Atspi.set_timeout(2000, 15000)
    if len(sys.argv) > 1 and sys.argv[1] == "dump":
        print(dump({"pid": int(sys.argv[2])} if len(sys.argv) > 2 else {}))
        return 0
    print(json.dumps({"ok": True, "ready": True}), flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            answer = handle(json.loads(line))
        except Exception as e:  # an answer for every request, whatever went wrong
            answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        print(json.dumps(answer), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
