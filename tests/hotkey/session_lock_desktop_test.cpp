// The hotkey link with the real keyboard-hook host and the real session guard in a private X
// session: "physical" keys on the X server's keyboard, a stand-in screen-saver service on the
// session bus, the MIT screen saver switched on with xset, and a GTK field that counts its focus
// changes. Hotkeys must act without taking the keyboard from the window in front, also when held,
// must do nothing while the session is locked or blank, and must work again once it is not.

// GoogleTest before Xlib: Xlib defines None as a macro.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "common/temp_dir.h"
#include "common/time_scale.h"
#include "hotkey/hotkey_link.h"
#include "hotkey/physical_keys.h"
#include "platform/keyboard/key_names.h"
#include "platform/session/session_guard.h"

namespace ov::hotkey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Hotkey kCtrlWin{{"ctrl", "win"}, {}, {}};
const Hotkey kF9{{}, 120, "F9"};

fs::path source_dir() { return fs::path(std::getenv("OV_SOURCE_DIR")); }

Clock::time_point deadline(std::chrono::milliseconds limit) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(test::scaled(limit));
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto until = deadline(limit);
    while (!pred()) {
        if (Clock::now() > until) return pred();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string event_name(const HostEvent& e) {
    if (const auto* p = std::get_if<host_event::Pressed>(&e))
        return "pressed " + std::string(hotkey_action_name(p->action));
    if (std::holds_alternative<host_event::Captured>(e)) return "captured";
    if (std::holds_alternative<host_event::HoldStart>(e)) return "hold start";
    if (std::holds_alternative<host_event::HoldEnd>(e)) return "hold end";
    if (std::holds_alternative<host_event::Cancelled>(e)) return "cancelled";
    return "other";
}

// A stand-in screen-saver service owning `name` on the session bus.
class ScreenSaverStandIn {
public:
    ScreenSaverStandIn(const std::string& name, const std::string& path, const fs::path& err, bool inhibit_only = false)
        : proc_({"/usr/bin/python3", (source_dir() / "tests/hotkey/screen_saver_standin.py").string(), name, path,
                 inhibit_only ? "--inhibit-only" : ""},
                {}, err, true) {}
    bool ready() { return proc_.expect("ready", 10s).has_value(); }
    bool set(bool active) {
        proc_.say(active ? "active" : "inactive");
        return proc_.expect(std::string("state ") + (active ? "1" : "0"), 10s).has_value();
    }

private:
    test::ChildProcess proc_;
};

// logind for our session on a private bus that stands in for the system bus (the guard's
// connection follows DBUS_SYSTEM_BUS_ADDRESS), its session named by XDG_SESSION_ID.
class LogindStandIn {
public:
    explicit LogindStandIn(const fs::path& err)
        : bus_({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, err, true) {
        auto address = bus_.line(10s);
        if (!address) return;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address->c_str(), 1);
        setenv("XDG_SESSION_ID", "7", 1);
        logind_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", (source_dir() / "tests/hotkey/logind_standin.py").string(),
                                     *address, "7"},
            test::ChildProcess::Env{}, err, true);
    }
    ~LogindStandIn() {
        logind_.reset();
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        unsetenv("XDG_SESSION_ID");
    }
    bool ready() { return logind_ && logind_->expect("ready", 10s).has_value(); }
    bool set(bool locked) {
        logind_->say(locked ? "lock" : "unlock");
        return logind_->expect(std::string("locked ") + (locked ? "1" : "0"), 10s).has_value();
    }

private:
    test::ChildProcess bus_;
    std::unique_ptr<test::ChildProcess> logind_;
};

class SessionLockDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr) << "no X display (run inside scripts/desktop-session.sh)";
        keys_ = std::make_unique<test::PhysicalKeyboard>(dpy_);
        host_ = std::getenv("OV_HOTKEY_HOST");
        ASSERT_NE(host_, nullptr) << "OV_HOTKEY_HOST names the host program";
        auto& st = app_hotkey_state();
        st.remember(BindingMsg{HotkeyAction::dictate, kCtrlWin});
        st.remember(BindingMsg{HotkeyAction::switch_language, std::nullopt});
        st.remember(BindingMsg{HotkeyAction::paste_last, kF9});
        st.remember(HoldMsg{false});
        st.remember(RecordingMsg{false});
        st.remember(CaptureMsg{false});
    }
    void TearDown() override {
        link_.reset();
        field_.reset();
        saver_.reset();
        keys_.reset();
        if (dpy_) XCloseDisplay(dpy_);
    }

    fs::path err_file() const { return dir_.path() / "children.err"; }

    void start_saver(const std::string& name, const std::string& path) {
        saver_ = std::make_unique<ScreenSaverStandIn>(name, path, err_file());
        ASSERT_TRUE(saver_->ready()) << test::read_file(err_file());
    }

    // The link with the real host and the real guard; returns once a hotkey press comes through.
    // With `bus_signals`, first waits until the guard has found the lock services.
    void start_link(bool bus_signals) {
        LinkOptions o;
        o.exe = host_;
        o.forward = [this](HostEvent e) {
            std::lock_guard lk(m_);
            events_.push_back(std::move(e));
            cv_.notify_all();
        };
        o.open_guard = [this] {
            auto g = platform::session::open_session_guard();
            guard_ = g.get();
            return g;
        };
        link_ = HotkeyLink::start(std::move(o));
        ASSERT_TRUE(wait_until([&] { return link_->host_pid() != 0 && guard_ != nullptr; }, 10s));
        if (bus_signals) {
            ASSERT_TRUE(wait_until([&] { return guard_.load()->lock_signals_on_bus(); }, 10s));
        }
        // The host's hook is up once a press is reported.
        const auto until = deadline(10s);
        bool through = false;
        while (!through && Clock::now() < until) {
            ctrl_win();
            through = wait_for_events(1, 500ms);
        }
        ASSERT_TRUE(through) << "no hotkey came through at start";
        take_events();
    }

    void ctrl_win() {
        const unsigned ctrl = keys_->keycode(XK_Control_L), win = keys_->keycode(XK_Super_L);
        keys_->down(ctrl);
        keys_->down(win);
        keys_->up(win);
        keys_->up(ctrl);
    }

    bool wait_for_events(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lk(m_);
        return cv_.wait_until(lk, deadline(limit), [&] { return events_.size() >= n; });
    }
    std::vector<std::string> take_events() {
        std::lock_guard lk(m_);
        std::vector<std::string> out;
        for (const auto& e : events_) out.push_back(event_name(e));
        events_.clear();
        return out;
    }
    std::vector<HostEvent> take_raw_events() {
        std::lock_guard lk(m_);
        return std::exchange(events_, {});
    }

    Display* dpy_ = nullptr;
    std::unique_ptr<test::PhysicalKeyboard> keys_;
    const char* host_ = nullptr;
    test::TempDir dir_;
    std::unique_ptr<ScreenSaverStandIn> saver_;
    std::unique_ptr<test::ChildProcess> field_;
    std::unique_ptr<HotkeyLink> link_;
    std::atomic<platform::session::SessionGuard*> guard_{nullptr};  // owned by the link's thread
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<HostEvent> events_;
};

TEST_F(SessionLockDesktop, TheFieldInFrontSeesNoFocusChangeAcrossHotkeyPresses) {
    start_saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
    field_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", (source_dir() / "tests/hotkey/focus_field.py").string()},
        test::ChildProcess::Env{}, err_file(), true);
    ASSERT_TRUE(field_->expect("ready", 20s)) << test::read_file(err_file());
    start_link(true);
    field_->say("count");
    EXPECT_EQ(field_->expect("count ", 10s), "0 0") << "focus changed while the link started";
    for (int i = 1; i <= 20; ++i) {
        ctrl_win();
        ASSERT_TRUE(wait_for_events(static_cast<std::size_t>(i), 5s)) << "press " << i << " did not come through";
    }
    EXPECT_EQ(take_events(), std::vector<std::string>(20, "pressed dictate"));
    field_->say("count");
    EXPECT_EQ(field_->expect("count ", 10s), "0 0") << "focus out and in counted by the field";
}

