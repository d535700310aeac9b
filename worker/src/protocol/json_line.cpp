#include "protocol/json_line.h"

#include "common/json_nesting.h"

namespace ov::protocol {

std::optional<Json> parse_json_line(std::string_view line) {
    if (json_nesting_exceeds(line)) return std::nullopt;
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
