#pragma once
// JSON lines of the worker protocol: parsing one line, and the compact writer (no white space,
// object keys in ascending byte order, strings as UTF-8 with only the quotation mark, backslash and
// control characters escaped, invalid UTF-8 replaced by U+FFFD, integers without fraction).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ov::protocol {

using Json = nlohmann::json;  // std::map objects: keys iterate in ascending byte order

// The line's JSON value, or std::nullopt when the line is not JSON or nests arrays and objects
// more than 512 deep. Never throws.
std::optional<Json> parse_json_line(std::string_view line);

// The compact wire form of `value`, without a line feed. Never throws.
std::string to_wire(const Json& value);

// to_wire(value) followed by "\n".
std::string to_wire_line(const Json& value);

}  // namespace ov::protocol