// The host holds its own grab of a swallowed key until the key goes up; a hotkey held longer
// than a moment must act all the same, with or without a screen-saver service to ask.
TEST_F(SessionLockDesktop, AKeyHotkeyHeldForTwoSecondsStillActs) {
    for (const bool with_service : {true, false}) {
        SCOPED_TRACE(with_service ? "screen-saver service on the bus" : "bare desktop");
        if (with_service) start_saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
        start_link(with_service);
        const unsigned f9 = keys_->keycode(XK_F9);
        keys_->down(f9);
        std::this_thread::sleep_for(2s);  // the hold itself, not a wait for something
        keys_->up(f9);
        EXPECT_TRUE(wait_for_events(1, 5s));
        EXPECT_EQ(take_events(), std::vector<std::string>{"pressed paste_last"});
        link_.reset();
        guard_ = nullptr;
        saver_.reset();
    }
}

// Locked or blank: nothing a hotkey would start happens; unlocked, the next press acts. Each case
// locks, presses the dictation hotkey (modifiers only) and the paste hotkey (a key), unlocks,
// waits until the guard says so and presses once more: that last press must be the only one
// that came through, which holds only if the locked ones were dropped (events keep their order).
TEST_F(SessionLockDesktop, HotkeysDoNothingWhileTheSessionIsLockedOrBlank) {
    enum class Lock { saver_service, mit_saver, logind };
    struct Case {
        const char* name;
        const char* service;  // the screen-saver service on the session bus, if any
        const char* path;
        Lock lock;
    };
    const Case cases[] = {
        {"freedesktop screen saver active", "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
         Lock::saver_service},
        {"GNOME screen saver active", "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", Lock::saver_service},
        {"MIT screen saver on", "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", Lock::mit_saver},
        {"logind says the session is locked", nullptr, nullptr, Lock::logind},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LogindStandIn> logind;
        if (c.service) start_saver(c.service, c.path);
        if (c.lock == Lock::logind) {
            logind = std::make_unique<LogindStandIn>(err_file());
            ASSERT_TRUE(logind->ready()) << test::read_file(err_file());
        }
        start_link(true);
        switch (c.lock) {
            case Lock::saver_service: ASSERT_TRUE(saver_->set(true)); break;
            case Lock::mit_saver: ASSERT_EQ(std::system("xset s activate"), 0); break;
            case Lock::logind: ASSERT_TRUE(logind->set(true)); break;
        }
        ASSERT_TRUE(wait_until([&] { return guard_.load()->screen_locked(); }, 10s));
        ctrl_win();
        const unsigned f9 = keys_->keycode(XK_F9);
        keys_->tap(f9);
        switch (c.lock) {
            case Lock::saver_service: ASSERT_TRUE(saver_->set(false)); break;
            case Lock::mit_saver: ASSERT_EQ(std::system("xset s reset"), 0); break;
            case Lock::logind: ASSERT_TRUE(logind->set(false)); break;
        }
        ASSERT_TRUE(wait_until([&] { return !guard_.load()->screen_locked(); }, 10s));
        keys_->tap(f9);
        ASSERT_TRUE(wait_for_events(1, 5s));
        EXPECT_EQ(take_events(), std::vector<std::string>{"pressed paste_last"});
        link_.reset();
        guard_ = nullptr;
        saver_.reset();
    }
}

