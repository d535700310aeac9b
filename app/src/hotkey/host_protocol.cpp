/*
 * Turns a line of JSON text into a typed message and back, for both directions between the
 * application and the keyboard host. A line goes through parse_line_json and then single_entry,
 * which demands an object with exactly one key; that key selects the reader for the payload. The
 * first failure fills the error text and travels up as an empty optional. Writing appends text
 * pieces in a fixed key order, so the literals in the writers must stay equal to the names the
 * readers accept. No state is kept between calls.
 */
#include "hotkey/host_protocol.h"

#include <array>

#include "hotkey/strict_json.h"

namespace ov::hotkey {
namespace {

using json = nlohmann::json;

// The position in this array is the enum's numeric value: hotkey_action_name indexes with it and
// parse_hotkey_action casts the index back, so entry 1 is switch_language in both directions.
// Reordering the array or the enum alone would silently swap actions.
constexpr std::array<std::string_view, 3> kActionNames{"dictate", "switch_language", "paste_last"};

template <class T>
std::optional<T> fail(std::string* error, std::string text) {
    // The pointer may be null because parse_hotkey_action lets its caller leave the error out; the
    // text is then dropped.
    if (error) *error = std::move(text);
    return std::nullopt;
}

std::string ticked(std::string_view s) { return "`" + std::string(s) + "`"; }

// The one key of a single-key object, or none.
const json::object_t::value_type* single_entry(const json& v, std::string& error, std::string_view what) {
    if (!v.is_object()) {
        error = std::string("invalid type: ") + v.type_name() + ", expected " + std::string(what);
        return nullptr;
    }
    // Rejects `{}` ("found 0") as well as two or more keys, which also guarantees that begin()
    // below points at a real entry.
    if (v.size() != 1) {
        error =
            "expected an object with exactly one key for " + std::string(what) + ", found " + std::to_string(v.size());
        return nullptr;
    }
    // The result points into the map owned by `v`, so it is usable just as long as that JSON value
    // lives. The two parse functions keep the parsed document in a local until the message is
    // built.
    return &*v.get_ref<const json::object_t&>().begin();
}

std::optional<bool> read_bool(const json& v, std::string_view key, std::string& error) {
    if (!v.is_boolean()) {
        error = std::string("invalid type: ") + v.type_name() + ", expected a boolean for " + ticked(key);
        return std::nullopt;
    }
    return v.get<bool>();
}

std::optional<BindingMsg> read_binding(const json& v, std::string& error) {
    if (!v.is_object()) {
        error = std::string("invalid type: ") + v.type_name() + ", expected struct Binding";
        return std::nullopt;
    }
    auto a = v.find("action");
    if (a == v.end()) {
        error = "missing field `action`";
        return std::nullopt;
    }
    auto action = parse_hotkey_action(*a, &error);
    if (!action) return std::nullopt;
    BindingMsg msg{*action, std::nullopt};
    // A missing `hotkey` and an explicit null both leave the field empty, which removes the
    // action's hotkey. A value that is present but malformed rejects the whole binding rather than
    // being taken for a removal.
    if (auto h = v.find("hotkey"); h != v.end() && !h->is_null()) {
        auto hk = parse_hotkey(*h, &error);
        if (!hk) return std::nullopt;
        msg.hotkey = std::move(*hk);
    }
    return msg;
}

// A variant without data: its name as a string, or {"Name": null}.
std::optional<std::string> unit_variant_name(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    // {"Esc": null} yields "Esc", while {"Pressed": "dictate"} yields none because its value is
    // not null; read_event then treats it as a variant with data.
    if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return v.begin().key();
    return std::nullopt;
}

std::optional<HostEvent> read_event(const json& v, std::string& error) {
    if (auto name = unit_variant_name(v)) {
        if (*name == "HoldStart") return host_event::HoldStart{};
        if (*name == "HoldEnd") return host_event::HoldEnd{};
        if (*name == "Cancelled") return host_event::Cancelled{};
        if (*name == "Esc") return host_event::Esc{};
        // A string cannot carry data, so an unmatched one is final. An object must go on:
        // {"Captured": null} also gets a name from unit_variant_name, matches none of the four
        // names above, and is a valid event further down.
        if (v.is_string()) {
            error = "unknown variant " + ticked(*name) +
                    ", expected one of `Pressed`, `HoldStart`, `HoldEnd`, `Cancelled`, `Esc`, `Captured`";
            return std::nullopt;
        }
    }
    auto* entry = single_entry(v, error, "enum HostEvent");
    if (!entry) return std::nullopt;
    if (entry->first == "Pressed") {
        auto action = parse_hotkey_action(entry->second, &error);
        if (!action) return std::nullopt;
        return host_event::Pressed{*action};
    }
    if (entry->first == "Captured") {
        // Null and an empty array are different results: null gives no list at all, `[]` gives a
        // list with no codes. append_line keeps the same distinction when writing.
        if (entry->second.is_null()) return host_event::Captured{std::nullopt};
        if (!entry->second.is_array()) {
            error = "`Captured` must be an array of key codes or null";
            return std::nullopt;
        }
        std::vector<std::uint32_t> codes;
        for (const auto& c : entry->second) {
            // The range is tested on the 64-bit value before the narrowing cast; 4294967296 would
            // otherwise become code 0. Negative numbers and fractions already fail the unsigned
            // test, and one bad element rejects the whole message.
            if (!c.is_number_unsigned() || c.get<std::uint64_t>() > 0xFFFFFFFFull) {
                error = "`Captured` must be an array of key codes or null";
                return std::nullopt;
            }
            codes.push_back(static_cast<std::uint32_t>(c.get<std::uint64_t>()));
        }
        return host_event::Captured{std::move(codes)};
    }
    error = "unknown variant " + ticked(entry->first) +
            ", expected one of `Pressed`, `HoldStart`, `HoldEnd`, `Cancelled`, `Esc`, `Captured`";
    return std::nullopt;
}

std::optional<TypedMsg> read_typed(const json& v, std::string& error) {
    if (!v.is_object()) {
        error = std::string("invalid type: ") + v.type_name() + ", expected struct Typed";
        return std::nullopt;
    }
    auto w = v.find("window");
    auto k = v.find("kind");
    if (w == v.end()) {
        error = "missing field `window`";
        return std::nullopt;
    }
    if (k == v.end()) {
        error = "missing field `kind`";
        return std::nullopt;
    }
    if (!w->is_number_integer()) {
        error = "`window` must be a signed 64-bit integer";
        return std::nullopt;
    }
    // The JSON library stores non-negative integers as unsigned, so a number above the signed
    // maximum passes the integer test before this one. Without this check 9223372036854775808
    // would come out of the signed read as a negative window.
    if (w->is_number_unsigned() && w->get<std::uint64_t>() > 0x7FFFFFFFFFFFFFFFull) {
        error = "`window` must be a signed 64-bit integer";
        return std::nullopt;
    }
    // Checks just that the number fits in one byte. Values from 2 to 255 pass on unchanged to
    // whoever receives the message.
    if (!k->is_number_unsigned() || k->get<std::uint64_t>() > 255) {
        error = "`kind` must be an integer from 0 to 255";
        return std::nullopt;
    }
    return TypedMsg{w->get<std::int64_t>(), static_cast<std::uint8_t>(k->get<std::uint64_t>())};
}

void append_action(HotkeyAction a, std::string& out) {
    out += '"';
    out += hotkey_action_name(a);
    out += '"';
}

}  // namespace

std::string_view hotkey_action_name(HotkeyAction a) {
    auto i = static_cast<std::size_t>(a);
    // A value outside the enum's named range reads as "dictate" instead of indexing past the
    // array.
    return i < kActionNames.size() ? kActionNames[i] : "dictate";
}

std::optional<HotkeyAction> parse_hotkey_action(const json& value, std::string* error) {
    std::optional<std::string> name;
    if (value.is_string()) name = value.get<std::string>();
    else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) name = value.begin().key();
    else
        return fail<HotkeyAction>(error,
                                  std::string("invalid type: ") + value.type_name() + ", expected enum HotkeyAction");
    for (std::size_t i = 0; i < kActionNames.size(); ++i)
        if (*name == kActionNames[i]) return static_cast<HotkeyAction>(i);
    return fail<HotkeyAction>(
        error, "unknown variant " + ticked(*name) + ", expected one of `dictate`, `switch_language`, `paste_last`");
}

