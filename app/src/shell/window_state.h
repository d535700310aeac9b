#pragma once
// Window-state persistence: the main window's size, position, maximised, decorations and
// full-screen state in ".window-state.json" in the program's configuration folder. Visibility is
// never saved; only the labels given to save/restore are persisted ("main").
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace ov::shell {

struct WindowState {
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false, decorations = false, fullscreen = false;
    bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState>;

// $XDG_CONFIG_HOME/com.kelbrook.orvanta/.window-state.json (XDG default when unset).
std::filesystem::path window_state_file(const std::string& app_id);

// Unreadable, malformed or implausible entries are dropped; the rest are kept.
WindowStates parse_window_states(const std::string& text);
std::string serialize_window_states(const WindowStates& states);

WindowStates load_window_states(const std::filesystem::path& file);
// Writes a temporary file beside it and renames it over, so a crash never leaves half a file.
bool save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace ov::shell
