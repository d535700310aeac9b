/*
 * Turns the rows of the settings table into a Settings record, and that record into JSON for the
 * pages. Loading starts from the struct's defaults and lets a row replace a field only when its
 * JSON has the right type and, where there is a check, an accepted value, so a damaged row costs
 * one field and not the whole load. load_settings asks the system first, then locks the database
 * and hands both to load_settings_from, which reads key by key. put_setting checks nothing; an
 * unacceptable value is filtered out by the next load.
 */
#include "state/settings.h"

#include <algorithm>
#include <initializer_list>

#include "common/json_util.h"
#include "state/app_state.h"
#include "state/sign_in_start.h"
#include "state/styles_builtin.h"

namespace ov::state {

namespace {

// The stored text of a row, or none (no row, failed query).
std::optional<std::string> get_setting_text(Database& db, std::string_view key) {
    // A DbError ends here, so a failing query looks like a missing row and the loader goes on to
    // the next key.
    try {
        Statement st = db.prepare("SELECT value FROM settings WHERE key = ?1");
        st.bind(1, key);
        if (!st.step()) return std::nullopt;
        return st.column_text(0);
    } catch (const DbError&) {
        return std::nullopt;
    }
}

// An absent row, text that does not parse and a stored literal null all come out as JSON null,
// which the type checks below reject like any other wrong type.
json parse_or_null(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    auto v = parse_json(*text);
    return v ? std::move(*v) : json(nullptr);
}

std::optional<std::uint32_t> uint_in(const json& v, std::initializer_list<std::uint32_t> allowed) {
    if (!is_non_negative_integer(v)) return std::nullopt;
    // Compared at 64 bits so that no large number wraps into the list: 4294967298 cut to 32 bits
    // would be 2 and pass as a max_minutes.
    const auto n = v.get<std::uint64_t>();
    for (const std::uint32_t a : allowed)
        if (n == a) return a;
    return std::nullopt;
}

std::optional<std::string> string_of(const json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// Nothing is converted: a stored 1 or "true" is not a JSON boolean and gives the fallback.
bool bool_or(const json& v, bool fallback) { return v.is_boolean() ? v.get<bool>() : fallback; }

std::optional<std::string> string_in(const json& v, std::initializer_list<std::string_view> allowed) {
    if (!v.is_string()) return std::nullopt;
    const auto& s = v.get_ref<const std::string&>();
    for (const std::string_view a : allowed)
        if (s == a) return s;
    return std::nullopt;
}

// A stored hotkey: parses, names no key twice, and passes the validity check.
std::optional<hotkey::Hotkey> stored_hotkey(Database& db, std::string_view key) {
    const auto text = get_setting_text(db, key);
    // Duplicates are looked for in the raw text, since a parsed object holds each name once and
    // would no longer show them.
    if (!text || has_duplicate_keys(*text)) return std::nullopt;
    const json v = parse_or_null(text);
    if (v.is_null()) return std::nullopt;
    auto hk = hotkey::parse_hotkey(v);
    if (!hk || !hotkey::check_hotkey(*hk)) return std::nullopt;
    return hk;
}

// A built-in id passes without a query. Any other id needs a row whose built_in is zero, so a row
// marked built-in whose id is not in the compiled table is turned down.
bool style_acceptable(Database& db, const std::string& id) {
    if (builtin_style(id)) return true;
    const auto row = load_style_row(db, id);
    return row && !row->built_in;
}

ordered_json optional_text(const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); }

ordered_json optional_hotkey(const std::optional<hotkey::Hotkey>& h) {
    return h ? hotkey::hotkey_to_json(*h) : ordered_json(nullptr);
}

}  // namespace

json get_setting(Database& db, std::string_view key) { return parse_or_null(get_setting_text(db, key)); }

std::int64_t put_setting(Database& db, std::string_view key, const json& value) {
    // One statement serves the first store and later ones: the conflict clause, which needs a
    // unique key column, overwrites the value of the existing row.
    Statement st = db.prepare(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    st.bind(1, key);
    st.bind(2, dump_compact(value));
    return st.run();
}

SettingsEnvironment current_settings_environment() {
    return SettingsEnvironment{system_region(), start_with_windows_enabled()};
}

Settings load_settings_from(Database& db, const SettingsEnvironment& env) {
    Settings s;
    const auto get = [&](std::string_view key) { return get_setting(db, key); };

    // An unusable row keeps the default Ctrl+Win here, while the two optional hotkeys further down
    // become none.
    if (auto hk = stored_hotkey(db, "hotkey")) s.hotkey = std::move(*hk);
    if (auto v = string_of(get("hotkey_mode"))) s.hotkey_mode = std::move(*v);
    s.sounds = bool_or(get("sounds"), s.sounds);
    s.mic = string_of(get("mic"));
    s.mic_keep_ready = bool_or(get("mic_keep_ready"), s.mic_keep_ready);
    if (auto v = uint_in(get("max_minutes"), {2, 5, 10, 15})) s.max_minutes = *v;

    // Settled before languages and language_now, because both are checked against it.
    if (auto v = string_of(get("language")); v && (*v == "auto" || is_language_code(*v))) s.language = std::move(*v);
    if (const json langs = get("languages"); langs.is_array()) {
        for (const json& e : langs) {
            // The cap counts accepted codes, not array elements: ten entries of which three are
            // skipped give seven.
            if (s.languages.size() >= 8) break;
            if (!e.is_string()) continue;
            const auto& code = e.get_ref<const std::string&>();
            if (!is_language_code(code) || code == s.language) continue;
            if (std::find(s.languages.begin(), s.languages.end(), code) != s.languages.end()) continue;
            s.languages.push_back(code);
        }
    }
    // Starts as the main language and changes only to an entry of the menu. With language "de" and
    // languages "en" and "fr", a stored "fr" is taken, but a stored "it" leaves "de".
    s.language_now = s.language;
    if (auto v = string_of(get("language_now"))) {
        const auto menu = menu_languages(s);
        if (std::find(menu.begin(), menu.end(), *v) != menu.end()) s.language_now = std::move(*v);
    }
    s.language_hotkey = stored_hotkey(db, "language_hotkey");
    s.paste_hotkey = stored_hotkey(db, "paste_hotkey");

    s.history_save = bool_or(get("history_save"), s.history_save);
    // The condition tests the optional and not the number inside it, so a stored 0 is taken.
    if (auto v = uint_in(get("history_days"), {0, 1, 7, 30, 90, 365})) s.history_days = *v;
    s.incognito = bool_or(get("incognito"), s.incognito);
    s.cleanup_on = bool_or(get("cleanup_on"), s.cleanup_on);
    if (auto v = string_in(get("cleanup_provider"),
                           {"ollama_local", "ollama_cloud", "openai", "anthropic", "google", "openai_compatible"}))
        s.cleanup_provider = std::move(*v);
    if (auto v = string_of(get("cleanup_url"))) s.cleanup_url = std::move(*v);
    if (auto v = string_of(get("cleanup_compat_url"))) s.cleanup_compat_url = std::move(*v);
    s.cleanup_model = string_of(get("cleanup_model"));
    if (auto v = uint_in(get("cleanup_timeout"), {3, 5, 10, 20, 30})) s.cleanup_timeout = *v;
    s.cleanup_dictionary = bool_or(get("cleanup_dictionary"), s.cleanup_dictionary);
    if (auto v = string_of(get("style")); v && style_acceptable(db, *v)) s.style = std::move(*v);
    s.setup_done = bool_or(get("setup_done"), s.setup_done);
    s.start_with_windows = env.start_with_windows;
    if (auto v = string_in(get("theme"), {"dark", "light", "system"})) s.theme = std::move(*v);
    s.auto_update = bool_or(get("auto_update"), s.auto_update);
    s.usage_data = bool_or(get("usage_data"), s.usage_data);

    // A valid stored country wins over the system's region. With neither, country stays none and
    // usage_default comes out true.
    if (auto v = string_of(get("country")); v && is_country_code(*v)) s.country = std::move(*v);
    else if (env.system_region && is_country_code(*env.system_region)) s.country = env.system_region;
    s.usage_default = !(s.country && in_consent_region(*s.country));
    return s;
}

Settings load_settings(AppState& state) {
    // Asked before the lock: the sign-in start may touch the desktop, never the database.
    const SettingsEnvironment env = current_settings_environment();
    // Held until the record is complete, so no other holder of this lock can change rows between
    // two reads.
    auto db = state.db.lock();
    return load_settings_from(*db, env);
}

// Does not remove duplicates itself; load_settings_from has already kept language out of
// languages. The result has at least one entry.
std::vector<std::string> menu_languages(const Settings& s) {
    std::vector<std::string> out;
    out.reserve(s.languages.size() + 1);
    out.push_back(s.language);
    out.insert(out.end(), s.languages.begin(), s.languages.end());
    return out;
}

// ordered_json keeps insertion order, so the sequence of these assignments is the order of the
// keys in the output.
ordered_json settings_to_json(const Settings& s) {
    ordered_json j = ordered_json::object();
    j["hotkey"] = hotkey::hotkey_to_json(s.hotkey);
    j["hotkeyMode"] = s.hotkey_mode;
    j["sounds"] = s.sounds;
    j["mic"] = optional_text(s.mic);
    j["micKeepReady"] = s.mic_keep_ready;
    j["maxMinutes"] = s.max_minutes;
    j["language"] = s.language;
    j["languages"] = s.languages;
    j["languageNow"] = s.language_now;
    j["languageHotkey"] = optional_hotkey(s.language_hotkey);
    j["pasteHotkey"] = optional_hotkey(s.paste_hotkey);
    j["historySave"] = s.history_save;
    j["historyDays"] = s.history_days;
    j["incognito"] = s.incognito;
    j["cleanupOn"] = s.cleanup_on;
    j["cleanupProvider"] = s.cleanup_provider;
    j["cleanupUrl"] = s.cleanup_url;
    j["cleanupCompatUrl"] = s.cleanup_compat_url;
    j["cleanupModel"] = optional_text(s.cleanup_model);
    j["cleanupTimeout"] = s.cleanup_timeout;
    j["cleanupDictionary"] = s.cleanup_dictionary;
    j["style"] = s.style;
    j["setupDone"] = s.setup_done;
    j["startWithWindows"] = s.start_with_windows;
    j["theme"] = s.theme;
    j["autoUpdate"] = s.auto_update;
    j["usageData"] = s.usage_data;
    j["country"] = optional_text(s.country);
    j["usageDefault"] = s.usage_default;
    return j;
}

}  // namespace ov::state
