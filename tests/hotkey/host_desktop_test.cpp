// The real keyboard-hook host in a private X session: bindings go in on its standard input,
// "physical" keys are pressed on the X server's own keyboard, and the host's lines are read back.
// A target window of our own shows which keys the host swallowed and which it passed on.

// GoogleTest before Xlib: Xlib defines None as a macro.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "common/time_scale.h"
#include "hotkey/host_process_client.h"
#include "hotkey/host_protocol.h"
#include "hotkey/physical_keys.h"
#include "platform/keyboard/key_names.h"
#include "platform/keyboard/keyboard_hook.h"
#include "platform/keyboard/x11_keymap.h"

namespace ov::hotkey {
namespace {

using namespace std::chrono_literals;
using namespace host_event;
using test::HostProcess;
using test::PhysicalKeyboard;

const Hotkey kCtrlWin{{"ctrl", "win"}, {}, {}};
const Hotkey kF9{{}, 120, "F9"};

struct KeySeen {
    int type;
    unsigned keycode;
    unsigned state;  // modifier mask at the event
};

class HostDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr) << "no X display (run inside scripts/desktop-session.sh)";
        keyboard_ = std::make_unique<PhysicalKeyboard>(dpy_);
        const char* program = std::getenv("OV_HOTKEY_HOST");
        ASSERT_NE(program, nullptr) << "OV_HOTKEY_HOST names the host program";
        const char* dir = std::getenv("OV_SESSION_DIR");
        stderr_path_ = std::string(dir ? dir : "/tmp") + "/hotkey-host-" + std::to_string(getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".err";
        host_ = std::make_unique<HostProcess>(program, stderr_path_);
    }

    void TearDown() override {
        host_.reset();
        keyboard_.reset();
        if (window_) XDestroyWindow(dpy_, window_);
        if (dpy_) XCloseDisplay(dpy_);
    }

    unsigned kc(unsigned long keysym) { return keyboard_->keycode(keysym); }

    void send(const ToHost& msg) { ASSERT_TRUE(host_->send(serialize_to_host(msg))); }

    // The next message of the host, or none within the timeout.
    std::optional<FromHost> next_message(std::chrono::milliseconds timeout = 5s) {
        auto line = host_->read_line(timeout);
        if (!line) return std::nullopt;
        std::string error;
        auto msg = parse_from_host(*line, error);
        EXPECT_TRUE(msg) << "unreadable host line: " << *line << ": " << error;
        return msg;
    }

