#include "hotkey/host_handler.h"

#include "hotkey/vk_codes.h"

namespace ov::hotkey {

namespace kb = platform::keyboard;

kb::GrabSet grabs_for(const std::vector<HostBinding>& bindings, bool recording, bool capture) {
    kb::GrabSet grabs;
    // A modifier given as a binding's key never matches, so there is nothing to grab for it.
    for (const auto& b : bindings)
        if (b.key && !vk::is_modifier(*b.key)) grabs.keys.push_back(kb::GrabKey{*b.key, b.bits});
    if (recording) grabs.keys.push_back(kb::GrabKey{vk::kEscape, 0});
    grabs.whole_keyboard = capture;
    return grabs;
}

bool HostHandler::on_key(const kb::KeyEvent& event) {
    // The hold flag takes effect at the next key; bindings, recording and capture change
    // together with their grabs (sync_grabs).
    const Snapshot& snap = event.before_grabs ? previous_ : current_;
    const HookFlags flags{state_.hold.load(std::memory_order_relaxed), snap.recording, snap.capture};
    HookVerdict v = machine_.on_key(KeyInput{event.vk, event.down, event.injected}, snap.bindings, flags);
    if (v.capture_ended) {
        // Let go of the keyboard before anyone hears that capture is over, so the next key the
        // user types already reaches the window in front.
        state_.capture.store(false, std::memory_order_relaxed);
        sync_grabs();
        previous_.capture = false;  // over for keys still on their way too
    }
    for (auto& e : v.events) send_(EventMsg{std::move(e)});
    if (v.inject_dummy) hook_.send_dummy_key();
    // Every qualifying key-down gets its notice: the application keeps the last one and rewrites
    // its copy after each insertion, so skipping repeats here would let the two drift apart.
    if (v.typed) send_(TypedMsg{hook_.foreground_window(), *v.typed});
    return v.swallow;
}

void HostHandler::on_timer() {
    bool all_up = true;
    for (auto& e : machine_.sweep([&](std::uint32_t k) { return hook_.is_key_down(k); }, all_up))
        send_(EventMsg{std::move(e)});
    if (all_up) sync_grabs();  // also retries grabs the desktop refused before
}

void HostHandler::sync_grabs() {
    Snapshot next{state_.bindings(), state_.recording.load(std::memory_order_relaxed),
                  state_.capture.load(std::memory_order_relaxed)};
    hook_.set_grabs(grabs_for(next.bindings, next.recording, next.capture));
    previous_ = std::move(current_);
    current_ = std::move(next);
}

}  // namespace ov::hotkey
