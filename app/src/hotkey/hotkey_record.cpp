/*
 * Builds, checks, labels, parses and writes hotkeys, each a list of modifier names with an
 * optional ordinary key and its label. hotkey_from_keys holds the rules for which combinations are
 * allowed, and check_hotkey applies them to an existing record by rebuilding it from its names.
 * parse_hotkey looks at the JSON's shape alone, so a parsed record may still be one that
 * check_hotkey refuses. The only changeable shared state is the key-label function for the current
 * layout, which is set and copied under a mutex.
 */
#include "hotkey/hotkey_record.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "hotkey/vk_codes.h"
#include "platform/texts/texts.h"

namespace ov::hotkey {
namespace {

struct ModName {
    std::string_view name;
    std::string_view display;
    std::uint32_t revalidation_code;  // the code a stored name stands for when re-checked
};

// The plain names map to left-hand codes and the r-names to right-hand ones. That lets a stored
// "rctrl" rebuild as itself, since hotkey_from_keys accepts a lone modifier only from the right
// side.
constexpr std::array<ModName, 7> kModNames{{
    {"ctrl", "Ctrl", vk::kLControl},
    {"alt", "Alt", vk::kLMenu},
    {"shift", "Shift", vk::kLShift},
    {"win", "Win", vk::kLWin},  // shown as this desktop names the key (see display_name)
    {"rctrl", "Right Ctrl", vk::kRControl},
    {"ralt", "Right Alt", vk::kRMenu},
    {"rshift", "Right Shift", vk::kRShift},
}};

// The Super key is named as everywhere else a user of this desktop reads it.
std::string_view display_name(const ModName& m) {
    if (m.revalidation_code == vk::kLWin)
        return platform::texts::platform_text(platform::texts::PlatformText::super_key_name);
    return m.display;
}

const ModName* find_mod(std::string_view name) {
    for (const auto& m : kModNames)
        if (m.name == name) return &m;
    return nullptr;
}

void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

template <class J>
std::optional<std::uint32_t> read_u32(const J& v) {
    if (v.is_number_unsigned()) {
        auto n = v.template get<std::uint64_t>();
        if (n <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(n);
        return std::nullopt;
    }
    // The JSON library keeps "-0" as a signed integer, so the unsigned test above misses it. It is
    // accepted as 0, while -1 and 1.0 are refused.
    if (v.is_number_integer() && v.template get<std::int64_t>() == 0) return 0u;  // "-0"
    return std::nullopt;
}

}  // namespace

Hotkey default_dictation_hotkey() { return Hotkey{{"ctrl", "win"}, std::nullopt, std::nullopt}; }

std::string_view hotkey_error_code(HotkeyError e) {
    switch (e) {
        case HotkeyError::one_key: return "one_key";
        case HotkeyError::reserved: return "reserved";
        case HotkeyError::needs_modifier: return "needs_modifier";
        case HotkeyError::too_common: return "too_common";
    }
    return "too_common";
}

std::string default_key_name(std::uint32_t k) {
    // For letters and digits the key code equals the character code, so 65 gives "A" and the cast
    // is enough.
    if (k >= vk::kA && k <= vk::kA + 25) return std::string(1, static_cast<char>(k));
    if (k >= vk::k0 && k <= vk::k0 + 9) return std::string(1, static_cast<char>(k));
    // Counted from the first function key: kF1 gives "F1" and kF1 + 11 gives "F12".
    if (k >= vk::kF1 && k <= vk::kF24) return "F" + std::to_string(k - vk::kF1 + 1);
    if (k >= vk::kNumpad0 && k <= vk::kNumpad0 + 9) return "Num " + std::to_string(k - vk::kNumpad0);
    switch (k) {
        case vk::kBackspace: return "Backspace";
        case vk::kTab: return "Tab";
        case vk::kEnter: return "Enter";
        case vk::kPause: return "Pause";
        case vk::kCapsLock: return "Caps Lock";
        case vk::kEscape: return "Esc";
        case vk::kSpace: return "Space";
        case vk::kPageUp: return "Page Up";
        case vk::kPageDown: return "Page Down";
        case vk::kEnd: return "End";
        case vk::kHome: return "Home";
        case vk::kLeft: return "Left";
        case vk::kUp: return "Up";
        case vk::kRight: return "Right";
        case vk::kDown: return "Down";
        case vk::kPrintScreen: return "Print Screen";
        case vk::kInsert: return "Insert";
        case vk::kDelete: return "Delete";
        case vk::kApps: return "Application";
        case vk::kMultiply: return "Num *";
        case vk::kAdd: return "Num +";
        case vk::kSubtract: return "Num -";
        case vk::kDecimal: return "Num Del";
        case vk::kDivide: return "Num /";
        case vk::kNumLock: return "Num Lock";
        case vk::kScrollLock: return "Scroll Lock";
        case vk::kOem1: return ";";
        case vk::kOemPlus: return "=";
        case vk::kOemComma: return ",";
        case vk::kOemMinus: return "-";
        case vk::kOemPeriod: return ".";
        case vk::kOem2: return "/";
        case vk::kOem3: return "`";
        case vk::kOem4: return "[";
        case vk::kOem5: return "\\";
        case vk::kOem6: return "]";
        case vk::kOem7: return "'";
        // The same label as kOem5, so a label does not identify a key; comparisons have to use the
        // code.
        case vk::kOem102: return "\\";
        // An unlisted code still gets a readable label, such as "Key 200", so the result is not
        // empty for any code.
        default: return "Key " + std::to_string(k);
    }
}

namespace {
std::mutex g_layout_names_mutex;
KeyNameFn& layout_names() {
    static KeyNameFn* source = new KeyNameFn;
    return *source;
}
}  // namespace

void set_layout_key_names(KeyNameFn source) {
    std::lock_guard lk(g_layout_names_mutex);
    layout_names() = std::move(source);
}

std::string layout_key_name(std::uint32_t vk) {
    KeyNameFn source;
    {
        std::lock_guard lk(g_layout_names_mutex);
        // Copied under the lock and called outside it, so a source that is slow, or that sets a
        // new source itself, does not block on this mutex.
        source = layout_names();
    }
    return source ? source(vk) : default_key_name(vk);
}

std::variant<Hotkey, HotkeyError> hotkey_from_keys(std::span<const std::uint32_t> codes, const KeyNameFn& key_name) {
    // The set merges a modifier that is listed twice. Ordinary keys go into a plain list, so the
    // same one given twice counts as two and fails with one_key.
    std::set<std::uint32_t> modifiers;
    std::vector<std::uint32_t> others;
    for (auto c : codes) {
        if (vk::is_modifier(c)) modifiers.insert(c);
        else others.push_back(c);
    }
    if (others.size() > 1) return HotkeyError::one_key;

    std::uint8_t mask = 0;
    for (auto c : modifiers) mask |= vk::modifier_bit(c);
    std::vector<std::string> names;
    // The names come out in the fixed order ctrl, alt, shift, win, whatever the order of the
    // codes. check_hotkey compares lists element by element and depends on this order.
    if (mask & vk::kBitCtrl) names.emplace_back("ctrl");
    if (mask & vk::kBitAlt) names.emplace_back("alt");
    if (mask & vk::kBitShift) names.emplace_back("shift");
    if (mask & vk::kBitWin) names.emplace_back("win");

    if (others.size() == 1) {
        const std::uint32_t k = others.front();
        // Tab and Esc are refused before the modifier rules are looked at, so no combination makes
        // them acceptable. F4 is refused whenever Alt is among the modifiers, even with others
        // beside it.
        if (k == vk::kTab || k == vk::kEscape) return HotkeyError::reserved;
        if ((mask & vk::kBitAlt) && k == vk::kF4) return HotkeyError::reserved;
        const bool f_key = k >= vk::kF1 && k <= vk::kF24;
        // Function keys are the only ordinary keys that may stand without a modifier.
        if (mask == 0 && !f_key) return HotkeyError::needs_modifier;
        if (mask == vk::kBitWin) return HotkeyError::too_common;
        // mask & (mask - 1) clears the lowest set bit, so it is zero when one kind of modifier is
        // held: 4 & 3 is 0, while 6 & 5 leaves 4.
        const bool one_kind = mask != 0 && (mask & (mask - 1)) == 0;
        // Shift alone is too little for any key. Another single modifier is refused with codes 48
        // to 90, the span from the digit 0 to the letter Z: Ctrl+A (65) fails, while Ctrl+F5 and
        // Ctrl+Alt+A pass.
        if (one_kind && (mask == vk::kBitShift || (k >= 48 && k <= 90))) return HotkeyError::too_common;
        std::string name = key_name ? key_name(k) : default_key_name(k);
        return Hotkey{std::move(names), k, std::move(name)};
    }

    // Two different modifiers are enough without an ordinary key, as in the default Ctrl+Win.
    if (names.size() >= 2) return Hotkey{std::move(names), std::nullopt, std::nullopt};
    // A single modifier is accepted just for the right-hand Shift, Ctrl and Alt. A left-hand one,
    // and an empty list of codes, fall through to too_common.
    if (modifiers.size() == 1) {
        switch (*modifiers.begin()) {
            case vk::kRShift: return Hotkey{{"rshift"}, std::nullopt, std::nullopt};
            case vk::kRControl: return Hotkey{{"rctrl"}, std::nullopt, std::nullopt};
            case vk::kRMenu: return Hotkey{{"ralt"}, std::nullopt, std::nullopt};
            default: break;
        }
    }
    return HotkeyError::too_common;
}

bool check_hotkey(const Hotkey& hotkey) {
    std::vector<std::uint32_t> codes;
    codes.reserve(hotkey.mods.size() + 1);
    for (const auto& name : hotkey.mods) {
        const ModName* m = find_mod(name);
        // An unknown name becomes code 0. Whatever is built from it cannot contain that name, so
        // the comparison at the end refuses the record.
        codes.push_back(m ? m->revalidation_code : 0);
    }
    if (hotkey.key) codes.push_back(*hotkey.key);
    // The label is not compared, so an empty one is supplied and a stored label from another
    // layout does not make the hotkey invalid.
    auto built = hotkey_from_keys(codes, [](std::uint32_t) { return std::string(); });
    const Hotkey* h = std::get_if<Hotkey>(&built);
    // Success alone is not enough: the rebuilt record must be the same. ["win","ctrl"] comes back
    // as ["ctrl","win"] and ["rctrl","alt"] can't come back with "rctrl", so both are refused
    // although their keys form an allowed combination.
    return h && h->mods == hotkey.mods && h->key == hotkey.key;
}

std::string hotkey_display_text(const Hotkey& hotkey) {
    std::string out;
    bool first = true;
    auto add = [&](std::string_view part) {
        if (!first) out += '+';
        out += part;
        first = false;
    };
    for (const auto& name : hotkey.mods) {
        const ModName* m = find_mod(name);
        // An unknown modifier name is shown as it is stored.
        add(m ? display_name(*m) : std::string_view(name));
    }
    // The text uses the stored label and not the code, so a key without a label does not appear.
    if (hotkey.keyName) add(*hotkey.keyName);
    return out;
}

std::optional<Hotkey> parse_hotkey(const nlohmann::json& value, std::string* error) {
    const nlohmann::json* mods = nullptr;
    const nlohmann::json* key = nullptr;
    const nlohmann::json* key_name = nullptr;
    // Two shapes are read: an object in which `key` and `keyName` may be missing, and an array of
    // exactly three elements in the order mods, key, keyName, where an absent value has to be
    // written as null. Both end in the same three pointers into `value`, so the checks below exist
    // once.
    if (value.is_object()) {
        auto it = value.find("mods");
        if (it == value.end()) {
            set_error(error, "missing field `mods`");
            return std::nullopt;
        }
        mods = &*it;
        if (auto k = value.find("key"); k != value.end()) key = &*k;
        if (auto n = value.find("keyName"); n != value.end()) key_name = &*n;
    } else if (value.is_array()) {
        if (value.size() != 3) {
            set_error(error, "invalid length " + std::to_string(value.size()) + ", expected 3 elements");
            return std::nullopt;
        }
        mods = &value[0];
        key = &value[1];
        key_name = &value[2];
    } else {
        set_error(error, std::string("invalid type: ") + value.type_name() + ", expected a hotkey");
        return std::nullopt;
    }

    Hotkey out;
    if (!mods->is_array()) {
        set_error(error, "`mods` must be an array of strings");
        return std::nullopt;
    }
    for (const auto& m : *mods) {
        if (!m.is_string()) {
            set_error(error, "`mods` must be an array of strings");
            return std::nullopt;
        }
        out.mods.push_back(m.get<std::string>());
    }
    if (key && !key->is_null()) {
        auto k = read_u32(*key);
        if (!k) {
            set_error(error, "`key` must be an integer from 0 to 4294967295");
            return std::nullopt;
        }
        out.key = *k;
    }
    if (key_name && !key_name->is_null()) {
        if (!key_name->is_string()) {
            set_error(error, "`keyName` must be a string");
            return std::nullopt;
        }
        out.keyName = key_name->get<std::string>();
    }
    return out;
}

nlohmann::ordered_json hotkey_to_json(const Hotkey& hotkey) {
    // The ordered type keeps the keys in the order they are added. Absent values are written as
    // null and not left out, so the default hotkey becomes
    // {"mods":["ctrl","win"],"key":null,"keyName":null}.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["mods"] = hotkey.mods;
    j["key"] = hotkey.key ? nlohmann::ordered_json(*hotkey.key) : nlohmann::ordered_json(nullptr);
    j["keyName"] = hotkey.keyName ? nlohmann::ordered_json(*hotkey.keyName) : nlohmann::ordered_json(nullptr);
    return j;
}

void serialize_hotkey(const Hotkey& hotkey, std::string& out) {
    // Indent -1 gives a single line, which serialize_to_host needs because a line feed ends a
    // message. With the replace handler, invalid UTF-8 in a name or label becomes a replacement
    // character instead of an exception.
    out += hotkey_to_json(hotkey).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string serialize_hotkey(const Hotkey& hotkey) {
    std::string out;
    serialize_hotkey(hotkey, out);
    return out;
}

}  // namespace ov::hotkey