    // The next key event, skipping typing notices (collected in typed_).
    std::optional<HostEvent> next_event(std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + ov::test::scaled(timeout);
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto msg = next_message(left);
            if (!msg) return std::nullopt;
            if (auto* t = std::get_if<TypedMsg>(&*msg)) {
                typed_.push_back(*t);
                continue;
            }
            return std::get<EventMsg>(*msg).event;
        }
    }

    // Repeats `press` until the host answers with `expected`: the host applies messages
    // asynchronously and says nothing when it has, so the first presses may come too early.
    void press_until(const std::function<void()>& press, const HostEvent& expected) {
        const auto deadline = std::chrono::steady_clock::now() + ov::test::scaled(10s);
        while (std::chrono::steady_clock::now() < deadline) {
            press();
            auto ev = next_event(300ms);
            if (ev && *ev == expected) {
                drain_messages();
                return;
            }
        }
        FAIL() << "the host never answered with the expected event";
    }

    void drain_messages() {
        while (auto m = next_message(50ms)) {
            if (auto* t = std::get_if<TypedMsg>(&*m)) typed_.push_back(*t);
        }
    }

    // A window of our own with the keyboard focus, recording the keys it receives.
    void open_target_window() {
        window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 10, 10, 300, 200, 0, 0, 0xffffff);
        XSelectInput(dpy_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
        XStoreName(dpy_, window_, "hotkey target");
        XMapRaised(dpy_, window_);
        XEvent ev;
        do XWindowEvent(dpy_, window_, StructureNotifyMask, &ev);
        while (ev.type != MapNotify);
        const auto deadline = std::chrono::steady_clock::now() + ov::test::scaled(5s);
        for (;;) {
            XSetInputFocus(dpy_, window_, RevertToParent, CurrentTime);
            XSync(dpy_, False);
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(dpy_, &focus, &revert);
            if (focus == window_) break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "cannot focus the target window";
            std::this_thread::sleep_for(10ms);
        }
        take_window_keys(0, 100ms);
    }

    // The server's auto-repeat after 30 ms every 15 ms, the dictation hotkey F9 held to talk, and
    // the target window in front; restore_repeat puts the rate back.
    void hold_f9_with_fast_repeat() {
        ASSERT_TRUE(XkbGetAutoRepeatRate(dpy_, XkbUseCoreKbd, &repeat_delay_, &repeat_interval_));
        ASSERT_TRUE(XkbSetAutoRepeatRate(dpy_, XkbUseCoreKbd, 30, 15));
        XSync(dpy_, False);
        send(BindingMsg{HotkeyAction::dictate, kF9});
        send(HoldMsg{true});
        press_until([&] { keyboard_->tap(kc(XK_F9)); }, HoldStart{});
        open_target_window();
    }
    void restore_repeat() {
        XkbSetAutoRepeatRate(dpy_, XkbUseCoreKbd, repeat_delay_, repeat_interval_);
        XSync(dpy_, False);
    }

    // Key events the window received until one KeyPress of `until_keycode` (or the timeout).
    std::vector<KeySeen> take_window_keys(unsigned until_keycode, std::chrono::milliseconds timeout = 5s) {
        std::vector<KeySeen> seen;
        const auto deadline = std::chrono::steady_clock::now() + ov::test::scaled(timeout);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type == KeyPress || ev.type == KeyRelease) {
                    seen.push_back({ev.type, ev.xkey.keycode, ev.xkey.state});
                    if (ev.type == KeyPress && ev.xkey.keycode == until_keycode) return seen;
                }
            }
            std::this_thread::sleep_for(2ms);
        }
        return seen;
    }

    // "+38 -38 ..." for what the window saw: presses and releases by keycode.
    static std::string keys_text(const std::vector<KeySeen>& seen) {
        std::string out;
        for (const auto& k : seen) out += (k.type == KeyPress ? " +" : " -") + std::to_string(k.keycode);
        return out;
    }

    static bool received(const std::vector<KeySeen>& seen, unsigned keycode) {
        for (const auto& k : seen)
            if (k.keycode == keycode) return true;
        return false;
    }

    std::string host_stderr() {
        std::ifstream in(stderr_path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void capture_until(const std::function<void()>& press, const HostEvent& expected,
                       std::initializer_list<unsigned> keys);

    void combo_down_up(std::initializer_list<unsigned> downs, std::initializer_list<unsigned> ups) {
        for (auto k : downs) keyboard_->down(k);
        for (auto k : ups) keyboard_->up(k);
    }

    Display* dpy_ = nullptr;
    Window window_ = 0;
    std::unique_ptr<PhysicalKeyboard> keyboard_;
    std::unique_ptr<HostProcess> host_;
    std::string stderr_path_;
    unsigned repeat_delay_ = 0, repeat_interval_ = 0;
    std::vector<TypedMsg> typed_;
};

TEST_F(HostDesktopTest, ASwallowedKeyNeverReachesTheWindowWhileOthersDo) {
    const unsigned f9 = kc(XK_F9), a = kc(XK_a), shift = kc(XK_Shift_L);
    send(BindingMsg{HotkeyAction::paste_last, kF9});
    press_until([&] { keyboard_->tap(f9); }, Pressed{HotkeyAction::paste_last});
    open_target_window();

    keyboard_->tap(f9);
    keyboard_->tap(a);
    auto seen = take_window_keys(a);
    EXPECT_TRUE(received(seen, a)) << "the passed key did not arrive";
    EXPECT_FALSE(received(seen, f9)) << "the swallowed key reached the window";
    EXPECT_EQ(next_event(), HostEvent{Pressed{HotkeyAction::paste_last}});

    // Held down with repeats, the key and its release are still swallowed; Shift+F9 is another
    // combination and passes.
    keyboard_->down(f9);
    keyboard_->down(f9);
    keyboard_->up(f9);
    keyboard_->down(shift);
    keyboard_->tap(f9);
    keyboard_->up(shift);
    keyboard_->tap(a);
    seen = take_window_keys(a);
    int f9_presses = 0;
    for (const auto& k : seen) f9_presses += (k.keycode == f9 && k.type == KeyPress) ? 1 : 0;
    EXPECT_EQ(f9_presses, 1) << "only Shift+F9 should reach the window";
    EXPECT_EQ(next_event(), HostEvent{Pressed{HotkeyAction::paste_last}});
    EXPECT_EQ(next_event(300ms), std::nullopt);

    // Typing on while the hotkey is still down (fast typists roll over): the other keys reach
    // the window, the hotkey's press does not (handing the other key on ends the grab, so the
    // hotkey's release may follow it there).
    const unsigned b = kc(XK_b);
    keyboard_->down(f9);
    keyboard_->down(f9);
    keyboard_->tap(b);
    keyboard_->up(f9);
    keyboard_->tap(a);
    seen = take_window_keys(a);
    for (const auto& k : seen) EXPECT_FALSE(k.keycode == f9 && k.type == KeyPress) << "F9 reached the window";
    int b_events = 0;
    for (const auto& k : seen) b_events += k.keycode == b ? 1 : 0;
    EXPECT_EQ(b_events, 2) << "the key typed while the hotkey was held must arrive, down and up; the window saw"
                           << keys_text(seen);
    EXPECT_EQ(next_event(), HostEvent{Pressed{HotkeyAction::paste_last}});
}

TEST_F(HostDesktopTest, AChordIsSwallowedWhateverTheLockKeys) {
    // Ctrl+Alt+F1..F12 are the X server's own (console switching): it never offers them to a grab.
    const unsigned ctrl = kc(XK_Control_L), alt = kc(XK_Alt_L), key = kc(XK_k), a = kc(XK_a);
    const unsigned num_lock = kc(XK_Num_Lock), caps_lock = kc(XK_Caps_Lock);
    send(BindingMsg{HotkeyAction::switch_language, Hotkey{{"ctrl", "alt"}, 75, "K"}});
    auto chord = [&] { combo_down_up({ctrl, alt, key}, {key, alt, ctrl}); };
    press_until(chord, Pressed{HotkeyAction::switch_language});
    open_target_window();
    for (unsigned lock : {0u, num_lock, caps_lock}) {
        SCOPED_TRACE(lock);
        if (lock) keyboard_->tap(lock);  // switches the lock on
        chord();
        keyboard_->tap(a);
        auto seen = take_window_keys(a);
        EXPECT_TRUE(received(seen, a));
        EXPECT_TRUE(received(seen, ctrl)) << "the chord's modifiers are passed on";
        for (const auto& k : seen)
            EXPECT_NE(k.keycode, key) << "the chord's key reached the window, modifiers 0x" << std::hex << k.state;
        EXPECT_EQ(next_event(), HostEvent{Pressed{HotkeyAction::switch_language}});
        if (lock) keyboard_->tap(lock);  // and off again
    }
}

TEST_F(HostDesktopTest, SynthesizedKeysAreNotHotkeys) {
    const unsigned f9 = kc(XK_F9), a = kc(XK_a);
    send(BindingMsg{HotkeyAction::paste_last, kF9});
    press_until([&] { keyboard_->tap(f9); }, Pressed{HotkeyAction::paste_last});
    open_target_window();
    // XTEST's own device, as xdotool or our own text insertion would send it.
    XTestFakeKeyEvent(dpy_, f9, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, f9, False, CurrentTime);
    keyboard_->tap(a);
    auto seen = take_window_keys(a);
    EXPECT_TRUE(received(seen, f9)) << "a synthesized F9 must be passed on";
    EXPECT_EQ(next_event(300ms), std::nullopt);
}

TEST_F(HostDesktopTest, CtrlWinToggleAndHoldToTalk) {
    const unsigned ctrl = kc(XK_Control_L), win = kc(XK_Super_L), a = kc(XK_a);
    send(BindingMsg{HotkeyAction::dictate, kCtrlWin});
    send(HoldMsg{false});
    press_until([&] { combo_down_up({ctrl, win}, {win, ctrl}); }, Pressed{HotkeyAction::dictate});
    open_target_window();

    // Toggle: nothing until both are released; the modifiers and the dummy key reach the window.
    keyboard_->down(ctrl);
    keyboard_->down(win);
    EXPECT_EQ(next_event(200ms), std::nullopt);
    keyboard_->up(win);
    keyboard_->up(ctrl);
    EXPECT_EQ(next_event(), HostEvent{Pressed{HotkeyAction::dictate}});
    keyboard_->tap(a);
    auto seen = take_window_keys(a);
    EXPECT_TRUE(received(seen, ctrl));
    EXPECT_TRUE(received(seen, win));
    bool dummy = false;
    for (const auto& k : seen) dummy |= XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(k.keycode), 0, 0) == NoSymbol;
    EXPECT_TRUE(dummy) << "the dummy key was not sent";

    // Spoilt by a letter: nothing at all.
    combo_down_up({ctrl, win, a}, {a, win, ctrl});
    EXPECT_EQ(next_event(300ms), std::nullopt);

    // Hold to talk.
    send(HoldMsg{true});
    press_until([&] { combo_down_up({ctrl, win}, {ctrl, win}); }, HoldStart{});
    keyboard_->down(ctrl);
    keyboard_->down(win);
    EXPECT_EQ(next_event(), HostEvent{HoldStart{}});
    keyboard_->up(ctrl);
    EXPECT_EQ(next_event(), HostEvent{HoldEnd{}});
    keyboard_->up(win);
    // A letter while holding cancels.
    combo_down_up({ctrl, win}, {});
    EXPECT_EQ(next_event(), HostEvent{HoldStart{}});
    keyboard_->tap(a);
    EXPECT_EQ(next_event(), HostEvent{Cancelled{}});
    keyboard_->up(win);
    keyboard_->up(ctrl);
    EXPECT_EQ(next_event(300ms), std::nullopt);
}

