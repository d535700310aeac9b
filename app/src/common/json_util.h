#pragma once
// JSON conventions of the program:
// - nlohmann::json (keys in ascending byte order) for key-value maps, nlohmann::ordered_json for
//   records of a fixed shape (keys in declared order).
// - Parsing never throws; duplicate keys are an error only where asked for (parse_json_strict).
// - Writing never throws on invalid UTF-8 in strings: such bytes become U+FFFD.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ov {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The value, or none when the text is not one complete JSON value (trailing junk included).
std::optional<json> parse_json(std::string_view text);
std::optional<ordered_json> parse_ordered_json(std::string_view text);

// Like parse_json, but an object with the same key twice (at any depth) is an error too. On
// failure `error` (when given) receives a short description.
std::optional<json> parse_json_strict(std::string_view text, std::string* error = nullptr);

// Whether the text holds an object with a repeated key anywhere (false for invalid JSON).
bool has_duplicate_keys(std::string_view text);

// Compact text (no white space), invalid UTF-8 replaced.
std::string dump_compact(const json& value);
std::string dump_compact(const ordered_json& value);

// "A non-negative JSON integer": 5 yes; 5.0, -5, "5" no.
inline bool is_non_negative_integer(const json& v) { return v.is_number_unsigned(); }
inline bool is_non_negative_integer(const ordered_json& v) { return v.is_number_unsigned(); }

}  // namespace ov
