#pragma once
// The decisions of the keyboard hook as a pure state machine: one key event in, a verdict out
// (swallow or pass on, the events for the application, whether to send the dummy key, the kind
// of typing notice). The platform backend feeds it and carries out the verdict.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <unordered_set>
#include <vector>

#include "hotkey/host_protocol.h"
#include "hotkey/shared_hotkey_state.h"

namespace ov::hotkey {

struct KeyInput {
    std::uint32_t vk = 0;
    bool down = false;
    bool injected = false;  // synthesized by some program (ours included): left alone
};

struct HookFlags {
    bool hold = false;
    bool recording = false;
    bool capture = false;
};

struct HookVerdict {
    bool swallow = false;
    bool inject_dummy = false;          // send the dummy key now, after this event
    bool capture_ended = false;         // capture finished: clear the shared capture flag
    std::optional<std::uint8_t> typed;  // send a typing notice of this kind
    std::vector<HostEvent> events;      // for the application, in order
};

// The kind of typing notice a passed-on key-down gives: none for keys that type nothing and
// change nothing (Backspace, Caps Lock, modifiers), 0 for command keys and chords with Ctrl, Alt
// or Win held, 1 for keys that type text.
std::optional<std::uint8_t> classify_typed_key(std::uint32_t vk, bool command_modifier_held);

class HookMachine {
public:
    HookVerdict on_key(const KeyInput& key, std::span<const HostBinding> bindings, const HookFlags& flags);

    // The stuck-key sweep: drops every held key that `is_down` reports up. When nothing is left
    // held, resets the matching state (ending a hold with HoldEnd) and returns true in `all_up`.
    std::vector<HostEvent> sweep(const std::function<bool(std::uint32_t)>& is_down, bool& all_up);

    // Queries over the held keys.
    std::uint8_t modifier_bits() const;
    std::size_t count_held_modifiers() const;
    bool command_modifier_held() const;
    const std::unordered_set<std::uint32_t>& held_keys() const { return held_; }
    bool hold_started() const { return hold_started_; }

private:
    struct Combination {
        HotkeyAction action;
        std::optional<std::uint32_t> right_only;
        std::uint8_t bits;
    };
    bool combination_matches(const Combination& c) const;
    void on_capture(const KeyInput& key, HookVerdict& v);
    void cancel_combination(HookVerdict& v);

    std::optional<std::uint32_t> matched_key_;
    std::optional<Combination> matched_combination_;
    std::unordered_set<std::uint32_t> held_;
    std::set<std::uint32_t> captured_;
    bool spoilt_ = false;
    bool hold_started_ = false;
};

}  // namespace ov::hotkey
