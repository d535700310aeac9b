// The X11 keyboard hook. Every key of every physical keyboard arrives as an XInput2 raw event on
// the root window (also while some client holds a grab); the handler decides on it. Keys that
// may have to be swallowed are grabbed passively in synchronous keyboard mode: the keyboard then
// freezes at their KeyPress until we answer: swallowed (the grab then stays, in synchronous mode,
// and takes the key's repeats and release) or replayed (handed on to the focused window as if
// there was no grab). The raw event of a key always reaches us before the grab's KeyPress, so the
// verdict is ready when the KeyPress comes. Events whose source is an XTEST device were
// synthesized (by us or anyone) and are reported as injected.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/keyboard/keyboard_hook.h"
#include "platform/keyboard/x11_foreground.h"
#include "platform/keyboard/x11_keymap.h"

namespace ov::platform::keyboard {
namespace {

constexpr auto kTimerPeriod = std::chrono::seconds(30);
constexpr int kGrabRetryMs = 100;

// Grab requests that failed, by request serial, collected by the error handler.
std::mutex g_error_mutex;
std::set<unsigned long>* g_failed_serials = nullptr;

int on_x_error(Display*, XErrorEvent* e) {
    // Everything else (a window gone while we looked at it) is harmless and ignored.
    std::lock_guard lk(g_error_mutex);
    if (g_failed_serials && (e->request_code == X_GrabKey || e->request_code == X_GrabKeyboard))
        g_failed_serials->insert(e->serial);
    return 0;
}

LogFn* g_io_log = nullptr;
int on_x_io_error(Display*) {
    if (g_io_log && *g_io_log) (*g_io_log)("lost the connection to the X display");
    _exit(0);
}

struct XGrab {
    unsigned keycode;
    unsigned modifiers;
    auto operator<=>(const XGrab&) const = default;
};

class X11KeyboardHook final : public KeyboardHook {
public:
    X11KeyboardHook(Display* dpy, int xi_opcode, LogFn log) : dpy_(dpy), xi_opcode_(xi_opcode), log_(std::move(log)) {
        root_ = DefaultRootWindow(dpy_);
        verdict_.fill(false);
        fresh_.fill(false);
    }

    ~X11KeyboardHook() override {
        {
            std::lock_guard lk(g_error_mutex);
            if (g_failed_serials == &failed_serials_) g_failed_serials = nullptr;
        }
        if (wake_pipe_[0] >= 0) close(wake_pipe_[0]);
        if (wake_pipe_[1] >= 0) close(wake_pipe_[1]);
        XCloseDisplay(dpy_);
    }

    bool init(std::string& error) {
        if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
            error = std::string("cannot create a pipe: ") + std::strerror(errno);
            return false;
        }
        {
            std::lock_guard lk(g_error_mutex);
            g_failed_serials = &failed_serials_;
        }
        XSetErrorHandler(on_x_error);
        g_io_log = &log_;
        XSetIOErrorHandler(on_x_io_error);

        keymap_.load(dpy_);
        load_modifier_masks();
        load_devices();

        unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask_bits, XI_RawKeyPress);
        XISetMask(mask_bits, XI_RawKeyRelease);
        XISetMask(mask_bits, XI_HierarchyChanged);
        XIEventMask mask{XIAllDevices, static_cast<int>(sizeof(mask_bits)), mask_bits};
        if (XISelectEvents(dpy_, root_, &mask, 1) != Success) {
            error = "cannot select XInput2 raw key events";
            return false;
        }
        foreground_.start(dpy_, 0);
        XSync(dpy_, False);
        return true;
    }

