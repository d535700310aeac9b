#pragma once
// The session's own word on whether it is locked or blanked, from D-Bus: logind's LockedHint of
// our session (system bus) and the screen-saver services of the session bus (the freedesktop and
// the GNOME interface: GetActive, ActiveChanged). Each is followed as it changes, on a thread of
// its own with its own GLib main context; a service that starts or ends later is picked up too.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ov::platform::session {

class BusLockWatch {
public:
    // `on_change` runs on the watch's thread after any answer changed what it reports.
    // Waits (briefly) for the first answers of the services found at start.
    explicit BusLockWatch(std::function<void()> on_change);
    ~BusLockWatch();
    BusLockWatch(const BusLockWatch&) = delete;
    BusLockWatch& operator=(const BusLockWatch&) = delete;

    // Any thread. Some service that says when the session is locked or blanked is on the bus.
    bool any_present() const { return present_.load() != 0; }
    // Any thread. Some such service says the session is locked or blanked now.
    bool any_active() const { return active_.load() != 0; }

    struct Impl;

private:
    std::atomic<unsigned> present_{0};  // one bit per source
    std::atomic<unsigned> active_{0};
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
};

}  // namespace ov::platform::session
