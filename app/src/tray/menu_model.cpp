// Texts, states and generated items of the tray menu.
#include "tray/menu_model.h"

#include "common/unicode.h"
#include "platform/texts/texts.h"

namespace ov::tray {

// Turns settings, device lists and the current activity into menu items and labels, without
// keeping state of its own. Fixed items and generated ones are made through item(), which escapes
// the label, while the functions that return a bare submenu label escape variable names
// themselves. Generated items carry their meaning in the id: styles by their own id, languages and
// microphones by position. The caller must therefore keep the list it built the items from, and
// item_position reads the number back when one is chosen.
std::string default_hotkey_text() { return hotkey::hotkey_display_text(hotkey::default_dictation_hotkey()); }

std::string escape_label(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Each character is copied and an underscore is added once more, so "my_mic" becomes
        // "my__mic". Applying this twice would double the marks again.
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

namespace {

// Callers pass the plain label, as the escaping happens here. The id is left untouched, so the
// menu handler gets back exactly what was put in.
MenuItem item(std::string id, std::string_view label, ItemKind kind = ItemKind::item) {
    MenuItem m;
    m.id = std::move(id);
    m.kind = kind;
    m.label = escape_label(label);
    return m;
}

MenuItem separator() {
    MenuItem m;
    m.kind = ItemKind::separator;
    return m;
}

}  // namespace

std::string_view status_text(TrayActivity activity) {
    // The texts are literals, so the returned view stays valid for the life of the program.
    switch (activity) {
        case TrayActivity::recording: return "Orvanta: Listening";
        case TrayActivity::transcribing: return "Orvanta: Transcribing";
        case TrayActivity::idle: break;
    }
    return "Orvanta: Ready";
}

MenuItem status_item(TrayActivity activity) {
    MenuItem m = item("status", status_text(activity));
    m.enabled = false;
    return m;
}

MenuItem start_item(TrayActivity activity, std::string_view hotkey_text) {
    // The id is "start" in both states; only the label changes, and the handler sends the same
    // toggle request for either.
    MenuItem m = item("start", activity == TrayActivity::recording ? "Stop dictation" : "Start dictation");
    m.shortcut = std::string(hotkey_text);
    m.enabled = activity != TrayActivity::transcribing;
    return m;
}

MenuItem paste_last_item(const std::optional<hotkey::Hotkey>& paste_hotkey) {
    MenuItem m = item("paste_last", "Paste last transcript");
    if (paste_hotkey) m.shortcut = hotkey::hotkey_display_text(*paste_hotkey);
    return m;
}

MenuItem incognito_item(bool on) {
    MenuItem m = item("incognito", "Incognito (don't save history)", ItemKind::check);
    m.checked = on;
    return m;
}

std::vector<MenuItem> initial_menu() {
    // The start item shows the default hotkey and the paste item none, since no settings are read
    // here. The style, language and mic entries begin as empty submenus that are filled later.
    return {
        status_item(TrayActivity::idle),
        separator(),
        start_item(TrayActivity::idle, default_hotkey_text()),
        paste_last_item(std::nullopt),
        separator(),
        item("style", "Style", ItemKind::submenu),
        item("language", "Language", ItemKind::submenu),
        item("mic", "Microphone", ItemKind::submenu),
        incognito_item(false),
        separator(),
        item("open", "Open Orvanta"),
        item("settings", "Settings"),
        item("feedback", "Send feedback"),
        separator(),
        item("quit", "Quit Orvanta"),
    };
}

// ---- Style ------------------------------------------------------------------------------------

std::string builtin_style_name(std::string_view id) {
    if (id == "chat") return "Chat";
    if (id == "bullets") return "Bullet list";
    if (id == "clean") return "Clean";
    if (id == "email") return "Email";
    return "Verbatim";
}

std::string style_display_name(const cleanup::Style& style) {
    // A custom style without a name gives an empty text instead of falling through to the built-in
    // names.
    if (!style.built_in) return style.name.value_or("");
    return builtin_style_name(style.id);
}

// The stored style is kept while cleanup is off, so the menu can show "verbatim" without losing
// the earlier choice.
std::string current_style(const state::Settings& settings) { return settings.cleanup_on ? settings.style : "verbatim"; }

std::vector<MenuItem> style_items(const std::vector<cleanup::Style>& styles, std::string_view current) {
    std::vector<MenuItem> out;
    out.reserve(styles.size());
    for (const cleanup::Style& s : styles) {
        MenuItem m = item("style:" + s.id, style_display_name(s), ItemKind::check);
        // The comparison uses ids, so two styles with the same display name are still told apart.
        m.checked = s.id == current;
        out.push_back(std::move(m));
    }
    return out;
}

std::string style_menu_label(const std::vector<cleanup::Style>& styles, std::string_view current) {
    for (const cleanup::Style& s : styles) {
        if (s.id == current) return escape_label("Style: " + style_display_name(s));
    }
    // Reached when the current id is not in the list. An id that is no built-in one either ends up
    // as "Style: Verbatim".
    return escape_label("Style: " + builtin_style_name(current));
}

// ---- Language ---------------------------------------------------------------------------------

std::string language_item_text(std::string_view code) {
    if (code == "auto") return "Detect automatically";
    if (const state::Language* l = state::find_language(code)) return std::string(l->name);
    return "Unknown";
}

std::string language_menu_label(std::string_view language_now) {
    if (language_now == "auto") return "Language: Detect";
    if (const state::Language* l = state::find_language(language_now))
        return escape_label("Language: " + std::string(l->name));
    return "Language: Unknown";
}

std::vector<MenuItem> language_items(const std::vector<std::string>& codes, std::string_view language_now) {
    std::vector<MenuItem> out;
    out.reserve(codes.size() + 2);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // The position stands in for the code, so the id is only meaningful against this same
        // list: with codes "auto" and "en", "lang:1" means "en".
        MenuItem m = item("lang:" + std::to_string(i), language_item_text(codes[i]), ItemKind::check);
        m.checked = codes[i] == language_now;
        out.push_back(std::move(m));
    }
    out.push_back(separator());
    out.push_back(item("lang_settings", "Language settings..."));
    return out;
}

// ---- Microphone -------------------------------------------------------------------------------

std::vector<std::optional<std::string>> mic_entries(const std::vector<std::string>& devices,
                                                    const std::optional<std::string>& mic) {
    std::vector<std::optional<std::string>> out;
    out.reserve(devices.size() + 2);
    // The system default always takes position 0, so device k of the list, counted from 0, sits at
    // position k + 1.
    out.emplace_back(std::nullopt);
    bool listed = false;
    for (const auto& d : devices) {
        out.emplace_back(d);
        if (mic && *mic == d) listed = true;
    }
    // A chosen microphone that is unplugged is still offered, last in the list, so the current
    // choice stays visible and checked.
    if (mic && !listed) out.emplace_back(*mic);
    return out;
}

std::vector<MenuItem> mic_items(const std::vector<std::optional<std::string>>& entries, std::size_t device_count,
                                const std::optional<std::string>& mic) {
    std::vector<MenuItem> out;
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        std::string text;
        if (!e) {
            text = std::string(platform::texts::platform_text(platform::texts::PlatformText::default_mic_item));
        } else {
            text = std::string(trim_white_space(*e));
            // With two devices, position 0 is the default, 1 and 2 are the devices and 3 can only
            // be the missing choice, as 3 > 2.
            if (i > device_count) text += " (not connected)";
        }
        MenuItem m = item("mic:" + std::to_string(i), text, ItemKind::check);
        // The untrimmed names are compared, since trimming is for display only. The default entry
        // is checked when no microphone is chosen.
        m.checked = e ? (mic && *mic == *e) : !mic;
        out.push_back(std::move(m));
    }
    return out;
}