std::string_view strip_line_end(std::string_view line) {
    // The line feed has to go first, or the CR before it would not be the last character. "x\r\n"
    // becomes "x", "x\r\r\n" keeps one CR, and a line without a line feed still loses a trailing
    // CR. The result is a view into the caller's buffer.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::optional<ToHost> parse_to_host(std::string_view line, std::string& error) {
    auto value = hotkey::parse_line_json(line, error);
    if (!value) return std::nullopt;
    auto* entry = single_entry(*value, error, "enum ToHost");
    if (!entry) return std::nullopt;
    const auto& [key, v] = *entry;
    if (key == "binding") {
        auto b = read_binding(v, error);
        if (!b) return std::nullopt;
        return ToHost{std::move(*b)};
    }
    if (key == "hold" || key == "recording" || key == "capture") {
        // The three flag messages share one payload type, so the value is read once and the key
        // picks the message afterwards; when the last return is reached, the key can only be
        // `capture`.
        auto flag = read_bool(v, key, error);
        if (!flag) return std::nullopt;
        if (key == "hold") return ToHost{HoldMsg{*flag}};
        if (key == "recording") return ToHost{RecordingMsg{*flag}};
        return ToHost{CaptureMsg{*flag}};
    }
    error = "unknown variant " + ticked(key) + ", expected one of `binding`, `hold`, `recording`, `capture`";
    return std::nullopt;
}

