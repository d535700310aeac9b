#pragma once
// The one pending clipboard restore of an inserter. After a paste it holds the user's selections
// as they were and the generations of our ownership; the restore waits until the target fetched the
// text (or a bound), then serves the user's data again where we still own the selection. A later
// insertion that starts before the restore happened takes the saved data over instead of saving
// our own earlier text as "the user's clipboard". Internal to the inserter.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/insertion/insertion.h"

namespace ov::insert {

class RestoreState {
public:
    using Selection = platform::insertion::Selection;
    using SavedSelection = platform::insertion::SavedSelection;

    struct Held {
        Selection which;
        SavedSelection saved;      // the user's data
        std::uint64_t generation;  // our ownership holding the pasted text
    };

    RestoreState(platform::insertion::Desktop& desktop, std::chrono::milliseconds bound,
                 std::chrono::milliseconds grace)
        : desktop_(desktop), bound_(bound), grace_(grace) {}

    // The lock every step below runs under; insertions hold it while they save, own and record.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

    // Under lock(): takes the pending restore's entry for `which` out when our ownership of that
    // selection still holds (else none: the user copied something since, or nothing pends).
    std::optional<Held> take_over(Selection which);

    // Under lock(): the selections of the pending restore that the new insertion does not cover
    // (they keep their own generation); the pending restore is then forgotten.
    std::vector<Held> take_rest();

    // Under lock(): returns entries taken with take_over to the pending restore they came from,
    // which then runs at its own time; restores them now when that restore is gone.
    void give_back(std::vector<Held> held);

    // Under lock(): records a new pending restore; answers its serial. `fetched_by` is the
    // selection the paste key reads.
    std::uint64_t record(std::vector<Held> held, Selection fetched_by);

    // Under lock(): serves `held` again now where we still own it; logs what it did not restore.
    void restore_now(std::vector<Held>& held);

    // The body of ClipboardRestore::run for `serial`: waits for the fetch, then restores, unless a
    // later insertion took over. Any thread; not under lock().
    void run(std::uint64_t serial);

    // Runs whatever pends at once, without waiting for the fetch (quit).
    void run_pending_now();

private:
    struct Pending {
        std::uint64_t serial = 0;
        std::vector<Held> held;
        Selection fetched_by = Selection::clipboard;
    };

    platform::insertion::Desktop& desktop_;
    std::chrono::milliseconds bound_;
    std::chrono::milliseconds grace_;
    std::mutex mutex_;
    std::optional<Pending> pending_;
    std::uint64_t next_serial_ = 0;
};

}  // namespace ov::insert
