// This file holds the desktop-entry reading and Exec quoting used by the autostart backend.
#include "platform/autostart/desktop_entry.h"

namespace ov::platform::autostart {

// Header lines must match exactly. Repeated "[Desktop Entry]" groups merge into one map, and a
// group without keys gives an empty map, not none.
std::optional<std::map<std::string, std::string>> read_desktop_entry(std::string_view text) {
    std::map<std::string, std::string> keys;
    bool in_group = false, seen_group = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // On a last line without a line break, end is npos: the line took all that was left, and
        // the emptied text ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_group = line == "[Desktop Entry]";
            seen_group = seen_group || in_group;
            continue;
        }
        if (!in_group) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        std::string_view value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (key.find('[') != std::string_view::npos) continue;  // a localised form
        keys.emplace(std::string(key), std::string(value));     // the first of a repeated key counts
    }
    if (!seen_group) return std::nullopt;
    return keys;
}

std::optional<std::string> quote_exec_argument(std::string_view argument, bool always) {
    constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`=";
    // An empty argument has to be written as a pair of quotes, or it would vanish from the line.
    bool needs_quotes = always || argument.empty();
    std::string escaped;
    for (const char c : argument) {
        if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
        if (kReserved.find(c) != std::string_view::npos) needs_quotes = true;
        // These four are in kReserved as well, so an added backslash always ends up inside quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
        escaped += c;
        // A single % starts a field code in an Exec line, so "100%" becomes "100%%". This alone
        // does not call for quotes.
        if (c == '%') escaped += '%';
    }
    if (!needs_quotes) return escaped;
    return "\"" + escaped + "\"";
}

std::optional<std::string> exec_value(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        // The line is empty only for the first argument, the program. Its quotes make the line
        // non-empty, so later arguments are quoted only when they need it.
        auto quoted = quote_exec_argument(argument, line.empty());
        if (!quoted) return std::nullopt;
        if (!line.empty()) line += ' ';
        line += *quoted;
    }
    std::string value;
    // Second escaping, on top of the one for quotes: the path /opt/a$b is "/opt/a\$b" in the line
    // and "/opt/a\\$b" in the value.
    for (const char c : line) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

}  // namespace ov::platform::autostart
