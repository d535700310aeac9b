// The host's glue between the platform hook and the state machine, with a fake hook: grabs that
// follow the bindings and flags, notices on every key, capture released before it is reported.

#include <gtest/gtest.h>

#include <map>

#include "hotkey/host_handler.h"

namespace ov::hotkey {
namespace {

namespace kb = platform::keyboard;
using namespace host_event;

// Records what the handler asks of the platform, in order, into one journal shared with the
// messages the handler sends.
class FakeHook final : public kb::KeyboardHook {
public:
    explicit FakeHook(std::vector<std::string>& journal) : journal_(journal) {}
    void run(kb::HookHandler&) override {}
    void wake() override {}
    void set_grabs(const kb::GrabSet& g) override {
        grabs = g;
        journal_.push_back(std::string("grabs") + (g.whole_keyboard ? " keyboard" : ""));
    }
    void send_dummy_key() override { journal_.push_back("dummy"); }
    std::int64_t foreground_window() override { return window; }
    bool is_key_down(std::uint32_t vk) override { return down.count(vk) != 0; }

    kb::GrabSet grabs;
    std::int64_t window = 4242;
    std::map<std::uint32_t, bool> down;

private:
    std::vector<std::string>& journal_;
};

struct Fixture {
    std::vector<std::string> journal;
    std::vector<FromHost> sent;
    SharedHotkeyState state;
    FakeHook hook{journal};
    HostHandler handler{hook, state, [this](FromHost m) {
                            journal.push_back(serialize_from_host(m));
                            sent.push_back(std::move(m));
                        }};
    bool key(std::uint32_t vk, bool down) { return handler.on_key(kb::KeyEvent{vk, down, false}); }
};

const Hotkey kCtrlWin{{"ctrl", "win"}, {}, {}};
const Hotkey kF9{{}, 120, "F9"};
const Hotkey kCtrlAltF5{{"ctrl", "alt"}, 116, "F5"};

TEST(HostHandler, GrabsFollowTheBindingsAndFlags) {
    SharedHotkeyState s;
    s.remember(BindingMsg{HotkeyAction::dictate, kCtrlWin});
    s.remember(BindingMsg{HotkeyAction::paste_last, kF9});
    s.remember(BindingMsg{HotkeyAction::switch_language, kCtrlAltF5});
    const auto b = s.bindings();
    const std::vector<kb::GrabKey> keys = {{120, 0}, {116, 3}};
    EXPECT_EQ(grabs_for(b, false, false), (kb::GrabSet{keys, false}));
    auto with_esc = keys;
    with_esc.push_back({27, 0});
    EXPECT_EQ(grabs_for(b, true, false), (kb::GrabSet{with_esc, false}));
    EXPECT_EQ(grabs_for(b, false, true), (kb::GrabSet{keys, true}));
    EXPECT_EQ(grabs_for({}, false, false), kb::GrabSet{});
    // A stored binding whose "key" is a modifier can never match: nothing to grab for it.
    s.remember(BindingMsg{HotkeyAction::paste_last, Hotkey{{"ctrl"}, 160, "Shift"}});
    EXPECT_EQ(grabs_for(s.bindings(), false, false), (kb::GrabSet{{{116, 3}}, false}));
}

TEST(HostHandler, ABindingCountsOnlyOnceItsGrabIsInPlace) {
    Fixture f;
    f.state.remember(BindingMsg{HotkeyAction::paste_last, kF9});
    EXPECT_FALSE(f.key(120, true)) << "matched before the grab was asked for";
    f.key(120, false);
    f.handler.on_wake();
    EXPECT_EQ(f.hook.grabs.keys, (std::vector<kb::GrabKey>{{120, 0}}));
    f.sent.clear();
    EXPECT_TRUE(f.key(120, true));
    EXPECT_TRUE(f.key(120, false));
    EXPECT_EQ(f.sent, (std::vector<FromHost>{EventMsg{Pressed{HotkeyAction::paste_last}}}));
}

// Fault pinned: keys on their way when the grabs changed were decided by the new state (3458104).
TEST(HostHandler, KeysOnTheirWayBeforeTheLatestGrabsAreDecidedByTheStateBefore) {
    Fixture f;
    f.state.remember(BindingMsg{HotkeyAction::paste_last, kF9});
    f.handler.sync_grabs();
    f.state.remember(BindingMsg{HotkeyAction::paste_last, std::nullopt});
    f.state.remember(CaptureMsg{true});
    f.handler.sync_grabs();
    EXPECT_TRUE(f.hook.grabs.whole_keyboard);
    f.sent.clear();
    // Pressed while F9 was still grabbed and capture not yet on: the old binding decides.
    EXPECT_TRUE(f.handler.on_key(kb::KeyEvent{120, true, false, true}));
    EXPECT_TRUE(f.handler.on_key(kb::KeyEvent{120, false, false, true}));
    EXPECT_EQ(f.sent, (std::vector<FromHost>{EventMsg{Pressed{HotkeyAction::paste_last}}}));
    // Later keys are captured.
    f.sent.clear();
    EXPECT_TRUE(f.key(120, true));
    EXPECT_TRUE(f.key(120, false));
    EXPECT_EQ(f.sent, (std::vector<FromHost>{EventMsg{Captured{std::vector<std::uint32_t>{120}}}}));
}

TEST(HostHandler, EveryTypedKeyDownSendsItsNotice) {
    Fixture f;
    f.handler.sync_grabs();
    for (int i = 0; i < 2; ++i) {
        f.key(65, true);
        f.key(65, false);
    }
    f.hook.window = 77;
    f.key(13, true);
    const std::vector<FromHost> expected = {TypedMsg{4242, 1}, TypedMsg{4242, 1}, TypedMsg{77, 0}};
    EXPECT_EQ(f.sent, expected);
}

TEST(HostHandler, CaptureLetsGoOfTheKeyboardBeforeItReports) {
    Fixture f;
    f.state.remember(CaptureMsg{true});
    f.handler.on_wake();
    EXPECT_TRUE(f.hook.grabs.whole_keyboard);
    f.journal.clear();
    EXPECT_TRUE(f.key(162, true));
    EXPECT_TRUE(f.key(75, true));
    EXPECT_TRUE(f.key(75, false));
    EXPECT_TRUE(f.key(162, false));
    EXPECT_EQ(f.journal, (std::vector<std::string>{"grabs", R"({"event":{"Captured":[75,162]}})"}));
    EXPECT_FALSE(f.state.capture.load());
    // After capture, keys are matched and typed normally again.
    EXPECT_FALSE(f.key(65, true));
    EXPECT_EQ(f.sent.back(), (FromHost{TypedMsg{4242, 1}}));
}

TEST(HostHandler, TheDummyKeyFollowsTheCompletingKeyDown) {
    Fixture f;
    f.state.remember(BindingMsg{HotkeyAction::dictate, kCtrlWin});
    f.handler.sync_grabs();
    f.journal.clear();
    f.key(162, true);
    f.key(91, true);
    f.key(91, false);
    f.key(162, false);
    EXPECT_EQ(f.journal, (std::vector<std::string>{"dummy", R"({"event":{"Pressed":"dictate"}})"}));
}

TEST(HostHandler, TheTimerEndsAHoldWhoseKeyUpWasMissed) {
    Fixture f;
    f.state.remember(BindingMsg{HotkeyAction::dictate, kCtrlWin});
    f.state.remember(HoldMsg{true});
    f.handler.sync_grabs();
    f.key(162, true);
    f.key(91, true);
    f.hook.down = {{162, true}};
    f.journal.clear();
    f.handler.on_timer();
    EXPECT_TRUE(f.journal.empty()) << "a key still down changes nothing, not even the grabs";
    f.hook.down.clear();
    f.handler.on_timer();
    EXPECT_EQ(f.journal, (std::vector<std::string>{R"({"event":"HoldEnd"})", "grabs"}));
}

}  // namespace
}  // namespace ov::hotkey
