#pragma once
// The window a text goes into: a snapshot of the window in front, taken once (when a recording
// stops, or by paste-last) and never refreshed. Its window id may stop naming a live window while
// it is held; every use checks again. Window titles are never read: they would carry document
// names into the history, the log and diagnostics.

#include <cstdint>
#include <string>
#include <string_view>

namespace ov::insert {

// The display name of the program's own windows (main, pill, setup), in the pill and the history
// alike; the program's executable has no desktop entry to name it.
inline constexpr std::string_view kOwnAppName = "Orvanta";

// A native top-level window as a number (an X11 Window id); 0 means none.
using WindowId = std::int64_t;

struct TargetWindow {
    std::string exe_name;          // file name of the owning process's executable; empty when unknown
    std::string app_name;          // display name for the pill and the history; may be empty
    std::string focus_class;       // class of the focused control where the system has one; else empty
    std::string window_class;      // class of the top-level window (X11: WM_CLASS res_class)
    WindowId window = 0;           // the top-level window
    WindowId focus_window = 0;     // the focused control where the system has one; 0 for none
    std::uint32_t process_id = 0;  // the owning process; 0 when the window does not say
    bool shell_surface = false;    // the window says it is a desktop, panel, dock, menu or notification

    friend bool operator==(const TargetWindow&, const TargetWindow&) = default;
};

// Whether a window class names a desktop shell surface (desktops, panels, docks, task switchers)
// that never becomes a target. Exact, case-sensitive match of the whole class. Any thread.
bool is_shell_window_class(const std::string& window_class);

// Whether a target is a shell surface: its window type says so, or its class is a shell class.
bool is_shell_window(const TargetWindow& target);

// Whether the target is a terminal: there the paste key is Shift+Insert, the primary selection is
// set too, line breaks become spaces and no space is put in front of the text.
bool is_console_target(const TargetWindow& target);

}  // namespace ov::insert
