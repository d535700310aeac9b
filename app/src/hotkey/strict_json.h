#pragma once
// Strict reading of one protocol line: one complete JSON value, nothing after it but white
// space, no object that names the same key twice (nlohmann would silently keep the last), and no
// nesting deeper than the shared limit of common/json_nesting.h.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ov::hotkey {

// The value, or none with a description of the problem in `error`.
std::optional<nlohmann::json> parse_line_json(std::string_view text, std::string& error);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace ov::hotkey
