/*
 * Checks, stores and applies one setting at a time, and deletes transcripts that have passed their
 * keeping time. A change runs in a fixed order: value_ok picks the test for the key, the value is
 * written along with any resets it causes, settings-changed is emitted, and then the follow-ups
 * and tray refreshes run. The database lock covers only the writes, because style_ok and
 * prune_history take the same lock themselves and must run outside it. A failed test or write
 * returns before the event and the follow-ups.
 */
#include "commands/settings.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "applog/log.h"
#include "common/events.h"
#include "common/unicode.h"
#include "dictation/channel.h"
#include "hotkey/hotkey_link.h"
#include "hotkey/hotkey_record.h"
#include "models/catalogue.h"
#include "speech/speech_status.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "state/sign_in_start.h"
#include "state/styles_builtin.h"
#include "tray/tray_refresh.h"
#include "usage/usage_sync.h"

namespace ov::commands {

namespace {

using nlohmann::json;

// The match is exact, case included. The type test comes first because get_ref throws on a value
// that is not a string.
bool one_of(const json& v, std::initializer_list<const char*> allowed) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return s == a; });
}

// A non-negative integer among `allowed`; 15.0 is a float and is refused.
bool unsigned_in(const json& v, std::initializer_list<std::uint64_t> allowed) {
    if (!v.is_number_integer()) return false;  // signed or unsigned integer, never a float
    // A negative number would wrap in the unsigned read below, -1 turning into
    // 18446744073709551615, so it is refused before that.
    if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) return false;
    auto n = v.get<std::uint64_t>();
    return std::find(allowed.begin(), allowed.end(), n) != allowed.end();
}

// Both bounds are inclusive and count UTF-8 bytes, not characters: "é" counts as 2.
bool text_of_length(const json& v, std::size_t min_bytes, std::size_t max_bytes) {
    if (!v.is_string()) return false;
    auto n = v.get_ref<const std::string&>().size();
    return n >= min_bytes && n <= max_bytes;
}

bool address_ok(const json& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > 299) return false;
    if (s.rfind("http://", 0) != 0 && s.rfind("https://", 0) != 0) return false;
    return !contains_white_space(s);
}

// Modifiers are compared as sets, so their order and repeats do not matter: Ctrl+Shift+D equals
// Shift+Ctrl+D.
bool same_hotkey(const hotkey::Hotkey& a, const hotkey::Hotkey& b) {
    std::set<std::string> ma(a.mods.begin(), a.mods.end()), mb(b.mods.begin(), b.mods.end());
    return ma == mb && a.key == b.key;
}

// Refuses a combination that another of the three hotkeys already uses. The key being set is left
// out of the comparison, so saving its present value again is accepted. Null clears a hotkey only
// where the caller allows it, and value_ok does not for "hotkey".
bool hotkey_ok(state::AppState& state, std::string_view key, const json& v, bool null_allowed) {
    if (v.is_null()) return null_allowed;
    auto h = hotkey::parse_hotkey(v);
    if (!h || !hotkey::check_hotkey(*h)) return false;
    state::Settings s = state::load_settings(state);
    std::vector<std::optional<hotkey::Hotkey>> others;
    if (key != "hotkey") others.emplace_back(s.hotkey);
    if (key != "language_hotkey") others.push_back(s.language_hotkey);
    if (key != "paste_hotkey") others.push_back(s.paste_hotkey);
    return std::none_of(others.begin(), others.end(), [&](const auto& o) { return o && same_hotkey(*o, *h); });
}

// Built-in ids are accepted without touching the database. Any other id needs a stored row that is
// not marked built-in.
bool style_ok(state::AppState& state, const json& v) {
    if (!v.is_string()) return false;
    const auto& id = v.get_ref<const std::string&>();
    if (state::builtin_style(id)) return true;
    auto db = state.db.lock();
    auto row = state::load_style_row(*db, id);
    return row && !row->built_in;
}