    void run(HookHandler& handler) override {
        using clock = std::chrono::steady_clock;
        auto next_tick = clock::now() + kTimerPeriod;
        pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        for (;;) {
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                handle_event(ev, handler);
            }
            XFlush(dpy_);
            auto now = clock::now();
            int timeout =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now).count());
            timeout = std::max(timeout, 0);
            if (want_keyboard_grab_ && !keyboard_grabbed_) timeout = std::min(timeout, kGrabRetryMs);
            fds[0].revents = fds[1].revents = 0;
            int n = poll(fds, 2, timeout);
            if (n < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) {
                char buf[64];
                while (read(wake_pipe_[0], buf, sizeof buf) > 0) {
                }
                handler.on_wake();
            }
            if (clock::now() >= next_tick) {
                next_tick = clock::now() + kTimerPeriod;
                handler.on_timer();
            }
            if (want_keyboard_grab_ && !keyboard_grabbed_) grab_keyboard();
            XFlush(dpy_);
        }
    }

    void wake() override {
        const char c = 1;
        [[maybe_unused]] auto r = write(wake_pipe_[1], &c, 1);
    }

    void set_grabs(const GrabSet& grabs) override {
        grabs_serial_ = NextRequest(dpy_);
        desired_ = grabs;
        apply_key_grabs();
        want_keyboard_grab_ = grabs.whole_keyboard;
        if (want_keyboard_grab_ && !keyboard_grabbed_) grab_keyboard();
        if (!want_keyboard_grab_ && keyboard_grabbed_) {
            XUngrabKeyboard(dpy_, CurrentTime);
            XSync(dpy_, False);  // released for certain before the caller reports it
            keyboard_grabbed_ = false;
        }
        // Events carry the serial of the last request processed before them: make sure there is
        // a request that marks where these grabs begin.
        if (NextRequest(dpy_) == grabs_serial_) XNoOp(dpy_);
        XFlush(dpy_);
    }

    void send_dummy_key() override {
        const unsigned kc = keymap_.dummy_keycode();
        if (kc == 0) return;
        XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
        XFlush(dpy_);
    }

    std::int64_t foreground_window() override { return foreground_.current(); }

    bool is_key_down(std::uint32_t vk) override {
        char keys[32];
        XQueryKeymap(dpy_, keys);
        for (unsigned kc : keymap_.keycodes_of(vk))
            if (keys[kc / 8] & (1 << (kc % 8))) return true;
        return false;
    }

