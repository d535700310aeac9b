// The session guard on X11: the MIT screen saver's state, followed through its notifications on
// a connection of its own; the lock and screen-saver services of D-Bus (bus_lock_watch.h); and,
// as the last resort, a probe grab of the keyboard that is released at once, and the keymap.

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/session/bus_lock_watch.h"
#include "platform/session/session_guard.h"

namespace ov::platform::session {
namespace {

using Clock = std::chrono::steady_clock;

// A key that wakes the screen does nothing else: a hotkey reported this soon after the session
// was unlocked or the screen woke counts as pressed while it was locked or blank.
constexpr auto kWakeGrace = std::chrono::milliseconds(1500);

class X11SessionGuard final : public SessionGuard {
public:
    X11SessionGuard(Display* dpy, Display* watcher) : dpy_(dpy), watch_(watcher) {
        int error_base = 0;
        if (watch_ && XScreenSaverQueryExtension(watch_, &event_base_, &error_base) && pipe(wake_) == 0) {
            // Notifications first, then the state: no change falls in between.
            XScreenSaverSelectInput(watch_, DefaultRootWindow(watch_), ScreenSaverNotifyMask);
            if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
                if (XScreenSaverQueryInfo(watch_, DefaultRootWindow(watch_), info))
                    saver_on_.store(info->state == ScreenSaverOn);
                XFree(info);
            }
            XFlush(watch_);
            watcher_ = std::thread([this] { watch_saver(); });
        }
        bus_ = std::make_unique<BusLockWatch>([this] { note_change(); });
        {
            std::lock_guard lk(change_mutex_);
            bus_view_ = bus_.get();
        }
        note_change();
    }
    ~X11SessionGuard() override {
        {
            std::lock_guard lk(change_mutex_);
            bus_view_ = nullptr;
        }
        bus_.reset();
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
        if (blocked_.load()) return true;
        const auto off = last_off_.load();
        return off != 0 && Clock::now().time_since_epoch().count() - off < Clock::duration(kWakeGrace).count();
    }

    bool lock_signals_on_bus() override { return bus_->any_present(); }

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
    // After any source changed (the saver's watcher or the bus watch, each on its own thread).
    void note_change() {
        std::lock_guard lk(change_mutex_);
        const bool now = saver_on_.load() || (bus_view_ && bus_view_->any_active());
        const bool before = blocked_.exchange(now);
        if (before && !now) last_off_.store(Clock::now().time_since_epoch().count());
    }

    void watch_saver() {
        pollfd fds[2] = {{ConnectionNumber(watch_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            while (XPending(watch_)) {
                XEvent ev;
                XNextEvent(watch_, &ev);
                if (ev.type == event_base_ + ScreenSaverNotify) {
                    const auto* n = reinterpret_cast<const XScreenSaverNotifyEvent*>(&ev);
                    if (n->state == ScreenSaverOn) saver_on_.store(true);
                    else if (n->state == ScreenSaverOff) saver_on_.store(false);
                    note_change();
                }
            }
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;
        }
    }

    Display* dpy_;
    Display* watch_;
    int event_base_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> saver_on_{false};
    std::atomic<bool> blocked_{false};
    std::atomic<Clock::rep> last_off_{0};
    std::mutex change_mutex_;
    std::unique_ptr<BusLockWatch> bus_;
    BusLockWatch* bus_view_ = nullptr;  // under change_mutex_: the watch once it is complete
    std::thread watcher_;
};

}  // namespace

std::unique_ptr<SessionGuard> open_session_guard() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    return std::make_unique<X11SessionGuard>(dpy, XOpenDisplay(nullptr));
}

}  // namespace ov::platform::session
