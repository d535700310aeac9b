/*
 * Turns key events into verdicts by tracking which keys are down and which hotkey they currently
 * match. on_key handles capture first, then key-downs, then key-ups. A binding with a key matches
 * on that key's press, while a modifiers-only one is remembered on press and, unless it starts a
 * hold, reported when the last modifier goes up. The spoilt flag blocks such matches until then.
 * Key-ups that never arrive are made good by sweep, so hold_started_ is shared by both paths to
 * end a hold once.
 */
#include "hotkey/hook_machine.h"

#include "hotkey/vk_codes.h"

namespace ov::hotkey {

std::optional<std::uint8_t> classify_typed_key(std::uint32_t k, bool command_modifier_held) {
    switch (k) {
        case vk::kBackspace:
        case vk::kShift:
        case vk::kControl:
        case vk::kMenu:
        case vk::kCapsLock:
        case vk::kLWin:
        case vk::kRWin: return std::nullopt;
        default: break;
    }
    if (k >= vk::kLShift && k <= vk::kRMenu) return std::nullopt;
    // A held command modifier outranks the key itself: code 65 gives 1 alone but 0 with Ctrl down.
    if (command_modifier_held) return 0;
    const bool text = (k >= 186 && k <= 192) || (k >= 96 && k <= 111) || (k >= 48 && k <= 57) || (k >= 65 && k <= 90) ||
                      (k >= 219 && k <= 223) || k == 226;
    return text ? 1 : 0;
}

std::uint8_t HookMachine::modifier_bits() const {
    std::uint8_t bits = 0;
    for (auto k : held_) bits |= vk::modifier_bit(k);
    return bits;
}

std::size_t HookMachine::count_held_modifiers() const {
    std::size_t n = 0;
    for (auto k : held_) n += vk::is_modifier(k) ? 1 : 0;
    return n;
}

bool HookMachine::command_modifier_held() const {
    for (auto k : held_)
        if (vk::modifier_bit(k) & (vk::kBitCtrl | vk::kBitAlt | vk::kBitWin)) return true;
    return false;
}

bool HookMachine::combination_matches(const Combination& c) const {
    // A right_only binding needs that exact key and nothing else down. Otherwise the bits must be
    // equal and no ordinary key may be held: Ctrl with a letter has two held keys but one
    // modifier, so it fails.
    if (c.right_only) return held_.size() == 1 && *held_.begin() == *c.right_only;
    return modifier_bits() == c.bits && count_held_modifiers() == held_.size();
}

// Cancelled is sent only if a hold had been announced; a combination still waiting for its release
// is dropped silently.
void HookMachine::cancel_combination(HookVerdict& v) {
    matched_combination_.reset();
    if (hold_started_) {
        hold_started_ = false;
        v.events.emplace_back(host_event::Cancelled{});
    }
}

void HookMachine::on_capture(const KeyInput& key, HookVerdict& v) {
    v.swallow = true;
    if (key.down) {
        // Escape gives up only as the first key; after another key it is captured like the rest.
        if (key.vk == vk::kEscape && captured_.empty()) {
            v.capture_ended = true;
            v.events.emplace_back(host_event::Captured{std::nullopt});
            return;
        }
        held_.insert(key.vk);
        std::uint32_t code = key.vk;
        // Generic modifier codes are recorded as the left key, but held_ keeps the code as
        // received so that the matching key-up can remove it.
        if (code == vk::kShift) code = vk::kLShift;
        else if (code == vk::kControl) code = vk::kLControl;
        else if (code == vk::kMenu) code = vk::kLMenu;
        captured_.insert(code);
        return;
    }
    held_.erase(key.vk);
    // Capture ends when the last held key goes up, reporting every key pressed meanwhile in
    // ascending code order. Releasing a key that was down before capture began reports nothing.
    if (held_.empty() && !captured_.empty()) {
        v.capture_ended = true;
        v.events.emplace_back(host_event::Captured{std::vector<std::uint32_t>(captured_.begin(), captured_.end())});
        captured_.clear();
    }
}

HookVerdict HookMachine::on_key(const KeyInput& key, std::span<const HostBinding> bindings, const HookFlags& flags) {
    HookVerdict v;
    if (key.injected) return v;
    if (flags.capture) {
        on_capture(key, v);
        return v;
    }
    captured_.clear();
    const std::uint32_t k = key.vk;
    const bool modifier = vk::is_modifier(k);

    if (key.down) {
        // Repeats of the matched hotkey key are swallowed without sending its event again.
        if (matched_key_ == k) {
            v.swallow = true;
            return v;
        }
        if (!held_.insert(k).second) {
            // a repeat of a key that is not part of a hotkey
        } else if (modifier && matched_combination_) {
            // One more modifier breaks the match: after Ctrl+Win, pressing Shift changes the bits
            // and spoils the attempt.
            if (!combination_matches(*matched_combination_)) {
                spoilt_ = true;
                cancel_combination(v);
            }
        } else if (modifier) {
            if (!spoilt_) {
                for (const auto& b : bindings) {
                    if (b.key) continue;
                    Combination c{b.action, b.right_only, b.bits};
                    if (!combination_matches(c)) continue;
                    matched_combination_ = c;
                    if (b.bits & (vk::kBitAlt | vk::kBitWin)) v.inject_dummy = true;
                    if (b.action == HotkeyAction::dictate && flags.hold) {
                        hold_started_ = true;
                        v.events.emplace_back(host_event::HoldStart{});
                    }
                    break;
                }
            }
        } else {
            const std::uint8_t mask = modifier_bits();
            // The new key is already in held_, so it must be the only ordinary key down:
            // Ctrl+Shift+K passes with 3 = 2 + 1, but with J also held 4 is not 3.
            if (held_.size() == count_held_modifiers() + 1) {
                for (const auto& b : bindings) {
                    if (b.key != k || b.bits != mask) continue;
                    matched_key_ = k;
                    if (mask & (vk::kBitAlt | vk::kBitWin)) v.inject_dummy = true;
                    if (b.action != HotkeyAction::dictate) {
                        v.events.emplace_back(host_event::Pressed{b.action});
                    } else if (flags.hold) {
                        hold_started_ = true;
                        v.events.emplace_back(host_event::HoldStart{});
                    } else {
                        v.events.emplace_back(host_event::Pressed{HotkeyAction::dictate});
                    }
                    v.swallow = true;
                    return v;
                }
            }
            if (k == vk::kEscape && mask == 0 && flags.recording) {
                // Forgetting Escape at once keeps this swallowed press from counting as a held key
                // in later matches.
                held_.erase(k);
                v.events.emplace_back(host_event::Esc{});
                v.swallow = true;
                return v;
            }
            // An ordinary shortcut such as Ctrl+C must not also fire a Ctrl-only binding when Ctrl
            // is released.
            if (mask != 0) {
                spoilt_ = true;
                if (matched_combination_) cancel_combination(v);
            }
        }
        v.typed = classify_typed_key(k, command_modifier_held());
        return v;
    }

    held_.erase(k);
    // Releasing the key ends the hold even with its modifiers still down, and the key-up is
    // swallowed like its key-down.
    if (matched_key_ == k) {
        matched_key_.reset();
        if (hold_started_) {
            hold_started_ = false;
            v.events.emplace_back(host_event::HoldEnd{});
        }
        v.swallow = true;
        return v;
    }
    if (modifier) {
        // A modifiers-only hold ends at the first modifier released. With a matched key, the hold
        // goes on until that key goes up.
        if (!matched_key_ && hold_started_) {
            hold_started_ = false;
            v.events.emplace_back(host_event::HoldEnd{});
        }
        if (count_held_modifiers() == 0) {
            auto combination = matched_combination_;
            matched_combination_.reset();
            // In hold mode dictate was already reported by HoldStart, so no Pressed follows.
            if (combination && !spoilt_) {
                if (combination->action != HotkeyAction::dictate)
                    v.events.emplace_back(host_event::Pressed{combination->action});
                else if (!flags.hold) v.events.emplace_back(host_event::Pressed{HotkeyAction::dictate});
            }
            spoilt_ = false;
        }
    }
    return v;
}

std::vector<HostEvent> HookMachine::sweep(const std::function<bool(std::uint32_t)>& is_down, bool& all_up) {
    std::vector<HostEvent> events;
    all_up = true;
    if (held_.empty()) return events;
    // Matching state stays untouched while something is still down; once nothing is, a pending
    // combination is dropped without a Pressed.
    std::erase_if(held_, [&](std::uint32_t k) { return !is_down(k); });
    if (!held_.empty()) {
        all_up = false;
        return events;
    }
    matched_combination_.reset();
    spoilt_ = false;
    matched_key_.reset();
    if (hold_started_) {
        hold_started_ = false;
        events.emplace_back(host_event::HoldEnd{});
    }
    return events;
}

}  // namespace ov::hotkey
