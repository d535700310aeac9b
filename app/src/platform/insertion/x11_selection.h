#pragma once
// The CLIPBOARD and PRIMARY selections on X11 for insertion. One long-lived owner thread with its
// own display and window holds our ownership and serves every request (TARGETS, TIMESTAMP, the
// offered targets, INCR for large data), notices other owners through XFixes, and at quit asks a
// clipboard manager to take our data (SAVE_TARGETS). Saving another owner's data runs on the
// caller's thread through a second display. Internal to the X11 insertion backend.

#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/insertion/insertion.h"

namespace ov::platform::insertion {

class X11Selections {
public:
    // Opens both displays and starts the owner thread; null when there is no display.
    static std::unique_ptr<X11Selections> open();
    ~X11Selections();

    bool xfixes_present() const { return xfixes_; }

    Result<SavedSelection> save(Selection which);
    // Reads the current owner's data in the background, so that a save soon after costs no round
    // trip to that owner; the copy is dropped as soon as the owner changes.
    void prefetch(Selection which);
    Result<std::uint64_t> own_text(Selection which, const std::string& text);
    Result<void> own_saved(Selection which, SavedSelection saved);
    bool still_owner(Selection which, std::uint64_t generation);
    bool wait_fetched(Selection which, std::uint64_t generation, std::chrono::milliseconds bound,
                      std::chrono::milliseconds grace);
    // Fetches served so far no longer count for `wait_fetched`. Called just before a paste key goes
    // out, so a clipboard manager copying our text the moment we own it is not taken for the target
    // fetching it. Any thread.
    void forget_fetches();
    void hand_to_clipboard_manager();

    struct Transfer;  // one INCR transfer to a requestor

private:
    X11Selections() = default;

    struct Served {
        bool owned = false;
        std::uint64_t generation = 0;
        bool text = false;  // the targets carry our text (fetches count)
        std::shared_ptr<const std::vector<SavedTarget>> targets;
        std::vector<Atom> target_atoms;  // same order as targets
        std::vector<Atom> type_atoms;
        Time since = 0;
        int fetches = 0;
        int transfers = 0;  // INCR transfers still running
        std::chrono::steady_clock::time_point last_fetch{};
    };

    struct Cache {
        bool valid = false;
        std::uint64_t changes = 0;  // owner_changes_ when it was read
        SavedSelection data;
    };
    // Processes every owner change the server has reported so far (owner thread round trip).
    void sync_owner_events();
    std::optional<SavedSelection> cached(int index);
    Result<SavedSelection> fetch_locked(Selection which);  // under request_mutex_
    void prefetch_loop();

    // Runs `task` on the owner thread and waits for it.
    void run_on_owner(std::function<void()> task);
    Result<std::uint64_t> take(Selection which, std::shared_ptr<const std::vector<SavedTarget>> targets, bool text,
                               bool give_up);
    void owner_loop();
    void handle(XEvent& ev);
    void serve(const XSelectionRequestEvent& req);
    void continue_transfers(const XPropertyEvent& ev);
    void drop_transfers_of(Window requestor);
    void transfer_ended(const Transfer& t);
    void lost_if_not_owner(int index);
    Atom selection_atom(Selection which) const { return which == Selection::clipboard ? clipboard_ : primary_; }
    int index_of(Atom selection) const { return selection == clipboard_ ? 0 : selection == primary_ ? 1 : -1; }

    // Owner thread.
    Display* odpy_ = nullptr;
    Window owin_ = None;
    int wake_fd_ = -1;
    std::thread thread_;
    bool stop_ = false;
    bool xfixes_ = false;
    int xfixes_event_base_ = 0;
    Atom clipboard_ = None, primary_ = None, targets_ = None, timestamp_ = None, incr_ = None, multiple_ = None,
         save_targets_ = None, manager_ = None, atom_pair_ = None;
    std::vector<std::unique_ptr<Transfer>> transfers_;
    bool awaiting_manager_ = false;

    // Shared state, under mutex_.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::array<Served, 2> served_;
    std::array<Served, 2> previous_;  // our offer before the current one, while it was ours to the end
    std::deque<std::function<void()>> tasks_;
    std::uint64_t next_generation_ = 0;
    std::array<std::uint64_t, 2> owner_changes_{};  // XFixes owner notices seen per selection
    std::array<Cache, 2> cache_;
    std::array<bool, 2> prefetch_wanted_{};
    std::set<Window> own_requestors_;  // our save windows: their requests are not the target fetching
    bool prefetch_stop_ = false;
    std::thread prefetcher_;

    // Requestor side (saving another owner's data), under request_mutex_.
    std::mutex request_mutex_;
    Display* rdpy_ = nullptr;
    Atom save_property_ = None;
    std::vector<Window> save_windows_;  // one requestor window per target asked for at once
    void drop_save_windows();
    std::vector<Atom> common_atoms_;          // the usual text targets, asked for with the target list
    std::map<Atom, std::string> atom_names_;  // names of targets and types seen (atoms live as long as the server)
    bool name_atoms(const std::vector<Atom>& atoms);  // fills atom_names_ in one round trip
};

}  // namespace ov::platform::insertion
