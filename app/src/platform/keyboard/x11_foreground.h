#pragma once
// The window in front on X11: the window manager's _NET_ACTIVE_WINDOW, else the input focus
// climbed up to its client (top-level) window. Text insertion uses the same answer for its
// target, so the two can be compared.

#include <X11/Xlib.h>

#include <cstdint>

namespace ov::platform::keyboard {

// The client window that has the focus; 0 for none.
std::int64_t x11_foreground_window(Display* dpy);

// The focus window climbed to the nearest ancestor (or itself) that carries WM_STATE, else to
// the child of the root window that holds it; 0 for none.
std::int64_t x11_focus_toplevel(Display* dpy);

// The same answer kept current from PropertyNotify on the root window, so asking costs no round
// trip while a window manager keeps _NET_ACTIVE_WINDOW.
class ForegroundTracker {
public:
    // Selects PropertyChangeMask on the root window (keeping `root_mask` bits the caller needs).
    void start(Display* dpy, long root_mask);
    // Feed every event; returns true when it was the active-window property.
    bool on_event(const XEvent& ev);
    std::int64_t current();

private:
    void refresh();
    Display* dpy_ = nullptr;
    Atom net_active_ = 0;
    bool has_net_active_ = false;
    std::int64_t active_ = 0;
};

}  // namespace ov::platform::keyboard
