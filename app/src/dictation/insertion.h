#pragma once
// What dictation needs of text insertion, behind one small interface: the window in front when a
// recording stops, putting a dictation's text into it, and pasting again into the remembered
// window. The program's implementation sits on the insertion facility; tests record the calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ov::dictation {

// The window a dictation types into, as it was when the recording stopped.
struct TargetWindow {
    std::int64_t window = 0;             // the native window handle as a number
    std::string exe;                     // the program's file name ("gedit"); may be empty
    std::string app_name;                // its display name; empty when unknown
    std::shared_ptr<const void> native;  // the insertion facility's own description, if any
};

// How one insertion ended.
struct InsertOutcome {
    bool inserted = false;
    std::string app;            // inserted: the application's name (may be empty)
    std::string reason;         // not inserted: "focus_moved", "admin", "no_window", "clipboard_busy", "nothing", ...
    bool setup_window = false;  // the target was the program's own setup window: nothing was pasted

    static InsertOutcome done(std::string app_name) { return {true, std::move(app_name), {}, false}; }
    static InsertOutcome not_inserted(std::string why) { return {false, {}, std::move(why), false}; }
};

struct InsertResult {
    InsertOutcome outcome;
    // The user's clipboard put back later (waits, then restores); empty when nothing is pending.
    std::function<void()> deferred_restore;
};

class Insertion {
public:
    virtual ~Insertion() = default;
    // Any thread: the window in front now; none when there is none.
    virtual std::optional<TargetWindow> describe_foreground() = 0;
    // Pipeline thread: puts the text into the target without moving the focus.
    virtual InsertResult insert_text(const std::string& text, const std::optional<TargetWindow>& target) = 0;
    // Paste thread: brings the remembered window back when needed and pastes the text there.
    virtual InsertResult paste_text(const std::string& text) = 0;
    // Any thread: leaves the text on the clipboard (where a failed dictation keeps it); false
    // when the clipboard could not be taken.
    virtual bool keep_on_clipboard(const std::string& text) = 0;
};

}  // namespace ov::dictation