std::optional<FromHost> parse_from_host(std::string_view line, std::string& error) {
    auto value = hotkey::parse_line_json(line, error);
    if (!value) return std::nullopt;
    auto* entry = single_entry(*value, error, "enum FromHost");
    if (!entry) return std::nullopt;
    const auto& [key, v] = *entry;
    if (key == "typed") {
        auto t = read_typed(v, error);
        if (!t) return std::nullopt;
        return FromHost{*t};
    }
    if (key == "event") {
        auto e = read_event(v, error);
        if (!e) return std::nullopt;
        return FromHost{EventMsg{std::move(*e)}};
    }
    error = "unknown variant " + ticked(key) + ", expected one of `typed`, `event`";
    return std::nullopt;
}

std::string serialize_to_host(const ToHost& msg) {
    std::string out;
    out.reserve(128);
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, BindingMsg>) {
                out += R"({"binding":{"action":)";
                append_action(m.action, out);
                out += R"(,"hotkey":)";
                if (m.hotkey) serialize_hotkey(*m.hotkey, out);
                else out += "null";
                out += "}}";
            } else {
                // One of these three tests holds for each remaining type and supplies the opening
                // text; the shared tail then closes the object, as in {"hold":true}.
                if constexpr (std::is_same_v<T, HoldMsg>) out += R"({"hold":)";
                if constexpr (std::is_same_v<T, RecordingMsg>) out += R"({"recording":)";
                if constexpr (std::is_same_v<T, CaptureMsg>) out += R"({"capture":)";
                out += m.on ? "true}" : "false}";
            }
        },
        msg);
    return out;
}

void append_line(const FromHost& msg, std::string& out) {
    // Text already in `out` is kept, so a caller can gather several messages in one buffer.
    // TypedMsg{0, 1} adds {"typed":{"window":0,"kind":1}} and a line feed.
    if (const auto* t = std::get_if<TypedMsg>(&msg)) {
        out += R"({"typed":{"window":)";
        out += std::to_string(t->window);
        out += R"(,"kind":)";
        out += std::to_string(t->kind);
        out += "}}\n";
        return;
    }
    const auto& ev = std::get<EventMsg>(msg).event;
    out += R"({"event":)";
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, host_event::Pressed>) {
                out += R"({"Pressed":)";
                append_action(e.action, out);
                out += '}';
            } else if constexpr (std::is_same_v<T, host_event::HoldStart>) {
                out += R"("HoldStart")";
            } else if constexpr (std::is_same_v<T, host_event::HoldEnd>) {
                out += R"("HoldEnd")";
            } else if constexpr (std::is_same_v<T, host_event::Cancelled>) {
                out += R"("Cancelled")";
            } else if constexpr (std::is_same_v<T, host_event::Esc>) {
                out += R"("Esc")";
            } else {
                // Captured is what remains after the tests above. A new alternative in HostEvent
                // would land here too, and would fail to compile unless it also had a `codes`
                // member, so give it a branch of its own.
                out += R"({"Captured":)";
                if (!e.codes) {
                    out += "null";
                } else {
                    out += '[';
                    for (std::size_t i = 0; i < e.codes->size(); ++i) {
                        if (i) out += ',';
                        out += std::to_string((*e.codes)[i]);
                    }
                    out += ']';
                }
                out += '}';
            }
        },
        ev);
    out += "}\n";
}

std::string serialize_from_host(const FromHost& msg) {
    std::string out;
    out.reserve(128);
    append_line(msg, out);
    // Both paths through append_line end with a line feed, so there is one to remove and the
    // string is not empty here.
    out.pop_back();
    return out;
}

}  // namespace ov::hotkey