std::string mic_short_name(std::string_view name) {
    const std::string_view trimmed = trim_white_space(name);
    const auto open = trimmed.find('(');
    const auto close = trimmed.rfind(')');
    // There must be at least one character between the brackets: "Mic ()" has them at 4 and 5, and
    // 5 > 5 fails, so the whole name is used. "Headset (USB (2))" gives "USB (2)", from the first
    // bracket to the last.
    if (open != std::string_view::npos && close != std::string_view::npos && close > open + 1) {
        const std::string_view inner = trim_white_space(trimmed.substr(open + 1, close - open - 1));
        if (!inner.empty()) return std::string(inner);
    }
    return std::string(trimmed);
}

std::string mic_menu_label(const std::optional<std::string>& mic) {
    if (!mic) return "Microphone: Default";
    return escape_label("Microphone: " + mic_short_name(*mic));
}

std::optional<std::size_t> item_position(std::string_view id, std::string_view prefix) {
    // An id shorter than the prefix gives a shorter piece here and simply does not match.
    if (id.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view digits = id.substr(prefix.size());
    // Nine digits reach 999999999 at most, which fits even a 32-bit size_t, so the sum below
    // cannot overflow.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    std::size_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // For "12" n goes from 0 to 1 and then to 1 * 10 + 2 = 12.
        n = n * 10 + std::size_t(c - '0');
    }
    return n;
}

}  // namespace ov::tray
