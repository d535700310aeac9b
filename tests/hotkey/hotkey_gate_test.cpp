// The link's gate over a guard double: a session that says on the bus when it is locked is taken
// at its word and never probed; on a bare desktop a key hotkey held for long is let through once
// the host's own grab of the key has ended, and a link that ends stops waiting for that.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hotkey/hotkey_link.h"
#include "platform/session/session_guard.h"

namespace ov::hotkey {
namespace {

using platform::session::GrabState;

class GuardDouble : public platform::session::SessionGuard {
public:
    bool locked = false;
    bool on_bus = false;
    int keys_down_polls = 0;  // any_key_down answers true this many times
    int probes = 0;
    std::atomic<int> key_polls{0};
    bool screen_locked() override { return locked; }
    bool lock_signals_on_bus() override { return on_bus; }
    // As on X11: while the hotkey's key is down the host's own grab of it makes the probe fail.
    GrabState keyboard_grab() override {
        ++probes;
        return keys_down_polls > 0 ? GrabState::held_elsewhere : GrabState::free;
    }
    bool any_key_down() override {
        ++key_polls;
        return keys_down_polls-- > 0;
    }
};

const Hotkey kCtrlWin{{"ctrl", "win"}, {}, {}};
const Hotkey kCtrlF5{{"ctrl"}, 0x74u, "F5"};

TEST(HotkeyGateSignals, ASessionThatTellsItsLockIsNeverProbed) {
    struct Case {
        const char* name;
        bool locked;
        Hotkey hotkey;
        HostEvent event;
        std::size_t forwarded;
    };
    const Case cases[] = {
        {"combination pressed", false, kCtrlWin, host_event::Pressed{HotkeyAction::dictate}, 1},
        {"key hotkey pressed while held", false, kCtrlF5, host_event::Pressed{HotkeyAction::dictate}, 1},
        {"key hotkey hold start while held", false, kCtrlF5, host_event::HoldStart{}, 1},
        {"key hotkey hold end", false, kCtrlF5, host_event::HoldEnd{}, 1},
        {"locked, combination", true, kCtrlWin, host_event::Pressed{HotkeyAction::dictate}, 0},
        {"locked, key hotkey", true, kCtrlF5, host_event::Pressed{HotkeyAction::dictate}, 0},
        {"locked, hold start", true, kCtrlWin, host_event::HoldStart{}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedHotkeyState state;
        state.remember(BindingMsg{HotkeyAction::dictate, c.hotkey});
        GuardDouble guard;
        guard.on_bus = true;
        guard.locked = c.locked;
        guard.keys_down_polls = 1000;  // the key is held all along
        HotkeyGate gate(&guard, state);
        EXPECT_EQ(gate.filter(c.event).size(), c.forwarded);
        EXPECT_EQ(guard.probes, 0) << "the keyboard was grabbed";
        EXPECT_EQ(guard.key_polls, 0) << "waited for keys to be let go";
    }
}

TEST(HotkeyGateBareDesktop, AKeyHotkeyHeldLongerThanTheReleaseWaitStillActs) {
    SharedHotkeyState state;
    state.remember(BindingMsg{HotkeyAction::paste_last, Hotkey{{}, 0x78u, "F9"}});
    GuardDouble guard;
    HotkeyGate gate(&guard, state);
    gate.release_wait = std::chrono::milliseconds(20);
    guard.keys_down_polls = 10;  // at 10 ms a poll: held for five times the release wait
    const auto out = gate.filter(host_event::Pressed{HotkeyAction::paste_last});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<host_event::Pressed>(out[0]));
    EXPECT_EQ(guard.probes, 1);
}

TEST(HotkeyGateBareDesktop, AnEndingLinkStopsWaitingForAHeldKey) {
    SharedHotkeyState state;
    state.remember(BindingMsg{HotkeyAction::paste_last, Hotkey{{}, 0x78u, "F9"}});
    GuardDouble guard;
    guard.keys_down_polls = 1 << 30;  // never let go
    HotkeyGate gate(&guard, state);
    std::atomic<bool> ending{false};
    gate.stopping = [&] { return ending.load(); };
    std::thread end_soon([&] {
        while (guard.key_polls < 3) std::this_thread::yield();
        ending = true;
    });
    EXPECT_TRUE(gate.filter(host_event::Pressed{HotkeyAction::paste_last}).empty());
    end_soon.join();
}

}  // namespace
}  // namespace ov::hotkey
