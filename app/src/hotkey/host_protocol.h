#pragma once
// The messages between the application and the keyboard-hook host: one compact JSON object per
// line on the host's standard input (ToHost) and standard output (FromHost).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "hotkey/hotkey_record.h"

namespace ov::hotkey {

enum class HotkeyAction : std::uint8_t { dictate = 0, switch_language = 1, paste_last = 2 };
std::string_view hotkey_action_name(HotkeyAction a);
// "dictate", "switch_language", "paste_last", or an object whose one key is such a name and whose
// value is null.
std::optional<HotkeyAction> parse_hotkey_action(const nlohmann::json& value, std::string* error = nullptr);

// ---- application -> host -----------------------------------------------------------------------
struct BindingMsg {
    HotkeyAction action;
    std::optional<Hotkey> hotkey;  // none removes the action's hotkey
    bool operator==(const BindingMsg&) const = default;
};
struct HoldMsg {
    bool on;
    bool operator==(const HoldMsg&) const = default;
};
struct RecordingMsg {
    bool on;
    bool operator==(const RecordingMsg&) const = default;
};
struct CaptureMsg {
    bool on;
    bool operator==(const CaptureMsg&) const = default;
};
using ToHost = std::variant<BindingMsg, HoldMsg, RecordingMsg, CaptureMsg>;

// ---- host -> application -----------------------------------------------------------------------
namespace host_event {
struct Pressed {
    HotkeyAction action;
    bool operator==(const Pressed&) const = default;
};
struct HoldStart {
    bool operator==(const HoldStart&) const = default;
};
struct HoldEnd {
    bool operator==(const HoldEnd&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct Esc {
    bool operator==(const Esc&) const = default;
};
struct Captured {
    std::optional<std::vector<std::uint32_t>> codes;  // ascending; none: ended by Esc at once
    bool operator==(const Captured&) const = default;
};
}  // namespace host_event
using HostEvent = std::variant<host_event::Pressed, host_event::HoldStart, host_event::HoldEnd, host_event::Cancelled,
                               host_event::Esc, host_event::Captured>;

struct TypedMsg {
    std::int64_t window;  // the foreground window when the key went down; 0 for none
    std::uint8_t kind;    // 1 text key, 0 other key
    bool operator==(const TypedMsg&) const = default;
};
struct EventMsg {
    HostEvent event;
    bool operator==(const EventMsg&) const = default;
};
using FromHost = std::variant<TypedMsg, EventMsg>;

// ---- reading: one line without its line feed (a trailing CR is the framing's, strip it first) --
// On failure the result is none and `error` holds the reader's description.
std::optional<ToHost> parse_to_host(std::string_view line, std::string& error);
std::optional<FromHost> parse_from_host(std::string_view line, std::string& error);

// ---- writing: compact JSON text without the line feed ------------------------------------------
std::string serialize_to_host(const ToHost& msg);
std::string serialize_from_host(const FromHost& msg);
// Appends the text and a line feed.
void append_line(const FromHost& msg, std::string& out);

// Splits one line off a framing buffer: a line feed ends it, one CR right before it is dropped.
std::string_view strip_line_end(std::string_view line);

}  // namespace ov::hotkey
