#pragma once
// How one insertion ended, and the user's clipboard waiting to be put back after a paste.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ov::insert {

// Reasons a text was not inserted. The first three leave the text on the clipboard.
inline constexpr std::string_view kFocusMoved = "focus_moved";        // another window came to the front
inline constexpr std::string_view kNoWindow = "no_window";            // no target, our own window, or a shell surface
inline constexpr std::string_view kPasteFailed = "paste_failed";      // neither the paste key nor typing could be sent
inline constexpr std::string_view kClipboardBusy = "clipboard_busy";  // not even the copy to the clipboard worked

struct InsertOutcome {
    bool inserted = false;
    // inserted: the target's app name (may be empty text); none when the target was the program's
    // own setup window and nothing was pasted (the text goes to that window by its event instead).
    std::optional<std::string> app;
    // not inserted: one of the reasons above.
    std::string reason;

    static InsertOutcome inserted_into(std::string app_name) { return {true, std::move(app_name), {}}; }
    static InsertOutcome inserted_into_setup_window() { return {true, std::nullopt, {}}; }
    static InsertOutcome not_inserted(std::string_view why) { return {false, std::nullopt, std::string(why)}; }

    friend bool operator==(const InsertOutcome&, const InsertOutcome&) = default;
};

class RestoreState;  // the inserter's one pending restore (restore.h)

// The user's clipboard as it was before a paste, to be put back once the target has fetched the
// pasted text (plus a short grace), or after a bound of a few seconds, unless another program took
// the clipboard meanwhile. Move-only. Empty when nothing was pasted.
//
// The restore itself never depends on the caller: run() only waits for it. A handle that is
// dropped without run() runs it in its destructor (the user's clipboard is never left behind).
// When another insertion starts before the restore happened, that insertion takes the pending
// restore over (it keeps the user's clipboard, not the earlier dictated text), and this handle's
// run() returns once the takeover is recorded.
class ClipboardRestore {
public:
    ClipboardRestore() = default;
    ClipboardRestore(std::shared_ptr<RestoreState> state, std::uint64_t serial)
        : state_(std::move(state)), serial_(serial) {}
    ClipboardRestore(ClipboardRestore&& other) noexcept { *this = std::move(other); }
    ClipboardRestore& operator=(ClipboardRestore&& other) noexcept;
    ClipboardRestore(const ClipboardRestore&) = delete;
    ClipboardRestore& operator=(const ClipboardRestore&) = delete;
    ~ClipboardRestore();

    // Whether a restore is attached (a paste happened and run() has not been called).
    bool pending() const { return state_ != nullptr; }

    // Any thread, once (later calls do nothing): blocks until the user's clipboard is back, the
    // restore was skipped because another program owns the clipboard now, or a later insertion
    // took it over. At most the restore bound plus the time to write the saved data.
    void run();

private:
    std::shared_ptr<RestoreState> state_;
    std::uint64_t serial_ = 0;
};

struct InsertResult {
    InsertOutcome outcome;
    ClipboardRestore restore;  // pending only after a successful paste; run it after reporting the outcome
};

}  // namespace ov::insert