TEST_F(HostDesktopTest, EscIsSwallowedOnlyWhileRecording) {
    const unsigned esc = kc(XK_Escape), a = kc(XK_a);
    send(BindingMsg{HotkeyAction::dictate, kCtrlWin});
    send(RecordingMsg{true});
    press_until([&] { keyboard_->tap(esc); }, Esc{});
    open_target_window();
    keyboard_->tap(esc);
    keyboard_->tap(a);
    auto seen = take_window_keys(a);
    EXPECT_FALSE(received(seen, esc)) << "Esc reached the window while recording";
    EXPECT_EQ(next_event(), HostEvent{Esc{}});

    send(RecordingMsg{false});
    const auto deadline = std::chrono::steady_clock::now() + ov::test::scaled(10s);
    bool passed = false;
    while (!passed && std::chrono::steady_clock::now() < deadline) {
        keyboard_->tap(esc);
        keyboard_->tap(a);
        passed = received(take_window_keys(a), esc);
    }
    EXPECT_TRUE(passed) << "Esc never reached the window after recording ended";
    drain_messages();
    keyboard_->tap(esc);
    EXPECT_EQ(next_event(300ms), std::nullopt);
}

// Switches capture on and presses until a round ends in `expected`; none of `keys` may reach
// the window in that round. The host takes the capture message when it gets to it, so a round
// may still be typed normally (it then gives a typing notice) or start half outside capture (it
// then captures less, and capture is asked for again).
void HostDesktopTest::capture_until(const std::function<void()>& press, const HostEvent& expected,
                                    std::initializer_list<unsigned> keys) {
    const unsigned a = kc(XK_a);
    const auto deadline = std::chrono::steady_clock::now() + ov::test::scaled(15s);
    bool ask = true;
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "capture never gave the expected result";
        if (ask) send(CaptureMsg{true});
        ask = false;
        typed_.clear();
        press();
        std::optional<HostEvent> ev;
        const auto round_end = std::chrono::steady_clock::now() + ov::test::scaled(5s);
        while (!ev && typed_.empty() && std::chrono::steady_clock::now() < round_end) ev = next_event(100ms);
        if (!ev) {
            // Typed normally, capture was not on yet: let the round's keys arrive at the window.
            take_window_keys(*(keys.end() - 1));
            continue;
        }
        if (*ev != expected) {
            // Capture came on halfway: some keys may have gone to the window.
            take_window_keys(0, 300ms);
            ask = true;
            continue;
        }
        keyboard_->tap(a);
        auto seen = take_window_keys(a);
        EXPECT_TRUE(received(seen, a)) << "keys after the capture must reach the window";
        // Presses only: capture can end at a key-down (Esc), and that key's release then
        // belongs to the window again.
        for (const auto& k : seen)
            for (unsigned key : keys)
                EXPECT_FALSE(k.keycode == key && k.type == KeyPress) << "captured key " << key << " reached the window";
        return;
    }
}

