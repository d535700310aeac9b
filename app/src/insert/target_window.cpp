// Which windows are shell surfaces and which are terminals.

#include "insert/target_window.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace ov::insert {
namespace {

// Panels, docks, desktops and task switchers of the common X11 desktops (WM_CLASS res_class).
constexpr std::array<std::string_view, 16> kShellClasses = {
    "Xfce4-panel", "Xfdesktop",     "Plasmashell", "Gnome-shell",   "Mate-panel", "Lxpanel",
    "Lxqt-panel",  "Tint2",         "Polybar",     "Plank",         "Docky",      "Cairo-dock",
    "Openbox",     "Xfce4-notifyd", "Dunst",       "Desktop_window"};

// Terminals by class (compared ignoring ASCII case) and by executable name.
constexpr std::array<std::string_view, 22> kTerminalClasses = {"XTerm",
                                                               "UXTerm",
                                                               "URxvt",
                                                               "Rxvt",
                                                               "St",
                                                               "Gnome-terminal",
                                                               "Konsole",
                                                               "Xfce4-terminal",
                                                               "Alacritty",
                                                               "kitty",
                                                               "org.wezfurlong.wezterm",
                                                               "Tilix",
                                                               "Terminator",
                                                               "Mate-terminal",
                                                               "Lxterminal",
                                                               "Qterminal",
                                                               "Terminology",
                                                               "foot",
                                                               "Sakura",
                                                               "Guake",
                                                               "Tilda",
                                                               "kgx"};
// A second way to recognise a terminal, since executable and class can differ: wezterm-gui has the
// class org.wezfurlong.wezterm, and urxvtd has no class entry of its own. The array size must
// equal the number of names. A size left too large would add empty entries, and an empty exe_name,
// which means unknown, would then match as a terminal.
constexpr std::array<std::string_view, 23> kTerminalExes = {
    "xterm",      "uxterm",         "urxvt",      "rxvt",      "st",          "gnome-terminal-server",
    "konsole",    "xfce4-terminal", "alacritty",  "kitty",     "wezterm-gui", "tilix",
    "terminator", "mate-terminal",  "lxterminal", "qterminal", "terminology", "foot",
    "sakura",     "guake",          "tilda",      "kgx",       "urxvtd"};

// The sizes are compared first because std::equal takes its length from a alone and would read
// past the end of a shorter b. Whole names must agree: "Kitty" equals "kitty", but "st" does not
// equal "xterm".
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, and a byte of 0x80
               // or above is negative where char is signed, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool is_shell_window_class(const std::string& window_class) {
    // An empty class finds nothing, because each of the 16 entries has text.
    return std::find(kShellClasses.begin(), kShellClasses.end(), window_class) != kShellClasses.end();
}

bool is_shell_window(const TargetWindow& target) {
    // Either sign is enough: the flag catches surfaces whose class is not listed, the list those
    // that do not declare their type.
    return target.shell_surface || is_shell_window_class(target.window_class);
}

// The class is tried before the executable, and one match decides. A window with an unlisted class
// still counts when its exe_name is "xterm"; with both strings empty the result is false.
bool is_console_target(const TargetWindow& target) {
    for (auto c : kTerminalClasses) {
        if (equal_ignoring_ascii_case(target.window_class, c)) return true;
    }
    for (auto e : kTerminalExes) {
        if (equal_ignoring_ascii_case(target.exe_name, e)) return true;
    }
    return false;
}

}  // namespace ov::insert
