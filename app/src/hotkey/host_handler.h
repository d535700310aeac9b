#pragma once
// The host's side of the keyboard hook: feeds every key event to the state machine with the
// current bindings and flags, sends what it decides, and keeps the platform's grabs in step
// with the bindings (keys that may be swallowed, Esc while recording, the whole keyboard while
// capturing).

#include <functional>
#include <vector>

#include "hotkey/hook_machine.h"
#include "hotkey/shared_hotkey_state.h"
#include "platform/keyboard/keyboard_hook.h"

namespace ov::hotkey {

// The grabs that bindings and flags call for.
platform::keyboard::GrabSet grabs_for(const std::vector<HostBinding>& bindings, bool recording, bool capture);

class HostHandler final : public platform::keyboard::HookHandler {
public:
    using Send = std::function<void(FromHost)>;
    HostHandler(platform::keyboard::KeyboardHook& hook, SharedHotkeyState& state, Send send)
        : hook_(hook), state_(state), send_(std::move(send)) {}

    bool on_key(const platform::keyboard::KeyEvent& event) override;
    void on_wake() override { sync_grabs(); }
    void on_timer() override;

    // Grabs what the current bindings and flags need, and only then lets the state machine
    // decide by them: a key it swallows is then always one the platform routes to us.
    void sync_grabs();

private:
    platform::keyboard::KeyboardHook& hook_;
    SharedHotkeyState& state_;
    Send send_;
    // What the state machine decides by: taken with each set of grabs. Keys that were on their
    // way before the latest grabs took effect are decided by the one before.
    struct Snapshot {
        std::vector<HostBinding> bindings;
        bool recording = false;
        bool capture = false;
    };
    HookMachine machine_;
    Snapshot current_;
    Snapshot previous_;
};

}  // namespace ov::hotkey