// The guard follows the services as they come and go: one that owns the name only to take
// inhibitions says nothing about the screen; one that starts later is heard; one that ends while
// it reported the screen locked no longer locks it.
TEST_F(SessionLockDesktop, TheGuardFollowsScreenSaverServicesThatComeAndGo) {
    auto inhibitor = std::make_unique<ScreenSaverStandIn>("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                          err_file(), true);
    ASSERT_TRUE(inhibitor->ready());
    // The guard has its first answers when it is open.
    auto guard = platform::session::open_session_guard();
    ASSERT_NE(guard, nullptr);
    EXPECT_FALSE(guard->lock_signals_on_bus());
    inhibitor.reset();

    start_saver("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver");
    ASSERT_TRUE(wait_until([&] { return guard->lock_signals_on_bus(); }, 10s));
    EXPECT_FALSE(guard->screen_locked());
    ASSERT_TRUE(saver_->set(true));
    ASSERT_TRUE(wait_until([&] { return guard->screen_locked(); }, 10s));
    saver_.reset();  // the service ends while it says "active"
    EXPECT_TRUE(wait_until([&] { return !guard->lock_signals_on_bus() && !guard->screen_locked(); }, 10s));
}

// Under a German layout the key right of L types "ö": a capture names it so, and a hotkey stored
// earlier under another name keeps that name and still works.
TEST_F(SessionLockDesktop, ACapturedKeyIsNamedAsTheLayoutNamesIt) {
    ASSERT_EQ(std::system("setxkbmap de"), 0);
    struct RestoreLayout {
        ~RestoreLayout() { (void)!std::system("setxkbmap us"); }
    } restore;
    set_layout_key_names(platform::keyboard::key_display_name);
    const Hotkey stored{{"ctrl"}, 186, ";"};  // the same key, captured earlier on a US layout
    app_hotkey_state().remember(BindingMsg{HotkeyAction::paste_last, stored});
    start_link(false);
    const unsigned ctrl = keys_->keycode(XK_Control_L);
    constexpr unsigned kRightOfL = 47;  // AC10 on a standard board
    // The stored hotkey: the host still knows the key, and its text is the stored one.
    keys_->down(ctrl);
    keys_->tap(kRightOfL);
    keys_->up(ctrl);
    ASSERT_TRUE(wait_for_events(1, 5s));
    EXPECT_EQ(take_events(), std::vector<std::string>{"pressed paste_last"});
    EXPECT_EQ(hotkey_display_text(stored), "Ctrl+;");

    send_to_host(CaptureMsg{true});
    // In capture mode the host holds the whole keyboard: then the keys go to the capture.
    ASSERT_TRUE(wait_until(
        [&] {
            const int rc =
                XGrabKeyboard(dpy_, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
            if (rc == GrabSuccess) XUngrabKeyboard(dpy_, CurrentTime);
            XSync(dpy_, False);
            return rc == AlreadyGrabbed;
        },
        10s));
    keys_->down(ctrl);
    keys_->tap(kRightOfL);
    keys_->up(ctrl);
    ASSERT_TRUE(wait_for_events(1, 5s));
    const auto events = take_raw_events();
    ASSERT_EQ(events.size(), 1u);
    const auto* captured = std::get_if<host_event::Captured>(&events[0]);
    ASSERT_TRUE(captured && captured->codes);
    const auto codes = captured->codes;
    auto built = hotkey_from_keys(*codes);
    ASSERT_TRUE(std::holds_alternative<Hotkey>(built));
    const Hotkey& h = std::get<Hotkey>(built);
    EXPECT_EQ(h.key, 186u);
    EXPECT_EQ(h.keyName, "Ö");
    EXPECT_EQ(hotkey_display_text(h), "Ctrl+Ö");
    set_layout_key_names(nullptr);

    // The other keys that type letters of the layout; "-" shares its code with "ß", which has it
    // only by its place on the board, so "-" names it.
    const std::pair<std::uint32_t, const char*> names[] = {
        {219, "Ü"}, {222, "Ä"}, {189, "-"}, {188, ","}, {90, "Z"}, {89, "Y"}, {116, "F5"},
    };
    for (const auto& [vk, name] : names) EXPECT_EQ(platform::keyboard::key_display_name(vk), name) << vk;
}

}  // namespace
}  // namespace ov::hotkey
