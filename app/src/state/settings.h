#pragma once
// The settings store (one row per key, JSON text) and the Settings record. There is no cache:
// every reader calls load_settings, which reads the rows anew and falls back to each field's
// default for a missing or unacceptable value.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_util.h"
#include "hotkey/hotkey_record.h"
#include "state/db.h"

namespace ov::state {

struct AppState;

inline constexpr std::string_view kDefaultCleanupUrl = "http://127.0.0.1:11434";

struct Settings {
    hotkey::Hotkey hotkey{{"ctrl", "win"}, std::nullopt, std::nullopt};  // Ctrl+Win without a key
    std::string hotkey_mode = "toggle";
    bool sounds = true;
    std::optional<std::string> mic;  // none = the system's default input
    bool mic_keep_ready = false;
    std::uint32_t max_minutes = 5;
    std::string language = "auto";
    std::vector<std::string> languages;
    std::string language_now = "auto";
    std::optional<hotkey::Hotkey> language_hotkey;
    std::optional<hotkey::Hotkey> paste_hotkey;
    bool history_save = true;
    std::uint32_t history_days = 30;
    bool incognito = false;
    bool cleanup_on = false;
    std::string cleanup_provider = "ollama_local";
    std::string cleanup_url = std::string(kDefaultCleanupUrl);
    std::string cleanup_compat_url;
    std::optional<std::string> cleanup_model;
    std::uint32_t cleanup_timeout = 5;
    bool cleanup_dictionary = true;
    std::string style = "clean";
    bool setup_done = false;
    bool start_with_windows = false;  // not stored: asked of the sign-in start
    std::string theme = "system";
    bool auto_update = true;
    bool usage_data = false;
    std::optional<std::string> country;  // two letters A-Z
    bool usage_default = true;           // not stored: computed from country

    bool operator==(const Settings&) const = default;
};

// The record as the pages get it: 29 camelCase keys in the order of the struct.
ordered_json settings_to_json(const Settings& s);

// ---- Store ------------------------------------------------------------------------------------
// The caller holds the database lock for both.

// The stored value; JSON null when there is no row, the query fails or the text is not JSON.
json get_setting(Database& db, std::string_view key);
// Stores the compact JSON text; returns the number of rows changed. Throws DbError.
std::int64_t put_setting(Database& db, std::string_view key, const json& value);

// ---- Loading ----------------------------------------------------------------------------------

// What loading asks of the system besides the table.
struct SettingsEnvironment {
    std::optional<std::string> system_region;  // two letters A-Z, or none
    bool start_with_windows = false;
};
SettingsEnvironment current_settings_environment();

// Takes the database lock itself; never fails.
Settings load_settings(AppState& state);
// The same on a connection the caller has locked.
Settings load_settings_from(Database& db, const SettingsEnvironment& env);

// `language` first, then each of `languages`.
std::vector<std::string> menu_languages(const Settings& s);

// ---- Fixed tables -----------------------------------------------------------------------------

struct Language {
    std::string_view code;
    std::string_view name;
};
std::span<const Language> language_table();  // 100 rows, recognizer order
const Language* find_language(std::string_view code);
bool is_language_code(std::string_view code);  // "auto" is not a code

std::span<const std::string_view> consent_countries();  // 32 codes
bool in_consent_region(std::string_view country);

// Exactly two bytes, both A to Z.
bool is_country_code(std::string_view text);

// The territory of the first of LC_ALL, LC_MEASUREMENT, LC_PAPER, LC_TIME, LC_MONETARY, LANG that is
// set and not empty, when it is exactly two letters A-Z ("de_DE.UTF-8" -> "DE"); none otherwise.
// LC_MESSAGES (the text language) is not asked. Any thread; reads the environment.
std::optional<std::string> system_region();
std::optional<std::string> region_from_locale(std::string_view locale);

// ---- Timestamps -------------------------------------------------------------------------------

// "2025-03-07T09:05:02.040Z": UTC, milliseconds truncated; times before 1970 give 1970.
std::string iso_timestamp(std::chrono::system_clock::time_point t);
inline std::string iso_timestamp_now() { return iso_timestamp(std::chrono::system_clock::now()); }

}  // namespace ov::state
