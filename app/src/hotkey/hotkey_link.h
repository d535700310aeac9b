#pragma once
// The application's side of the keyboard-hook host: the three hotkey slots and the push of them
// (with the hold mode) to the host, the one way every part of the application sends the host a
// message, and the "hotkey-link" thread that starts the host (this program with --hotkey-host),
// replays what it must know, forwards its key events and starts it again whenever it stops.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "hotkey/host_protocol.h"
#include "hotkey/shared_hotkey_state.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::platform::session {
class SessionGuard;
}  // namespace ov::platform::session

namespace ov::hotkey {

// What the application remembers for the next host: bindings, hold, recording, capture.
SharedHotkeyState& app_hotkey_state();

// Any thread; never fails towards the caller. Remembers the message for the replay, then writes
// it to the running host (if any) within kHostWriteDeadline; a failed write ends that host, and
// the link starts a new one that gets the whole state in its replay.
void send_to_host(const ToHost& message);
inline constexpr std::chrono::milliseconds kHostWriteDeadline{500};

// Any thread: the binding for one action (none removes it).
void set_hotkey_slot(HotkeyAction action, const std::optional<Hotkey>& hotkey);

// Any thread but with no database lock held: loads the settings, sets the three slots, logs the
// dictation hotkey, sends the hold flag and tells the tray the hotkey's display text.
void apply_hotkeys(state::AppState& app);

// The tray's hotkey text (set by the tray once it exists; none: nobody listens). Called by
// apply_hotkeys on the caller's thread with the display text of the dictation hotkey.
void set_hotkey_text_listener(std::function<void(const std::string& display_text)> listener);

// How the link decides about the key events that would start something: none while the session
// is locked or blank. Where the session says so on the bus, that alone decides; on a bare desktop
// an active keyboard grab by another client (a locker's) blocks them too.
class HotkeyGate {
public:
    // `guard` may be null (no display to ask: every event passes).
    HotkeyGate(platform::session::SessionGuard* guard, const SharedHotkeyState& state);
    // The events to forward in place of this one (none, the event, or Cancelled for a hold whose
    // start could not be verified and whose end finds the session locked).
    std::vector<HostEvent> filter(const HostEvent& event);

    // At the end of a hold of a key hotkey whose start could not be told from a locker's grab: how
    // long to wait for the other keys to be let go before looking for a foreign grab.
    std::chrono::milliseconds release_wait{1000};
    // Whether the link is ending (then a wait for keys to be let go gives up); none: never.
    std::function<bool()> stopping;

private:
    bool blocked_now();
    // False when `bound` passed or the link is ending with a key still down.
    bool wait_keys_up(std::optional<std::chrono::milliseconds> bound);
    bool binding_has_key(HotkeyAction action) const;

    platform::session::SessionGuard* guard_;
    const SharedHotkeyState& state_;
    bool hold_unverified_ = false;
};

struct LinkOptions {
    std::string exe;                                 // this program; empty: /proc/self/exe
    std::vector<std::string> args{"--hotkey-host"};  // what the host is started with
    std::function<void(HostEvent)> forward;          // to the dictation thread
    // The host's typing notices (the window in front at a key-down, 1 for a text key): to the
    // insertion's slot.
    std::function<void(std::int64_t window, std::uint8_t kind)> on_typed;
    std::function<std::unique_ptr<platform::session::SessionGuard>()> open_guard;  // none: no gate
    std::chrono::milliseconds short_run{10000};
    std::chrono::milliseconds wait_after_stop{1000};
    std::chrono::milliseconds wait_after_many_stops{30000};
};

// The running link thread.
class HotkeyLink {
public:
    // Starts the "hotkey-link" thread; throws std::system_error when it cannot be started.
    static std::unique_ptr<HotkeyLink> start(LinkOptions options);
    ~HotkeyLink();  // stops the thread, ending the host
    HotkeyLink(const HotkeyLink&) = delete;
    HotkeyLink& operator=(const HotkeyLink&) = delete;

    // Any thread: the running host's process id, 0 while none runs (tests).
    int host_pid() const;
    // Hosts started so far (tests).
    int hosts_started() const;

    struct Shared;

private:
    HotkeyLink() = default;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace ov::hotkey