// Takes at most 8 known codes without repeats. An empty list passes, while ["en","en"] fails at
// the second insert.
bool languages_ok(const json& v) {
    if (!v.is_array() || v.size() > 8) return false;
    std::set<std::string> seen;
    for (const auto& e : v) {
        if (!e.is_string() || !state::is_language_code(e.get_ref<const std::string&>())) return false;
        if (!seen.insert(e.get<std::string>()).second) return false;
    }
    return true;
}

// A model can be chosen only once its file is installed, so the download has to come before the
// setting.
bool model_ok(state::AppState& state, const json& v) {
    if (!one_of(v, {"base", "turbo", "small"})) return false;
    auto entry = models::catalogue().find(v.get<std::string>());
    return entry && entry->file && models::model_installed(state.models_dir, *entry->file);
}

// The key's test. Tests that need data fetch it themselves, without holding the lock for long.
bool value_ok(state::AppState& state, std::string_view key, const json& v) {
    if (key == "hotkey") return hotkey_ok(state, key, v, false);
    if (key == "language_hotkey" || key == "paste_hotkey") return hotkey_ok(state, key, v, true);
    if (key == "hotkey_mode") return one_of(v, {"toggle", "hold"});
    for (const char* flag : {"sounds", "incognito", "cleanup_on", "usage_data", "history_save", "mic_keep_ready",
                             "auto_update", "cleanup_dictionary", "start_with_windows"}) {
        if (key == flag) return v.is_boolean();
    }
    if (key == "style") return style_ok(state, v);
    if (key == "cleanup_model") return v.is_null() || text_of_length(v, 1, 199);
    if (key == "mic") return v.is_null() || text_of_length(v, 1, 299);
    if (key == "cleanup_url" || key == "cleanup_compat_url") return address_ok(v);
    if (key == "history_days") return unsigned_in(v, {0, 1, 7, 30, 90, 365});
    if (key == "max_minutes") return unsigned_in(v, {2, 5, 10, 15});
    if (key == "cleanup_timeout") return unsigned_in(v, {3, 5, 10, 20, 30});
    if (key == "language")
        return v.is_string() && (v == "auto" || state::is_language_code(v.get_ref<const std::string&>()));
    if (key == "languages") return languages_ok(v);
    if (key == "language_now") {
        if (!v.is_string()) return false;
        // The allowed values come from the stored settings, not from a fixed list. To change
        // languages and language_now together, send languages first, since storing it also resets
        // language_now.
        auto menu = state::menu_languages(state::load_settings(state));
        return std::find(menu.begin(), menu.end(), v.get<std::string>()) != menu.end();
    }
    if (key == "theme") return one_of(v, {"system", "light", "dark"});
    if (key == "cleanup_provider")
        return one_of(v, {"ollama_local", "ollama_cloud", "openai", "anthropic", "google", "openai_compatible"});
    if (key == "country")
        return v.is_null() || (v.is_string() && state::is_country_code(v.get_ref<const std::string&>()));
    if (key == "model") return model_ok(state, v);
    return false;  // unknown keys, and the ones only their owners write
}

}  // namespace

void history_changed() {
    emit_event("history-changed", "null");
    // The paste-last text may have been deleted with the rows.
    dictation::send_to_dictation(dictation::msg::HistoryChanged{});
}

void emit_models_changed() { emit_event("models-changed", "null"); }

void emit_navigate(std::string_view route) {
    // By default dump throws on invalid UTF-8; the replace handler substitutes U+FFFD instead. The
    // result includes the JSON quotes.
    emit_event("navigate", json(std::string(route)).dump(-1, ' ', false, json::error_handler_t::replace));
}

