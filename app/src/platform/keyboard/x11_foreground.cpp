// This file holds the X11 answer to "which window is in front": _NET_ACTIVE_WINDOW, else the input
// focus climbed to its top-level client, and the tracker that follows its changes.
#include "platform/keyboard/x11_foreground.h"

#include <X11/Xatom.h>

namespace ov::platform::keyboard {
namespace {

// _NET_ACTIVE_WINDOW of the root, or none when the window manager does not keep it.
bool read_net_active(Display* dpy, Atom prop, std::int64_t& out) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) != Success) {
        return false;
    }
    bool ok = type == XA_WINDOW && format == 32 && count == 1 && data;
    // Format 32 data arrives as unsigned long, even where that is 64 bits wide. On failure `out`
    // keeps its old value, so callers must check the result first.
    if (ok) out = static_cast<std::int64_t>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return ok;
}

bool has_wm_state(Display* dpy, Window w, Atom wm_state) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A length of 0 fetches no data; the returned type alone shows whether the property exists.
    int rc = XGetWindowProperty(dpy, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    return rc == Success && type != None;
}

}  // namespace

std::int64_t x11_focus_toplevel(Display* dpy) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    // PointerRoot means that focus follows the pointer, so no particular window holds it.
    if (focus == None || focus == PointerRoot) return 0;
    const Window root = DefaultRootWindow(dpy);
    const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    Window w = focus;
    for (int depth = 0; depth < 64 && w != root; ++depth) {
        // Checked before each step up: under a reparenting window manager the client sits inside a
        // frame, and climbing on would return the frame instead.
        if (has_wm_state(dpy, w, wm_state)) return static_cast<std::int64_t>(w);
        Window r = None, parent = None;
        Window* children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, w, &r, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        // No window on the way carried WM_STATE, so the root's child stands in for the client.
        if (parent == root || parent == None) return static_cast<std::int64_t>(w);
        w = parent;
    }
    return 0;
}

std::int64_t x11_foreground_window(Display* dpy) {
    std::int64_t active = 0;
    // A window manager may keep the property but set it to 0; the focus is then asked as well.
    if (read_net_active(dpy, XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), active) && active != 0) return active;
    return x11_focus_toplevel(dpy);
}

void ForegroundTracker::start(Display* dpy, long root_mask) {
    dpy_ = dpy;
    net_active_ = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    // Selected before the first read, so a change in between still sends an event. XSelectInput
    // replaces this client's whole mask on the root, hence root_mask.
    XSelectInput(dpy, DefaultRootWindow(dpy), root_mask | PropertyChangeMask);
    refresh();
}

// A failed read leaves the old active_ in place; has_net_active_ keeps current() from using it.
void ForegroundTracker::refresh() { has_net_active_ = read_net_active(dpy_, net_active_, active_); }

bool ForegroundTracker::on_event(const XEvent& ev) {
    if (ev.type != PropertyNotify || ev.xproperty.atom != net_active_ || ev.xproperty.window != DefaultRootWindow(dpy_))
        return false;
    // The event says only that the property changed, not its value, so it is read again. True does
    // not mean that a different window is in front.
    refresh();
    return true;
}

std::int64_t ForegroundTracker::current() {
    if (has_net_active_ && active_ != 0) return active_;
    return x11_focus_toplevel(dpy_);
}

}  // namespace ov::platform::keyboard
