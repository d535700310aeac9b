// The session guard on X11: the MIT screen saver's state, a probe grab of the keyboard that is
// released at once, and the keymap.

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/session/session_guard.h"

namespace ov::platform::session {
namespace {

class X11SessionGuard final : public SessionGuard {
public:
    explicit X11SessionGuard(Display* dpy) : dpy_(dpy) {
        int event_base = 0, error_base = 0;
        has_saver_ = XScreenSaverQueryExtension(dpy_, &event_base, &error_base);
    }
    ~X11SessionGuard() override { XCloseDisplay(dpy_); }

    bool screen_locked() override {
        if (!has_saver_) return false;
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (!info) return false;
        bool on = false;
        if (XScreenSaverQueryInfo(dpy_, DefaultRootWindow(dpy_), info)) on = info->state == ScreenSaverOn;
        XFree(info);
        return on;
    }

    GrabState keyboard_grab() override {
        // Grabbing and letting go at once: keys typed in between would come to us and be lost,
        // which the round trip keeps to well under a millisecond.
        const int rc = XGrabKeyboard(dpy_, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (rc == GrabSuccess) {
            XUngrabKeyboard(dpy_, CurrentTime);
            XSync(dpy_, False);
            return GrabState::free;
        }
        XSync(dpy_, False);
        return rc == AlreadyGrabbed || rc == GrabFrozen ? GrabState::held_elsewhere : GrabState::unknown;
    }

    bool any_key_down() override {
        char keys[32] = {};
        XQueryKeymap(dpy_, keys);
        for (char k : keys)
            if (k) return true;
        return false;
    }

private:
    Display* dpy_;
    bool has_saver_ = false;
};

}  // namespace

std::unique_ptr<SessionGuard> open_session_guard() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    return std::make_unique<X11SessionGuard>(dpy);
}

}  // namespace ov::platform::session