TEST_F(HostDesktopTest, CaptureReturnsTheCodesAndSwallowsTheKeys) {
    const unsigned ctrl = kc(XK_Control_L), k = kc(XK_k), esc = kc(XK_Escape);
    open_target_window();
    capture_until(
        [&] {
            combo_down_up({ctrl, k}, {k, ctrl});
        },
        Captured{std::vector<std::uint32_t>{75, 162}}, {ctrl, k});
    // Esc first ends capture without a combination.
    capture_until([&] { keyboard_->tap(esc); }, Captured{std::nullopt}, {esc});
    // Ctrl+Esc is a combination like any other.
    capture_until(
        [&] {
            combo_down_up({ctrl, esc}, {esc, ctrl});
        },
        Captured{std::vector<std::uint32_t>{27, 162}}, {ctrl, esc});
}

TEST_F(HostDesktopTest, EveryTypedKeySendsANoticeNamingTheWindowInFront) {
    const unsigned a = kc(XK_a), ret = kc(XK_Return), f9 = kc(XK_F9);
    ASSERT_TRUE(host_->send("this is not json"));
    ASSERT_TRUE(host_->send(""));
    send(BindingMsg{HotkeyAction::paste_last, kF9});
    press_until([&] { keyboard_->tap(f9); }, Pressed{HotkeyAction::paste_last});
    open_target_window();
    typed_.clear();

    // Wait until the window manager reports our window as the active one.
    const auto deadline = std::chrono::steady_clock::now() + ov::test::scaled(5s);
    for (;;) {
        keyboard_->tap(a);
        auto msg = next_message(1s);
        ASSERT_TRUE(msg);
        auto* t = std::get_if<TypedMsg>(&*msg);
        ASSERT_NE(t, nullptr);
        if (t->window == static_cast<std::int64_t>(window_)) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "notices name window " << t->window;
    }
    // The same key again and again: one notice each time (the application keeps the last one).
    keyboard_->tap(a);
    keyboard_->tap(a);
    keyboard_->tap(ret);
    const std::vector<FromHost> expected = {
        TypedMsg{static_cast<std::int64_t>(window_), 1},
        TypedMsg{static_cast<std::int64_t>(window_), 1},
        TypedMsg{static_cast<std::int64_t>(window_), 0},
    };
    for (const auto& e : expected) EXPECT_EQ(next_message(), e);
    // Hotkeys send no notice.
    keyboard_->tap(f9);
    EXPECT_EQ(next_message(), FromHost{EventMsg{Pressed{HotkeyAction::paste_last}}});
    EXPECT_EQ(next_message(300ms), std::nullopt);

    const std::string err = host_stderr();
    EXPECT_NE(err.find("hotkey host: bad message: "), std::string::npos) << err;
}

