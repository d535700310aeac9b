/*
 * Reads typed arguments out of a command's body and throws a BridgeError naming the key and the
 * command when one does not fit. All the getters go through one lookup; the required ones add a
 * check for absence, and the optional ones treat absent and null alike. The type is checked before
 * the conversion, so a mismatch is reported in the same wording everywhere and nothing is coerced.
 */
#include "commands/args.h"

#include <limits>

namespace ov::commands {

namespace {
const char* json_type_name(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::object: return "an object";
        case nlohmann::json::value_t::number_float: return "a floating-point number";
        // Signed and unsigned integers are separate kinds in this library, and both end up here.
        default: return "an integer";
    }
}
}  // namespace

const nlohmann::json* Args::find(std::string_view key) const {
    if (std::holds_alternative<RawBody>(body_)) {
        throw BridgeError("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                          "`: expected a JSON value, but the call carried raw bytes");
    }
    const auto& obj = std::get<nlohmann::json>(body_);
    // A body that is not an object counts as having no keys. A key holding null is still found,
    // and the pointer refers into the body, so it must not outlive these arguments.
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

// Only absence fails here. An explicit null passes and is turned down later by the getter, for
// example as "invalid type: null, expected a string".
const nlohmann::json& Args::require(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v) {
        throw BridgeError("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                          "`: command " + std::string(command_) + " missing required key " + std::string(key));
    }
    return *v;
}

// Does not return; the getters rely on the throw to stop before converting a wrong value.
void Args::invalid(std::string_view key, std::string_view expected, const nlohmann::json& got) const {
    throw BridgeError("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                      "`: invalid type: " + json_type_name(got) + ", expected " + std::string(expected));
}

std::string Args::text(std::string_view key) const {
    const auto& v = require(key);
    if (!v.is_string()) invalid(key, "a string", v);
    return v.get<std::string>();
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) invalid(key, "a string", *v);
    return v->get<std::string>();
}

bool Args::flag(std::string_view key) const {
    const auto& v = require(key);
    if (!v.is_boolean()) invalid(key, "a boolean", v);
    return v.get<bool>();
}

std::optional<bool> Args::optional_flag(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) invalid(key, "a boolean", *v);
    return v->get<bool>();
}

nlohmann::json Args::value(std::string_view key) const { return require(key); }

std::int32_t Args::int32(std::string_view key) const {
    const auto& v = require(key);
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    // The unsigned test comes first because is_number_integer is true for unsigned values as well,
    // and a huge one read as int64 could wrap into range. 2147483647 is accepted; 2147483648 falls
    // through to the error below, as does a float such as 3.0.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(hi)) return static_cast<std::int32_t>(u);
    } else if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i >= lo && i <= hi) return static_cast<std::int32_t>(i);
    }
    invalid(key, "a 32-bit signed integer", v);
}

}  // namespace ov::commands
