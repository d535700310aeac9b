#pragma once
// The desktop facilities text insertion needs, behind one interface: the window in front and what
// it is, following its changes, bringing a window back to the front, the clipboard and primary
// selection (saving another owner's data, owning a text, serving saved data back), and synthesized
// keys (the paste key, releasing held modifiers, typing a text). The X11 backend is
// x11_insertion.cpp; tests/insert/fake_insertion.h records the calls for the core's tests.
//
// Every key the backend synthesizes goes through XTest, which is how the keyboard hook recognizes
// the program's own key events (hotkey/key_marker.h).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace ov::platform::insertion {

using WindowId = std::int64_t;  // 0: none

// What the desktop says of one top-level window. Titles are never read.
struct WindowInfo {
    WindowId window = 0;
    std::uint32_t process_id = 0;  // 0 when the window does not say
    std::string window_class;      // X11: WM_CLASS res_class
    std::string exe_name;          // full descriptions only: file name of /proc/<pid>/exe; may be empty
    std::string app_name;          // full descriptions only: the desktop file's Name, else empty
    bool shell_surface = false;    // window type desktop, dock, menu, notification and the like
    bool minimised = false;        // iconic, hidden, or not viewable (yet)
};

enum class Selection { clipboard, primary };

// One target of a selection as its owner answered it.
struct SavedTarget {
    std::string target;  // the target's name ("UTF8_STRING", "text/html", "image/png")
    std::string type;    // the type the owner answered with (usually the target itself)
    int format = 8;      // 8, 16 or 32 bits per item, as the owner gave it
    std::string data;    // the bytes (32-bit items as the server sends them: one long per item)
};

// A selection's contents before we took it. `had_owner` false: nobody held it.
struct SavedSelection {
    bool had_owner = false;
    std::vector<SavedTarget> targets;
};

enum class PasteKeys { ctrl_v, shift_insert };

// Blocking source of changes of the window in front; used by one thread.
class ForegroundWatch {
public:
    virtual ~ForegroundWatch() = default;
    // Blocks until the window in front changes; answers the new one (0: none). None when stop()
    // was called or the display went away.
    virtual std::optional<WindowId> wait_change() = 0;
    // Any thread: makes wait_change return none, now and from then on.
    virtual void stop() = 0;
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // Whether synthesized keys (XTest) and selection-owner notices (XFixes) are there.
    virtual bool available() = 0;

    // ---- Windows. Any thread; calls are serialized inside.
    // The window in front; 0 for none.
    virtual WindowId active_window() = 0;
    // The window's description; none when it does not exist. `full` adds the exe and app names
    // (reads /proc and desktop files, so only when a recording stops or a paste starts).
    virtual std::optional<WindowInfo> describe(WindowId window, bool full) = 0;
    // Asks the window manager to bring the window to the front, restoring it when minimised.
    virtual void activate(WindowId window) = 0;
    // The change events for the follower; null when the desktop cannot report them.
    virtual std::unique_ptr<ForegroundWatch> watch_foreground() = 0;

    // ---- Selections. Any thread; calls are serialized inside. Ownership is held by the backend's
    // own selection thread, which serves requests while callers do other work.
    // The current owner's data for every target (bounded per target and in total); our own data
    // when we own the selection. "clipboard_busy" when the owner does not answer its target list.
    virtual Result<SavedSelection> save_selection(Selection which) = 0;
    // Starts reading the current owner's data in the background, so that a save_selection soon
    // after needs no round trip to that owner (a copy read before the owner changed is never used).
    // Returns at once; nothing when we own the selection.
    virtual void prefetch_selection(Selection which) = 0;
    // Takes the selection with `text` (UTF-8, line breaks LF) offered as text, marked as secret for
    // clipboard managers. Answers the ownership's generation.
    virtual Result<std::uint64_t> own_text(Selection which, const std::string& text) = 0;
    // Serves `saved` from now on (had_owner false: gives the selection up, leaving it empty).
    virtual Result<void> own_saved(Selection which, SavedSelection saved) = 0;
    // Whether ownership `generation` still holds (no other program took the selection since).
    virtual bool still_owner(Selection which, std::uint64_t generation) = 0;
    // Blocks until a requestor fetched the text of ownership `generation` after the last paste key
    // was sent and then `grace` passed without another request, or until `bound`. True: fetched. False: the bound
    // passed, or the ownership was lost.
    virtual bool wait_fetched(Selection which, std::uint64_t generation, std::chrono::milliseconds bound,
                              std::chrono::milliseconds grace) = 0;
    // Hands the clipboard's data we own to a clipboard manager (SAVE_TARGETS) and waits for it,
    // bounded. Nothing when we own nothing or no manager runs.
    virtual void hand_to_clipboard_manager() = 0;

    // ---- Keys. The thread that inserts.
    // Modifier keys held now as virtual-key codes, in the order: left Ctrl 162, right Ctrl 163,
    // left Alt 164, right Alt 165, left Shift 160, right Shift 161, left Win 91, right Win 92.
    virtual std::vector<std::uint32_t> held_modifiers() = 0;
    // Sends key-ups for these virtual-key codes; `dummy_first` sends the unassigned dummy key down
    // and up before them (a lone Win release must not open a menu).
    virtual void release_keys(const std::vector<std::uint32_t>& keys, bool dummy_first) = 0;
    // Sends the paste key. Every key sent down is sent up, also when a later event fails.
    virtual Result<void> send_paste(PasteKeys keys) = 0;
    // Types `text` (UTF-8) key by key into the focused window; an error when an event could not be
    // sent or a character has no key.
    virtual Result<void> type_text(const std::string& text) = 0;
};

// Opens the X11 desktop on $DISPLAY; "no_display" when it cannot be opened. Any thread.
Result<std::unique_ptr<Desktop>> open_desktop();

}  // namespace ov::platform::insertion
