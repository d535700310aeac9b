#pragma once
// The Hotkey record: one key combination bound to an action. Modifier names plus at most one
// ordinary key, as a Windows virtual-key code. Pure functions only.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace ov::hotkey {

struct Hotkey {
    std::vector<std::string> mods;       // "ctrl", "alt", "shift", "win" in that order, or one of
                                         // "rctrl", "ralt", "rshift" alone
    std::optional<std::uint32_t> key;    // the one ordinary key; none for modifiers only
    std::optional<std::string> keyName;  // display name of `key`, taken when it was captured

    bool operator==(const Hotkey&) const = default;
};

// The default dictation hotkey, Ctrl+Win (stored as "ctrl", "win").
Hotkey default_dictation_hotkey();

// Why a list of pressed keys does not make an allowed hotkey. The strings are error codes that
// reach the pages unchanged.
enum class HotkeyError { one_key, reserved, needs_modifier, too_common };
std::string_view hotkey_error_code(HotkeyError e);

// The display name of an ordinary key, for the record's keyName.
using KeyNameFn = std::function<std::string(std::uint32_t vk)>;

// A layout-independent English name ("F5", "Space", "K", "Page Up", "Num 7"), or "Key <code>"
// for a code without one.
std::string default_key_name(std::uint32_t vk);

// The name of a key in the user's keyboard layout ("Ö" where a US board has ";"), from the
// source the program set at start (the desktop's keymap); without one, default_key_name. Any
// thread.
std::string layout_key_name(std::uint32_t vk);
// Set once at start, before capture can happen; none: default_key_name.
void set_layout_key_names(KeyNameFn source);

// Builds a record from the codes pressed during capture, in press order; the key is named in the
// user's layout.
std::variant<Hotkey, HotkeyError> hotkey_from_keys(std::span<const std::uint32_t> codes,
                                                   const KeyNameFn& key_name = layout_key_name);

// True when the record is exactly what hotkey_from_keys would build from its own keys.
bool check_hotkey(const Hotkey& hotkey);

// "Ctrl+Super" ("Ctrl+Win" in the Windows wording), "Right Shift", "Ctrl+Alt+F5".
std::string hotkey_display_text(const Hotkey& hotkey);

// Reads the JSON form: an object {"mods", "key", "keyName"} or an array of those three. On failure
// returns none and puts a description into `error` when given. Duplicate keys cannot be seen in
// an already parsed value: readers of raw text check them before (see strict_json.h).
std::optional<Hotkey> parse_hotkey(const nlohmann::json& value, std::string* error = nullptr);

// The compact JSON form, keys in the order "mods", "key", "keyName".
nlohmann::ordered_json hotkey_to_json(const Hotkey& hotkey);
std::string serialize_hotkey(const Hotkey& hotkey);
// Appends the compact JSON form to `out`.
void serialize_hotkey(const Hotkey& hotkey, std::string& out);

}  // namespace ov::hotkey
