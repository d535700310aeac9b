#include "protocol/json_line.h"

namespace ov::protocol {
namespace {

// Copying and writing a value recurse once per level of nesting, so a line of a few hundred
// thousand brackets (an echoed "id", say) would overflow the stack. No message comes near this.
constexpr int k_max_depth = 512;

bool nested_too_deep(std::string_view line) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : line) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > k_max_depth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::optional<Json> parse_json_line(std::string_view line) {
    if (nested_too_deep(line)) return std::nullopt;
    Json value = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string to_wire(const Json& value) {
    // nlohmann's objects are std::map<std::string, …>: keys come out in ascending byte order.
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string to_wire_line(const Json& value) {
    std::string out = to_wire(value);
    out += '\n';
    return out;
}

}  // namespace ov::protocol
