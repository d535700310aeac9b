#pragma once
// Text insertion: the decisions between a finished text and the window the user works in. Whether
// a target may get the text at all, waiting for held modifier keys, the space in front, pasting
// through the clipboard (the user's clipboard saved first and put back after the target fetched
// the text), typing as the fallback, and leaving the text on the clipboard with a reason when it
// must not be inserted. Also paste-last: bringing the remembered window back before inserting.
//
// Plain C++ over the insertion facility (platform/insertion/insertion.h); the program's one
// instance sits on the X11 backend (system_insert.h), tests give it a recording fake.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "insert/outcome.h"
#include "insert/target_window.h"

namespace ov::platform::insertion {
class Desktop;
}

namespace ov::insert {

class RestoreState;

struct InserterConfig {
    // The program's own process id: its windows (main, pill, setup) never get text.
    std::uint32_t own_process_id = 0;
    // The open first-run setup window, or 0. Read on every insertion; any thread.
    std::function<WindowId()> setup_window = [] { return WindowId{0}; };
    // The clock and sleep the waits use (tests drive both).
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;  // default: std::this_thread::sleep_for
};

// Limits of the waits. The restore bound is what a slow target gets to fetch the text.
inline constexpr std::chrono::milliseconds kHeldKeysWaitMs{600};
inline constexpr std::chrono::milliseconds kRestoreBoundMs{3000};
inline constexpr std::chrono::milliseconds kRestoreGraceMs{150};
inline constexpr std::chrono::milliseconds kRefocusWaitMs{500};
inline constexpr std::chrono::milliseconds kRefocusSettleMs{60};

class Inserter {
public:
    Inserter(platform::insertion::Desktop& desktop, InserterConfig config);
    ~Inserter();
    Inserter(const Inserter&) = delete;
    Inserter& operator=(const Inserter&) = delete;

    // Any thread: the window in front now, described for insertion; none when nothing is in front.
    // Never fails otherwise: unknown parts stay empty.
    std::optional<TargetWindow> describe_foreground();

    // Pipeline or paste thread: puts `text` into `target` without moving the focus. Control
    // characters other than line feed and tab are removed first. Blocking: up to the held-key wait,
    // the clipboard save (bounded per target) and the paste. Never fails as a whole: every path
    // ends in an outcome. The restore in the result is pending only after a successful paste.
    InsertResult insert_text(const std::string& text, const std::optional<TargetWindow>& target);

    // Paste thread (paste-last, a history entry): when nothing, one of the program's own windows or
    // a shell surface is in front, brings `remembered` back (restoring it when minimised) and waits
    // for it to come to the front; then inserts the text. The text is pasted only into the window
    // that is then in front and only when it is the remembered one (else "focus_moved" with the text
    // on the clipboard); with a real application window already in front, that one gets the text.
    // `remembered` is normally last_target_window() (follower.h); 0 for none ("no_window").
    InsertResult paste_into_remembered(const std::string& text, WindowId remembered);

    // Any thread: the text onto the clipboard (and kept there), or "clipboard_busy".
    Result<void> copy_to_clipboard(const std::string& text);

    // Quit, after the last insertion: runs a pending restore at once, then hands what the
    // clipboard holds from us (the user's saved data, or copied text) to a clipboard manager when
    // one runs, so it outlives the program. Bounded; any thread.
    void finish_at_quit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov::insert