// Rows are removed when created_at sorts before the cutoff as text, so a row exactly at the cutoff
// stays. For 7 days the cutoff lies 604800 seconds back. The widening to 64 bits comes before the
// multiplication, so a large day count cannot overflow 32 bits.
void prune_history(state::AppState& state) {
    const std::uint32_t days = state::load_settings(state).history_days;
    if (days == 0) return;
    auto cutoff =
        state::iso_timestamp(std::chrono::system_clock::now() - std::chrono::seconds(std::int64_t(days) * 86400));
    std::int64_t n = 0;
    try {
        auto db = state.db.lock();
        auto st = db->prepare("DELETE FROM transcripts WHERE created_at < ?1");
        st.bind(1, cutoff);
        n = st.run();
    } catch (const std::exception& e) {
        // A failure here is only logged. The caller gets no error, and set_setting still reports
        // the new history_days as saved.
        applog::log_line(std::string("history: auto-delete failed: ") + e.what());
        return;
    }
    // The windows and the dictation thread hear of it once the lock is released.
    if (n > 0) {
        applog::log_line("history: deleted " + std::to_string(n) + " older than " + std::to_string(days) + " days");
        history_changed();
    }
}

std::optional<std::string> set_setting(AppHandle* app, const std::shared_ptr<state::AppState>& state,
                                       std::string_view key, const nlohmann::json& value) {
    if (!value_ok(*state, key, value)) return std::string("bad_setting");
    if (key == "start_with_windows") {
        // This key bypasses put_setting, and a returned error text is passed on unchanged, before
        // any event is sent.
        if (auto err = state::set_start_with_windows(value.get<bool>())) return err;
    } else {
        // The guard lives only in this branch. The event and follow-ups below must stay outside
        // it, as prune_history locks the database again.
        auto db = state->db.lock();
        try {
            state::put_setting(*db, key, value);
        } catch (const std::exception& e) {
            return failed(e.what());
        }
        try {
            // The dependent choices are reset under the same lock as the main write, so no other
            // holder of the lock sees the new provider or language with the old dependent value.
            // Sending an unchanged value resets them as well.
            if (key == "cleanup_provider") state::put_setting(*db, "cleanup_model", nullptr);
            if (key == "language" || key == "languages") state::put_setting(*db, "language_now", nullptr);
        } catch (const std::exception& e) {
            return failed(e.what());
        }
    }
    // Sent after the value is stored, so a window that reloads its settings on this event reads
    // the new one.
    emit_event("settings-changed", "null");

    // Follow-ups that make the change take effect.
    if (key == "theme") {
        if (app) app->apply_theme(state::load_settings(*state).theme);
    } else if (key == "usage_data") {
        // As the setup wizard's answer: recorded, then sent at once (after "app_started" for yes).
        usage::answer_consent(state, value == json(true));
    } else if (key == "history_days") {
        // A shorter period takes effect at once: going from 90 to 7 deletes the rows in between
        // now. With 0 the call returns without deleting.
        prune_history(*state);
    } else if (key == "model") {
        emit_models_changed();
        speech::start_preload(state);
    } else if (key == "hotkey" || key == "language_hotkey" || key == "paste_hotkey" || key == "hotkey_mode") {
        hotkey::apply_hotkeys(*state);
    } else if (key == "mic" || key == "mic_keep_ready") {
        dictation::send_to_dictation(dictation::msg::SettingsChanged{});
    }
    // The tray menu shows some of the settings.
    if (key == "style" || key == "cleanup_on" || key == "cleanup_model" || key == "cleanup_provider")
        tray::refresh_style_menu();
    // The tray checks are separate from the chain above because one key may need both: "hotkey"
    // re-applies the hotkeys and also refreshes the tray's hotkeys.
    if (key == "language" || key == "languages" || key == "language_now") tray::refresh_language_menu();
    if (key == "incognito" || key == "history_save") tray::refresh_tray_items();
    if (key == "hotkey" || key == "paste_hotkey") tray::refresh_tray_hotkeys();
    if (key == "mic" || key == "mic_keep_ready") tray::refresh_mic_menu(std::nullopt);
    return std::nullopt;
}

void register_settings_commands(CommandTable& table) {
    table.add("set_setting", Mode::sync, [](const Invocation& inv) {
        std::string key = inv.args.text("key");
        nlohmann::json value = inv.args.value("value");
        auto state = inv.state<state::AppState>("AppState");
        // The error text becomes the failure reply as it is, so a page can compare it with
        // "bad_setting".
        if (auto err = set_setting(inv.app, state, key, value)) return Reply::failure(*err);
        return Reply::success();
    });
}

}  // namespace ov::commands
