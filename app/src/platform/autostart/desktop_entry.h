#pragma once
// Reading and writing the few parts of a freedesktop.org desktop entry that start at sign-in
// needs: the keys of the "[Desktop Entry]" group, and an Exec line quoted by the entry rules.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::platform::autostart {

// The unlocalised keys of the "[Desktop Entry]" group with their raw values; none when the text
// has no such group (then it is not a desktop entry at all).
std::optional<std::map<std::string, std::string>> read_desktop_entry(std::string_view text);

// One Exec argument quoted as the entry rules ask: in double quotes when it holds a space or a
// reserved character, with `"`, `` ` ``, `$` and `\` escaped, and `%` doubled. None for an
// argument no Exec line can hold (a line break, a NUL). `always` quotes it whatever it holds.
std::optional<std::string> quote_exec_argument(std::string_view argument, bool always = false);

// The Exec value for the arguments (the program always quoted), escaped once more as a string
// value ("\" becomes "\\"). None when an argument cannot be written.
std::optional<std::string> exec_value(const std::vector<std::string>& arguments);

}  // namespace ov::platform::autostart
