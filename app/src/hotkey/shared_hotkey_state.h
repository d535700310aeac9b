#pragma once
// What a keyboard-hook host must know: the bound hotkeys and the hold, recording and capture
// flags. The host's reader thread fills it from the application's messages and the hook reads
// it; the application keeps the same record to replay it to every new host.

#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "hotkey/host_protocol.h"

namespace ov::hotkey {

// One bound hotkey, compiled for matching.
struct HostBinding {
    HotkeyAction action;
    std::vector<std::string> mods;            // as received, for the replay
    std::optional<std::uint32_t> key;         // none: a combination of modifiers only
    std::optional<std::string> keyName;       // for the replay
    std::optional<std::uint32_t> right_only;  // 161, 163 or 165 for a lone right-side modifier
    std::uint8_t bits = 0;                    // Ctrl 1, Alt 2, Shift 4, Win 8
    bool operator==(const HostBinding&) const = default;
};

// Compiles a hotkey's modifier names; none when a name is unknown or a right-side name is not alone.
std::optional<HostBinding> compile_binding(HotkeyAction action, const Hotkey& hotkey);

class SharedHotkeyState {
public:
    std::atomic<bool> hold{false};
    std::atomic<bool> recording{false};
    std::atomic<bool> capture{false};

    // A copy of the bindings in list order (at most one per action).
    std::vector<HostBinding> bindings() const;
    void bindings_into(std::vector<HostBinding>& out) const;

    // Applies one message. Never fails: a binding that does not compile leaves its action unbound.
    void remember(const ToHost& msg);

    // The whole state as messages: every binding, then hold, recording and capture.
    std::vector<ToHost> replay() const;

private:
    mutable std::shared_mutex lock_;
    std::vector<HostBinding> bindings_;
};

inline void remember_host_state(SharedHotkeyState& state, const ToHost& msg) { state.remember(msg); }

}  // namespace ov::hotkey