TEST_F(HostDesktopTest, ClosingInputEndsTheHostAtOnce) {
    send(BindingMsg{HotkeyAction::dictate, kCtrlWin});
    host_->close_input();
    // No key is pressed: the end of input alone ends it.
    EXPECT_EQ(host_->wait_exit(5s), 0);
}

TEST_F(HostDesktopTest, ALineThatIsNotUtf8EndsTheHostLikeTheEndOfInput) {
    send(BindingMsg{HotkeyAction::dictate, kCtrlWin});
    ASSERT_TRUE(host_->send("{\"hold\":true}\xff"));
    EXPECT_EQ(host_->wait_exit(5s), 0);
    EXPECT_EQ(host_stderr().find("bad message"), std::string::npos) << "not a bad message: the end";
}

TEST_F(HostDesktopTest, ClosedOutputEndsTheHostAtItsNextMessage) {
    const unsigned a = kc(XK_a);
    send(HoldMsg{false});
    host_->close_output();
    EXPECT_EQ(host_->wait_exit(200ms), std::nullopt) << "nothing to write yet: the host keeps running";
    keyboard_->tap(a);
    EXPECT_EQ(host_->wait_exit(3s), 0);
}

}  // namespace
}  // namespace ov::hotkey

namespace ov::hotkey {
namespace {

// The server's real keymap as the host reads it.
TEST(X11KeymapOnTheServer, MapsTheKeysHotkeysUse) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    platform::keyboard::X11Keymap map;
    map.load(dpy);
    const std::vector<std::pair<unsigned long, std::uint32_t>> keys = {
        {XK_F9, 120},        {XK_a, 65},        {XK_k, 75},       {XK_5, 53},          {XK_Control_L, 162},
        {XK_Control_R, 163}, {XK_Shift_L, 160}, {XK_Super_L, 91}, {XK_Alt_L, 164},     {XK_Escape, 27},
        {XK_space, 32},      {XK_Return, 13},   {XK_Left, 37},    {XK_semicolon, 186},
    };
    for (const auto& [ks, vk] : keys) {
        const unsigned kc = XKeysymToKeycode(dpy, ks);
        ASSERT_NE(kc, 0u) << ks;
        EXPECT_EQ(map.vk_of(kc), vk) << "keysym " << ks;
        const auto codes = map.keycodes_of(vk);
        EXPECT_NE(std::find(codes.begin(), codes.end(), kc), codes.end()) << "keysym " << ks;
    }
    // Keypad digits are keypad codes whatever Num Lock says.
    const unsigned kp7 = XKeysymToKeycode(dpy, XK_KP_7);
    if (kp7) {
        EXPECT_EQ(map.vk_of(kp7), 103u);
    }
    EXPECT_NE(map.dummy_keycode(), 0u) << "no keycode without keysyms for the dummy key";
    XCloseDisplay(dpy);
}

TEST_F(HostDesktopTest, AKeyTheDesktopAlreadyGrabbedStillWorksUnswallowed) {
    const unsigned f9 = kc(XK_F9);
    // Another client (standing in for the desktop's shortcut handler) owns plain F9.
    XGrabKey(dpy_, static_cast<int>(f9), 0, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy_, False);
    send(BindingMsg{HotkeyAction::paste_last, kF9});
    press_until([&] { keyboard_->tap(f9); }, Pressed{HotkeyAction::paste_last});
    keyboard_->tap(f9);
    EXPECT_EQ(next_event(), HostEvent{Pressed{HotkeyAction::paste_last}});
    const std::string err = host_stderr();
    EXPECT_NE(err.find("hotkey host: the desktop already uses the key F9"), std::string::npos) << err;
    XUngrabKey(dpy_, static_cast<int>(f9), 0, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
}

}  // namespace
}  // namespace ov::hotkey