private:
    void handle_event(XEvent& ev, HookHandler& handler) {
        if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_) {
            if (!XGetEventData(dpy_, &ev.xcookie)) return;
            const int type = ev.xcookie.evtype;
            if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
                // Each key arrives once from its physical (slave) device and once more from the
                // master it is attached to; only the first counts.
                if (raw->deviceid == raw->sourceid) {
                    const unsigned kc = static_cast<unsigned>(raw->detail);
                    KeyEvent key;
                    key.vk = keymap_.vk_of(kc);
                    if (key.vk == 0) key.vk = 0xFF;  // a key without a virtual-key code
                    key.down = type == XI_RawKeyPress;
                    key.injected = xtest_devices_.count(raw->sourceid) != 0;
                    // An event's serial is the last request the server had processed when it
                    // made the event.
                    key.before_grabs = raw->serial < grabs_serial_;
                    const bool swallow = handler.on_key(key);
                    if (key.down && kc < 256) {
                        verdict_[kc] = swallow;
                        fresh_[kc] = true;
                    }
                    // The server ends a key grab when its key goes up. The raw release comes at
                    // once, while the grab's events may still wait in the frozen keyboard's queue
                    // (repeats of the key among them): the grab ends with the queued release of
                    // the same time (see answer_grabbed_key).
                    if (!key.down && kc < 256) raw_release_time_[kc] = raw->time;
                }
            } else if (type == XI_HierarchyChanged) {
                load_devices();
            }
            XFreeEventData(dpy_, &ev.xcookie);
            return;
        }
        switch (ev.type) {
            case KeyPress:
            case KeyRelease: answer_grabbed_key(ev.xkey.keycode, ev.type == KeyPress, ev.xkey.time); break;
            case MappingNotify:
                // Also sent whenever keys come from another device than the last ones (our own
                // XTest input after typing, for one), usually with the same keymap: grabs change
                // only where the keycodes or modifiers did.
                if (ev.xmapping.request != MappingPointer) {
                    XRefreshKeyboardMapping(&ev.xmapping);
                    keymap_.load(dpy_);
                    load_modifier_masks();
                    apply_key_grabs();
                }
                break;
            case PropertyNotify: foreground_.on_event(ev); break;
            default: break;
        }
    }

    // Whether a release of the grab's key at `time` is the key going up (the one release with a raw
    // event since the grab began) rather than a repeat queued before it. Times are the server's
    // milliseconds, compared across their wrap.
    bool is_real_release(unsigned kc, Time time) const {
        if (kc >= 256) return true;
        const Time raw = raw_release_time_[kc];
        const auto since = [](Time later, Time earlier) { return static_cast<std::int32_t>(later - earlier) >= 0; };
        return since(raw, grab_start_time_) && since(time, raw);
    }

    bool take_verdict(unsigned kc) {
        if (kc >= 256 || !fresh_[kc]) return false;  // no verdict: hand the key on
        fresh_[kc] = false;
        return verdict_[kc];
    }

    // Every key event that reaches us comes through a grab and may have frozen the keyboard:
    // each gets its answer at once. A swallowed key's grab is kept in synchronous mode, so that
    // each further event is decided on its own: repeats of the key stay ours, another key that
    // goes down meanwhile is replayed to the window in front (which ends the grab), releases of
    // other keys stay ours.
    void answer_grabbed_key(unsigned kc, bool press, Time time) {
        int mode = AsyncKeyboard;  // no effect when nothing is frozen (the capture grab)
        if (!grab_active_) {
            if (press) {
                const bool swallow = take_verdict(kc);
                if (swallow && !keyboard_grabbed_) {
                    grab_active_ = true;
                    grab_keycode_ = kc;
                    grab_start_time_ = time;
                    mode = SyncKeyboard;
                } else {
                    mode = swallow ? AsyncKeyboard : ReplayKeyboard;
                }
            }
        } else if (kc == grab_keycode_) {
            // A repeat, or the key's real release. The server's auto-repeat sends each repeat as a
            // release and a press, with no raw events; the real release is the one with the time
            // of its raw event (every repeat comes before it). Any release of the key ends the
            // server's grab, and with it the freeze: an answer to it would be taken for the next
            // event frozen (the repeat's press, which starts the grab anew) and put every later
            // answer one event out of step. The repeat's press is frozen and answered
            // synchronously, so the hotkey's repeats stay ours.
            if (!press) {
                if (is_real_release(kc, time)) grab_active_ = false;
                return;
            }
            mode = SyncKeyboard;
        } else if (press) {
            // Our own dummy key, sent right after the swallowed key-down, stays ours too: handing
            // it on would end the grab and let the hotkey's repeats reach the window.
            const bool dummy = kc == keymap_.dummy_keycode();
            if (take_verdict(kc) || dummy) {
                mode = SyncKeyboard;
            } else {
                mode = ReplayKeyboard;
                grab_active_ = false;
            }
        } else {
            mode = SyncKeyboard;
        }
        XAllowEvents(dpy_, mode, CurrentTime);
        XFlush(dpy_);
    }

    void load_devices() {
        xtest_devices_.clear();
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(dpy_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if ((info[i].use == XISlaveKeyboard || info[i].use == XISlavePointer || info[i].use == XIFloatingSlave) &&
                info[i].name && std::strstr(info[i].name, "XTEST"))
                xtest_devices_.insert(info[i].deviceid);
        }
        if (info) XIFreeDeviceInfo(info);
    }

    void load_modifier_masks() {
        alt_mask_ = altgr_mask_ = super_mask_ = numlock_mask_ = 0;
        XModifierKeymap* map = XGetModifierMapping(dpy_);
        if (!map) return;
        const KeyCode alt = XKeysymToKeycode(dpy_, XK_Alt_L);
        const KeyCode meta = XKeysymToKeycode(dpy_, XK_Meta_L);
        const KeyCode super = XKeysymToKeycode(dpy_, XK_Super_L);
        const KeyCode numlock = XKeysymToKeycode(dpy_, XK_Num_Lock);
        const KeyCode altgr = XKeysymToKeycode(dpy_, XK_ISO_Level3_Shift);
        for (int mod = 3; mod < 8; ++mod) {  // Mod1 .. Mod5
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
                if (kc == 0) continue;
                const unsigned bit = 1u << mod;
                if ((kc == alt || kc == meta) && !alt_mask_) alt_mask_ = bit;
                if (kc == super && !super_mask_) super_mask_ = bit;
                if (kc == numlock && !numlock_mask_) numlock_mask_ = bit;
                if (kc == altgr && !altgr_mask_) altgr_mask_ = bit;
            }
        }
        XFreeModifiermap(map);
    }

    std::set<XGrab> wanted_grabs() const {
        std::set<XGrab> out;
        for (const auto& g : desired_.keys) {
            unsigned mods = 0;
            if (g.mod_bits & 1) mods |= ControlMask;
            if (g.mod_bits & 4) mods |= ShiftMask;
            if (g.mod_bits & 8) {
                if (!super_mask_) continue;
                mods |= super_mask_;
            }
            // Alt is either Alt key; the right one is often AltGr on its own modifier.
            std::vector<unsigned> alt_variants{0};
            if (g.mod_bits & 2) {
                alt_variants.clear();
                if (alt_mask_) alt_variants.push_back(alt_mask_);
                if (altgr_mask_ && altgr_mask_ != alt_mask_) alt_variants.push_back(altgr_mask_);
            }
            // The same key with Caps Lock or Num Lock on is the same hotkey.
            const unsigned locks[] = {0, LockMask, numlock_mask_, LockMask | numlock_mask_};
            for (unsigned kc : keymap_.keycodes_of(g.vk))
                for (unsigned alt : alt_variants)
                    for (unsigned lock : locks) out.insert(XGrab{kc, mods | alt | lock});
        }
        return out;
    }

    void apply_key_grabs() {
        const std::set<XGrab> wanted = wanted_grabs();
        for (auto it = active_grabs_.begin(); it != active_grabs_.end();) {
            if (!wanted.count(*it)) {
                XUngrabKey(dpy_, static_cast<int>(it->keycode), it->modifiers, root_);
                it = active_grabs_.erase(it);
            } else {
                ++it;
            }
        }
        std::vector<std::pair<XGrab, unsigned long>> added;
        for (const auto& g : wanted) {
            if (active_grabs_.count(g)) continue;
            added.emplace_back(g, NextRequest(dpy_));
            XGrabKey(dpy_, static_cast<int>(g.keycode), g.modifiers, root_, False, GrabModeAsync, GrabModeSync);
        }
        if (added.empty()) return;
        XSync(dpy_, False);
        std::set<unsigned long> failed;
        {
            std::lock_guard lk(g_error_mutex);
            failed.swap(failed_serials_);
        }
        for (const auto& [g, serial] : added) {
            if (!failed.count(serial)) {
                active_grabs_.insert(g);
                refused_.erase(g);
            } else if (refused_.insert(g).second) {
                KeySym ks = XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(g.keycode), 0, 0);
                const char* name = ks != NoSymbol ? XKeysymToString(ks) : nullptr;
                log_(std::string("the desktop already uses the key ") + (name ? name : "?") + " (modifiers 0x" +
                     to_hex(g.modifiers) + "): the hotkey works but the key is not swallowed");
            }
        }
    }

    void grab_keyboard() {
        keyboard_grabbed_ = XGrabKeyboard(dpy_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        if (keyboard_grabbed_) grab_active_ = false;  // the keyboard grab replaces a key grab
    }

    static std::string to_hex(unsigned v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", v);
        return buf;
    }

    Display* dpy_;
    Window root_ = 0;
    int xi_opcode_;
    LogFn log_;
    int wake_pipe_[2] = {-1, -1};
    X11Keymap keymap_;
    ForegroundTracker foreground_;
    std::unordered_set<int> xtest_devices_;
    unsigned alt_mask_ = 0, altgr_mask_ = 0, super_mask_ = 0, numlock_mask_ = 0;
    GrabSet desired_;
    std::set<XGrab> active_grabs_;
    std::set<XGrab> refused_;
    std::set<unsigned long> failed_serials_;
    bool want_keyboard_grab_ = false;
    bool keyboard_grabbed_ = false;
    unsigned long grabs_serial_ = 0;  // the first request of the last set_grabs
    bool grab_active_ = false;        // a swallowed key's grab is held (synchronous mode)
    unsigned grab_keycode_ = 0;
    Time grab_start_time_ = 0;                  // of the key press that began the grab
    std::array<Time, 256> raw_release_time_{};  // of each key's last raw release
    std::array<bool, 256> verdict_{};
    std::array<bool, 256> fresh_{};
};

}  // namespace

