// The session guard on X11: the MIT screen saver's state (kept current by a watcher on a second
// connection, so a key that wakes the screen is known as such), a probe grab of the keyboard that
// is released at once, and the keymap.

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/session/session_guard.h"

namespace ov::platform::session {
namespace {

using Clock = std::chrono::steady_clock;

// A key that wakes the screen from the saver does nothing else: a hotkey reported this soon after
// the saver went off counts as pressed while it was on.
constexpr auto kWakeGrace = std::chrono::milliseconds(1500);

class X11SessionGuard final : public SessionGuard {
public:
    X11SessionGuard(Display* dpy, Display* watcher) : dpy_(dpy), watch_(watcher) {
        int error_base = 0;
        has_saver_ = XScreenSaverQueryExtension(dpy_, &event_base_, &error_base);
        if (has_saver_ && watch_ && pipe(wake_) == 0) {
            XScreenSaverSelectInput(watch_, DefaultRootWindow(watch_), ScreenSaverNotifyMask);
            XFlush(watch_);
            watcher_ = std::thread([this] { watch_saver(); });
        }
    }
    ~X11SessionGuard() override {
        if (watcher_.joinable()) {
            (void)!write(wake_[1], "x", 1);
            watcher_.join();
        }
        if (wake_[0] >= 0) close(wake_[0]);
        if (wake_[1] >= 0) close(wake_[1]);
        if (watch_) XCloseDisplay(watch_);
        XCloseDisplay(dpy_);
    }

    bool screen_locked() override {
        if (!has_saver_) return false;
        const auto off = last_off_.load();
        if (off != 0 && Clock::now().time_since_epoch().count() - off < Clock::duration(kWakeGrace).count())
            return true;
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
    void watch_saver() {
        pollfd fds[2] = {{ConnectionNumber(watch_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            while (XPending(watch_)) {
                XEvent ev;
                XNextEvent(watch_, &ev);
                if (ev.type == event_base_ + ScreenSaverNotify) {
                    const auto* n = reinterpret_cast<const XScreenSaverNotifyEvent*>(&ev);
                    if (n->state == ScreenSaverOff) last_off_.store(Clock::now().time_since_epoch().count());
                }
            }
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;
        }
    }

    Display* dpy_;
    Display* watch_;
    bool has_saver_ = false;
    int event_base_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<Clock::rep> last_off_{0};
    std::thread watcher_;
};

}  // namespace

std::unique_ptr<SessionGuard> open_session_guard() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    return std::make_unique<X11SessionGuard>(dpy, XOpenDisplay(nullptr));
}

}  // namespace ov::platform::session