namespace ov::hotkey {
namespace {

TEST(KeyDisplayName, NamesKeysAsTheLayoutLabelsThem) {
    EXPECT_EQ(platform::keyboard::key_display_name(65), "A");
    EXPECT_EQ(platform::keyboard::key_display_name(186), ";");
    EXPECT_EQ(platform::keyboard::key_display_name(116), "F5");
    EXPECT_EQ(platform::keyboard::key_display_name(32), "Space");
    auto built = hotkey_from_keys(std::vector<std::uint32_t>{162, 164, 222}, platform::keyboard::key_display_name);
    ASSERT_TRUE(std::holds_alternative<Hotkey>(built));
    EXPECT_EQ(hotkey_display_text(std::get<Hotkey>(built)), "Ctrl+Alt+'");
}

}  // namespace
}  // namespace ov::hotkey

namespace ov::hotkey {
namespace {

// The server's own auto-repeat (not a second press from the device): while the grabbed key is
// held, its repeats reach us as release and press pairs without raw events; none of them may
// reach the window, a hold stays one hold, and a key typed while the repeats run still arrives.
// Fault pinned: a held hotkey's auto-repeat let its grab go asynchronous; keys typed on were lost (eecef9a).
TEST_F(HostDesktopTest, TheServersAutoRepeatOfAHeldHotkeyStaysSwallowed) {
    const unsigned f9 = kc(XK_F9), a = kc(XK_a), b = kc(XK_b);
    hold_f9_with_fast_repeat();
    if (HasFatalFailure()) return;

    keyboard_->down(f9);
    std::this_thread::sleep_for(300ms);  // held long enough for about 18 repeats
    keyboard_->up(f9);
    keyboard_->tap(a);
    auto seen = take_window_keys(a);
    EXPECT_TRUE(received(seen, a));
    EXPECT_FALSE(received(seen, f9)) << "a repeat of the held hotkey reached the window";
    EXPECT_EQ(next_event(), HostEvent{HoldStart{}});
    EXPECT_EQ(next_event(), HostEvent{HoldEnd{}});
    EXPECT_EQ(next_event(300ms), std::nullopt);

    keyboard_->down(f9);
    std::this_thread::sleep_for(150ms);
    keyboard_->tap(b);
    keyboard_->up(f9);
    keyboard_->tap(a);
    seen = take_window_keys(a);
    restore_repeat();
    EXPECT_TRUE(received(seen, b)) << "a key typed while the hotkey repeated was swallowed; the window saw"
                                   << keys_text(seen);
    for (const auto& k : seen) EXPECT_FALSE(k.keycode == f9 && k.type == KeyPress) << "F9 reached the window";
    EXPECT_EQ(next_event(), HostEvent{HoldStart{}});
    EXPECT_EQ(next_event(), HostEvent{HoldEnd{}});
}

// A host that falls behind (a busy machine) reads the hotkey's raw release while repeats of the key
// still wait in the frozen keyboard's queue: it must keep answering them synchronously, so that a
// key typed meanwhile still reaches the window. Stopping the host while the keys go by makes it
// fall behind every time.
// Fault pinned: the host answered the key's releases, which end the server's grab by themselves;
// each answer was taken for the next frozen event, every later one came an event late, and the key
// typed during the repeats was swallowed (also seen now and then in the test above on a busy machine).
TEST_F(HostDesktopTest, AHostThatFallsBehindStillHandsOnKeysTypedDuringRepeats) {
    const unsigned f9 = kc(XK_F9), a = kc(XK_a), b = kc(XK_b);
    hold_f9_with_fast_repeat();
    if (HasFatalFailure()) return;

    keyboard_->down(f9);
    ASSERT_EQ(next_event(), HostEvent{HoldStart{}});
    ASSERT_EQ(kill(host_->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(100ms);  // long enough for the key to repeat behind the frozen keyboard
    keyboard_->tap(b);
    keyboard_->up(f9);
    keyboard_->tap(a);
    XSync(dpy_, False);
    ASSERT_EQ(kill(host_->pid(), SIGCONT), 0);
    auto seen = take_window_keys(a);
    restore_repeat();
    EXPECT_TRUE(received(seen, b)) << "the key typed during the repeats was swallowed; the window saw"
                                   << keys_text(seen);
    for (const auto& k : seen) EXPECT_FALSE(k.keycode == f9 && k.type == KeyPress) << "F9 reached the window";
    EXPECT_EQ(next_event(), HostEvent{HoldEnd{}});
}

// The private desktop has XInput 2.1 and XTEST: the hook is there and opens.
TEST(KeyboardHookOnTheDesktop, IsAvailableAndOpens) {
    EXPECT_TRUE(platform::keyboard::keyboard_hook_available());
    auto hook = platform::keyboard::open_keyboard_hook([](std::string_view) {});
    ASSERT_TRUE(hook.ok()) << hook.error().text();
    EXPECT_NE(hook.value(), nullptr);
}

}  // namespace
}  // namespace ov::hotkey
