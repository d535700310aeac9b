/*
 * Turns hotkey messages into a compact form for matching, and back into messages for a replay. One
 * message at a time updates either an atomic flag or the binding list, which a shared mutex guards
 * so that several readers can copy it at once. Compiled bindings keep the received names, from
 * which the replay rebuilds each hotkey.
 */
#include "hotkey/shared_hotkey_state.h"

#include <mutex>

#include "hotkey/vk_codes.h"

namespace ov::hotkey {

std::optional<HostBinding> compile_binding(HotkeyAction action, const Hotkey& hotkey) {
    // `bits` starts at 0 and gathers one bit per name, so "ctrl" and "alt" give 1 | 2 = 3. "rctrl"
    // sets the same bit as "ctrl", and only `right_only` tells them apart.
    HostBinding b{action, hotkey.mods, hotkey.key, hotkey.keyName, std::nullopt, 0};
    for (const auto& name : hotkey.mods) {
        if (name == "ctrl") b.bits |= vk::kBitCtrl;
        else if (name == "alt") b.bits |= vk::kBitAlt;
        else if (name == "shift") b.bits |= vk::kBitShift;
        else if (name == "win") b.bits |= vk::kBitWin;
        else if (name == "rctrl") {
            b.bits |= vk::kBitCtrl;
            b.right_only = vk::kRControl;
        } else if (name == "ralt") {
            b.bits |= vk::kBitAlt;
            b.right_only = vk::kRMenu;
        } else if (name == "rshift") {
            b.bits |= vk::kBitShift;
            b.right_only = vk::kRShift;
        } else return std::nullopt;
    }
    if (b.right_only && hotkey.mods.size() > 1) return std::nullopt;
    return b;
}

std::vector<HostBinding> SharedHotkeyState::bindings() const {
    std::shared_lock lk(lock_);
    return bindings_;
}

void SharedHotkeyState::bindings_into(std::vector<HostBinding>& out) const {
    std::shared_lock lk(lock_);
    // Assigning into the caller's vector lets repeated calls reuse its storage.
    out.assign(bindings_.begin(), bindings_.end());
}

void SharedHotkeyState::remember(const ToHost& msg) {
    if (const auto* h = std::get_if<HoldMsg>(&msg)) {
        hold.store(h->on, std::memory_order_relaxed);
    } else if (const auto* r = std::get_if<RecordingMsg>(&msg)) {
        recording.store(r->on, std::memory_order_relaxed);
    } else if (const auto* c = std::get_if<CaptureMsg>(&msg)) {
        capture.store(c->on, std::memory_order_relaxed);
    } else {
        const auto& b = std::get<BindingMsg>(msg);
        std::unique_lock lk(lock_);
        // The old binding goes before the new one is compiled, so a message without a hotkey
        // unbinds the action, and a rebound action moves to the end of the list.
        std::erase_if(bindings_, [&](const HostBinding& e) { return e.action == b.action; });
        if (!b.hotkey) return;
        if (auto compiled = compile_binding(b.action, *b.hotkey)) bindings_.push_back(std::move(*compiled));
    }
}

std::vector<ToHost> SharedHotkeyState::replay() const {
    std::vector<ToHost> out;
    {
        std::shared_lock lk(lock_);
        for (const auto& b : bindings_) out.emplace_back(BindingMsg{b.action, Hotkey{b.mods, b.key, b.keyName}});
    }
    // The flags are read after the lock is released, so they and the bindings are not one
    // snapshot.
    out.emplace_back(HoldMsg{hold.load(std::memory_order_relaxed)});
    out.emplace_back(RecordingMsg{recording.load(std::memory_order_relaxed)});
    out.emplace_back(CaptureMsg{capture.load(std::memory_order_relaxed)});
    return out;
}

}  // namespace ov::hotkey