namespace {

// What the hook needs of the display; none when it has all of it (then `xi_opcode` is set).
std::optional<Error> missing_extension(Display* dpy, int& xi_opcode) {
    int event = 0, err = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &xi_opcode, &event, &err))
        return Error(std::string(kHookNoXInput), "the X server has no XInput extension");
    int major = 2, minor = 2;
    if (XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
        return Error(std::string(kHookNoXInput), "the X server lacks XInput 2.1");
    int xtest_event = 0, xtest_error = 0, xtest_major = 0, xtest_minor = 0;
    if (!XTestQueryExtension(dpy, &xtest_event, &xtest_error, &xtest_major, &xtest_minor))
        return Error(std::string(kHookNoXTest), "the X server has no XTEST extension");
    return std::nullopt;
}

}  // namespace

bool keyboard_hook_available() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    int opcode = 0;
    const bool ok = !missing_extension(dpy, opcode);
    XCloseDisplay(dpy);
    return ok;
}

Result<std::unique_ptr<KeyboardHook>> open_keyboard_hook(LogFn log) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return Error(std::string(kHookNoDisplay), "cannot open the X display");
    int opcode = 0;
    if (auto missing = missing_extension(dpy, opcode)) {
        XCloseDisplay(dpy);
        return std::move(*missing);
    }
    auto hook = std::make_unique<X11KeyboardHook>(dpy, opcode, std::move(log));
    std::string error;
    if (!hook->init(error)) return Error(std::string(kHookFailed), std::move(error));
    return std::unique_ptr<KeyboardHook>(std::move(hook));
}

}  // namespace ov::platform::keyboard
