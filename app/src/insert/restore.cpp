// The pending clipboard restore and its handle.

#include "insert/restore.h"

#include <string>

#include "applog/log.h"
#include "insert/outcome.h"

namespace ov::insert {
namespace {

// Keeps at most one pending restore: the user's saved selections, each with the generation under
// which the pasted text is served. A paste records it under a new serial, and it ends when the
// handle with that serial runs, when a later insertion empties it through take_over and take_rest,
// or when quitting forces it. Saved data is written back only where that generation still owns the
// selection.
const char* selection_name(platform::insertion::Selection which) {
    return which == platform::insertion::Selection::clipboard ? "clipboard" : "primary selection";
}

}  // namespace

std::optional<RestoreState::Held> RestoreState::take_over(Selection which) {
    if (!pending_) return std::nullopt;
    auto& held = pending_->held;
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->which != which) continue;
        std::optional<Held> out;
        if (desktop_.still_owner(which, it->generation)) out = std::move(*it);
        // Erased even when ownership is lost, so take_rest cannot hand the stale entry on; the
        // caller then saves the selection afresh.
        held.erase(it);
        return out;
    }
    return std::nullopt;
}

std::vector<RestoreState::Held> RestoreState::take_rest() {
    std::vector<Held> rest;
    if (pending_) rest = std::move(pending_->held);
    // With the serial gone, the earlier paste's handle finds nothing to restore and its run()
    // returns.
    pending_.reset();
    return rest;
}

void RestoreState::give_back(std::vector<Held> held) {
    if (held.empty()) return;
    if (!pending_) {
        restore_now(held);
        return;
    }
    // take_over leaves pending_ set even when its list becomes empty, so entries rejoin under
    // their old serial and the original handle still restores them.
    for (auto& h : held) pending_->held.push_back(std::move(h));
}

std::uint64_t RestoreState::record(std::vector<Held> held, Selection fetched_by) {
    // Replaces whatever was pending, so the caller must first empty it with take_rest or that
    // saved data is lost.
    pending_ = Pending{++next_serial_, std::move(held), fetched_by};
    return pending_->serial;
}

void RestoreState::restore_now(std::vector<Held>& held) {
    for (auto& h : held) {
        if (!desktop_.still_owner(h.which, h.generation)) {
            applog::log_line(std::string("insert: ") + selection_name(h.which) +
                             " changed since the paste, not restoring");
            continue;
        }
        auto done = desktop_.own_saved(h.which, std::move(h.saved));
        if (!done) applog::log_line("insert: could not restore the clipboard: " + done.error().text());
    }
    held.clear();
}

void RestoreState::run(std::uint64_t serial) {
    Selection which;
    std::uint64_t generation = 0;
    bool wait = false;
    {
        auto guard = lock();
        if (!pending_ || pending_->serial != serial) return;
        which = pending_->fetched_by;
        for (const auto& h : pending_->held) {
            if (h.which == which) {
                generation = h.generation;
                wait = true;
            }
        }
    }
    // Waits without the lock, so another insertion can take the restore over meanwhile; that is
    // why the serial is compared again below.
    if (wait && !desktop_.wait_fetched(which, generation, bound_, grace_) && desktop_.still_owner(which, generation)) {
        applog::log_line("insert: the window did not fetch the text within " + std::to_string(bound_.count()) +
                         " ms, restoring the clipboard");
    }
    auto guard = lock();
    if (!pending_ || pending_->serial != serial) return;  // a later insertion took it over
    restore_now(pending_->held);
    pending_.reset();
}

void RestoreState::run_pending_now() {
    auto guard = lock();
    if (!pending_) return;
    restore_now(pending_->held);
    pending_.reset();
}

ClipboardRestore& ClipboardRestore::operator=(ClipboardRestore&& other) noexcept {
    if (this != &other) {
        // The handle being overwritten finishes its own restore first, which may block.
        run();
        state_ = std::move(other.state_);
        serial_ = other.serial_;
        other.state_.reset();
    }
    return *this;
}

ClipboardRestore::~ClipboardRestore() { run(); }

void ClipboardRestore::run() {
    if (!state_) return;
    // Detaching the state first turns later calls, the destructor's included, into no-ops.
    auto state = std::move(state_);
    state_.reset();
    state->run(serial_);
}

}  // namespace ov::insert
