/*
 * Tests how settings are read from their table, checked field by field and turned into the record
 * sent out as JSON, and how single values are written back. Each stored value is JSON text; one
 * that is missing, damaged or not allowed gives way to a default, so loading does not fail because
 * of bad data. Helpers fill an in-memory database, load it with a given environment, and compare
 * the result by its JSON field names. The rest covers what the rules depend on: the language and
 * country tables, the region taken from locale variables, and the timestamp format.
 */
#include "state/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "state/migrations.h"

namespace ov::state {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;  // key -> stored text

// Stores each text exactly as given, without going through put_setting, so that a case can also
// plant broken JSON or values of the wrong type.
Database store_with(const Rows& rows) {
    Database db = Database::open_memory();
    for (const auto& batch : migration_batches()) db.exec(batch);
    for (const auto& [key, text] : rows) {
        Statement st = db.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2)");
        st.bind(1, key).bind(2, text).run();
    }
    return db;
}

// Two style rows are added for every load: one of the user's own and one marked built_in. The
// style cases need both, because only the first kind may be selected by its id.
ordered_json loaded(const Rows& rows, SettingsEnvironment env = {}) {
    Database db = store_with(rows);
    db.exec(
        "INSERT INTO styles (id, name, prompt, built_in, created_at) VALUES "
        "('0190a1b2-0000-7000-8000-000000000001', 'Mine', 'Be brief.', 0, 't'),"
        "('odd-override', NULL, 'x', 1, 't')");
    return settings_to_json(load_settings_from(db, env));
}

// Comparing the whole text fixes the order of the fields, their names and which of them are null.
TEST(LoadSettings, EmptyTableGivesEveryDefaultInRecordOrder) {
    const std::string expected =
        R"({"hotkey":{"mods":["ctrl","win"],"key":null,"keyName":null},"hotkeyMode":"toggle","sounds":true,)"
        R"("mic":null,"micKeepReady":false,"maxMinutes":5,"language":"auto","languages":[],"languageNow":"auto",)"
        R"("languageHotkey":null,"pasteHotkey":null,"historySave":true,"historyDays":30,"incognito":false,)"
        R"("cleanupOn":false,"cleanupProvider":"ollama_local","cleanupUrl":"http://127.0.0.1:11434",)"
        R"("cleanupCompatUrl":"","cleanupModel":null,"cleanupTimeout":5,"cleanupDictionary":true,)"
        R"("style":"clean","setupDone":false,"startWithWindows":false,"theme":"system","autoUpdate":true,)"
        R"("usageData":false,"country":"SE","usageDefault":false})";
    // The region fills in the country, since none is stored. SE is one of the consent countries,
    // so the usage default comes out false.
    const ordered_json got = loaded({}, {.system_region = "SE"});
    EXPECT_EQ(dump_compact(got), expected);
    EXPECT_EQ(got.size(), 29u);
}

// One load: the stored rows, the field to look at and the JSON text it must have. Fields that a
// case leaves out of env keep their defaults.
struct Case {
    const char* what;
    Rows rows;
    const char* field;     // camelCase name in the record
    const char* expected;  // JSON text
    SettingsEnvironment env{};
};

// Most fields are taken whole or replaced by their default. The language list is filtered entry by
// entry instead: unknown codes, values that are not strings, repeats and the main language itself
// drop out, and the limit of eight applies to what remains. With main language "de" and eleven
// entries, "de" and the second "fr" are skipped, the next eight are kept and "da" is cut off.
TEST(LoadSettings, StoredValuesAreTakenOnlyWhenTheyPassTheirRule) {
    // Some fields depend on others. languageNow must appear in the menu made of language and
    // languages, or it falls back to language: with "en" and ["de"], a stored "fr" becomes "en". A
    // valid stored country wins over the system region, and the usage default follows the winner,
    // so "US" stored on a "DE" system gives true. An invalid country such as "de" leaves the
    // region in force.
    const Case cases[] = {
        // Numbers: only non-negative JSON integers from the allowed set.
        {"max 15", {{"max_minutes", "15"}}, "maxMinutes", "15"},
        {"max 7", {{"max_minutes", "7"}}, "maxMinutes", "5"},
        {"max 5.0", {{"max_minutes", "5.0"}}, "maxMinutes", "5"},
        {"max string", {{"max_minutes", "\"10\""}}, "maxMinutes", "5"},
        {"max negative", {{"max_minutes", "-2"}}, "maxMinutes", "5"},
        {"max huge", {{"max_minutes", "4294967301"}}, "maxMinutes", "5"},
        {"days 0", {{"history_days", "0"}}, "historyDays", "0"},
        {"days 365", {{"history_days", "365"}}, "historyDays", "365"},
        {"days 2", {{"history_days", "2"}}, "historyDays", "30"},
        {"timeout 30", {{"cleanup_timeout", "30"}}, "cleanupTimeout", "30"},
        {"timeout 4", {{"cleanup_timeout", "4"}}, "cleanupTimeout", "5"},
        // Booleans: JSON booleans only.
        {"sounds off", {{"sounds", "false"}}, "sounds", "false"},
        {"sounds as 0", {{"sounds", "0"}}, "sounds", "true"},
        {"sounds bare word", {{"sounds", "off"}}, "sounds", "true"},
        {"incognito string", {{"incognito", "\"true\""}}, "incognito", "false"},
        {"setup done", {{"setup_done", "true"}}, "setupDone", "true"},
        {"stored null", {{"auto_update", "null"}}, "autoUpdate", "true"},
        // Strings taken unchanged.
        {"mode push", {{"hotkey_mode", "\"push\""}}, "hotkeyMode", "\"push\""},
        {"mode number", {{"hotkey_mode", "1"}}, "hotkeyMode", "\"toggle\""},
        {"mic name", {{"mic", "\"USB Mic\""}}, "mic", "\"USB Mic\""},
        {"mic number", {{"mic", "3"}}, "mic", "null"},
        {"url any", {{"cleanup_url", "\"ftp://x y\""}}, "cleanupUrl", "\"ftp://x y\""},
        {"compat url", {{"cleanup_compat_url", "\"https://h/v1\""}}, "cleanupCompatUrl", "\"https://h/v1\""},
        {"model", {{"cleanup_model", "\"llama3\""}}, "cleanupModel", "\"llama3\""},
        {"model not string", {{"cleanup_model", "[\"llama3\"]"}}, "cleanupModel", "null"},
        // Closed sets.
        {"provider", {{"cleanup_provider", "\"openai_compatible\""}}, "cleanupProvider", "\"openai_compatible\""},
        {"provider case", {{"cleanup_provider", "\"OpenAI\""}}, "cleanupProvider", "\"ollama_local\""},
        {"theme", {{"theme", "\"dark\""}}, "theme", "\"dark\""},
        {"theme other", {{"theme", "\"blue\""}}, "theme", "\"system\""},
        // Languages.
        {"language code", {{"language", "\"de\""}}, "language", "\"de\""},
        {"language three letters", {{"language", "\"haw\""}}, "language", "\"haw\""},
        {"language unknown", {{"language", "\"xx\""}}, "language", "\"auto\""},
        {"language upper", {{"language", "\"DE\""}}, "language", "\"auto\""},
        {"languages filtered",
         {{"language", "\"en\""}, {"languages", R"(["de","de","xx",3,"en","fr"])"}},
         "languages",
         R"(["de","fr"])"},
        {"languages at most eight",
         {{"languages", R"(["de","fr","es","it","nl","pl","pt","sv","fi","da"])"}},
         "languages",
         R"(["de","fr","es","it","nl","pl","pt","sv"])"},
        {"eight counted after skipping",
         {{"language", "\"de\""}, {"languages", R"(["de","fr","fr","es","it","nl","pl","pt","sv","fi","da"])"}},
         "languages",
         R"(["fr","es","it","nl","pl","pt","sv","fi"])"},
        {"languages not array", {{"languages", "\"de\""}}, "languages", "[]"},
        {"now in menu",
         {{"language", "\"en\""}, {"languages", "[\"fr\"]"}, {"language_now", "\"fr\""}},
         "languageNow",
         "\"fr\""},
        {"now no longer in menu",
         {{"language", "\"en\""}, {"languages", "[\"de\"]"}, {"language_now", "\"fr\""}},
         "languageNow",
         "\"en\""},
        {"now auto", {{"languages", "[\"de\"]"}, {"language_now", "\"auto\""}}, "languageNow", "\"auto\""},
        {"now follows invalid language",
         {{"language", "\"xx\""}, {"language_now", "\"xx\""}},
         "languageNow",
         "\"auto\""},
        // Hotkeys: parse, check, no repeated keys.
        {"hotkey valid",
         {{"hotkey", R"({"mods":["ctrl","alt"],"key":116,"keyName":"F5"})"}},
         "hotkey",
         R"({"mods":["ctrl","alt"],"key":116,"keyName":"F5"})"},
        {"hotkey as array",
         {{"hotkey", R"([["rctrl"],null,null])"}},
         "hotkey",
         R"({"mods":["rctrl"],"key":null,"keyName":null})"},
        {"hotkey wrong order",
         {{"hotkey", R"({"mods":["win","ctrl"]})"}},
         "hotkey",
         R"({"mods":["ctrl","win"],"key":null,"keyName":null})"},
        {"hotkey too common",
         {{"hotkey", R"({"mods":["ctrl"],"key":75})"}},
         "hotkey",
         R"({"mods":["ctrl","win"],"key":null,"keyName":null})"},
        {"hotkey repeated key",
         {{"hotkey", R"({"mods":["ctrl","alt"],"key":116,"mods":["ctrl","win"]})"}},
         "hotkey",
         R"({"mods":["ctrl","win"],"key":null,"keyName":null})"},
        {"hotkey not json", {{"hotkey", "ctrl+win"}}, "hotkey", R"({"mods":["ctrl","win"],"key":null,"keyName":null})"},
        {"language hotkey invalid", {{"language_hotkey", R"({"mods":["ctrl"]})"}}, "languageHotkey", "null"},
        {"paste hotkey valid",
         {{"paste_hotkey", R"({"mods":["ctrl","shift"],"key":86,"keyName":"V"})"}},
         "pasteHotkey",
         R"({"mods":["ctrl","shift"],"key":86,"keyName":"V"})"},
        // Style: a built-in id, or a stored row that is not an override.
        {"style builtin", {{"style", "\"email\""}}, "style", "\"email\""},
        {"style case", {{"style", "\"Email\""}}, "style", "\"clean\""},
        {"style custom",
         {{"style", "\"0190a1b2-0000-7000-8000-000000000001\""}},
         "style",
         "\"0190a1b2-0000-7000-8000-000000000001\""},
        {"style deleted", {{"style", "\"0190a1b2-0000-7000-8000-00000000dead\""}}, "style", "\"clean\""},
        {"style override row", {{"style", "\"odd-override\""}}, "style", "\"clean\""},
        // Country and the computed usage default.
        {"country stored", {{"country", "\"US\""}}, "country", "\"US\"", {.system_region = "DE"}},
        {"country lower case", {{"country", "\"de\""}}, "country", "\"FR\"", {.system_region = "FR"}},
        {"country three letters", {{"country", "\"DEU\""}}, "country", "null"},
        {"region not letters", {}, "country", "null", {.system_region = "419"}},
        {"region none", {}, "usageDefault", "true"},
        {"consent region", {{"country", "\"CH\""}}, "usageDefault", "false"},
        {"other region", {{"country", "\"US\""}}, "usageDefault", "true", {.system_region = "DE"}},
        {"region decides", {}, "usageDefault", "false", {.system_region = "GB"}},
        // Not stored.
        {"start with windows",
         {{"start_with_windows", "false"}},
         "startWithWindows",
         "true",
         {.start_with_windows = true}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh database, so rows from one case cannot affect another.
        const ordered_json got = loaded(c.rows, c.env);
        // got is const, and looking up a missing key in a const JSON object is not allowed, so
        // each case must name a field that exists in the record.
        EXPECT_EQ(dump_compact(got[c.field]), c.expected) << c.what;
    }
}

// Two of the three texts are unusable, one being unfinished JSON and the other not valid UTF-8.
// Both fields take their defaults while the good value between them is kept.
TEST(LoadSettings, ACorruptValueOnlyCostsItsOwnField) {
    const ordered_json got = loaded({{"sounds", "{"}, {"theme", "\"light\""}, {"max_minutes", "\xff"}});
    EXPECT_EQ(got["sounds"], true);
    EXPECT_EQ(got["theme"], "light");
    EXPECT_EQ(got["maxMinutes"], 5);
}

// Even a failing query counts as having no stored value, so settings can be loaded before any
// table exists.
TEST(LoadSettings, AMissingTableGivesDefaults) {
    Database db = Database::open_memory();  // no schema at all
    const Settings s = load_settings_from(db, {});
    EXPECT_EQ(s.style, "clean");
    EXPECT_EQ(s.hotkey.mods, (std::vector<std::string>{"ctrl", "win"}));
}

TEST(SettingsStore, PutWritesCompactJsonAndGetReadsItBack) {
    Database db = store_with({});
    // The result is the number of rows changed. It is also 1 when an existing key is overwritten,
    // as the next call shows.
    EXPECT_EQ(put_setting(db, "languages", json::array({"de", "fr"})), 1);
    // nlohmann's json type sorts object keys, so "a" comes before "b" in the stored text although
    // "b" is given first here.
    EXPECT_EQ(put_setting(db, "languages", json{{"b", 1}, {"a", "x y"}}), 1);  // upsert
    // Stores the JSON text null in a real row; it does not remove the key.
    EXPECT_EQ(put_setting(db, "cleanup_model", nullptr), 1);
    {
        Statement st = db.prepare("SELECT key, value FROM settings ORDER BY key");
        // Sorted by key, cleanup_model comes before languages.
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.column_text(1), "null");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.column_text(1), R"({"a":"x y","b":1})");
    }
    EXPECT_EQ(get_setting(db, "languages")["a"], "x y");
    EXPECT_TRUE(get_setting(db, "cleanup_model").is_null());
    // An absent key and a stored null look the same to the caller of get_setting.
    EXPECT_TRUE(get_setting(db, "absent").is_null());
    // The SELECT statement above has already been destroyed with its block. One still in progress
    // would make SQLite refuse to drop the table.
    db.exec("DROP TABLE settings");
    EXPECT_TRUE(get_setting(db, "languages").is_null());  // a failing query reads as absent
    // Unlike a read, a failed write must reach the caller, or a setting would be lost without
    // notice.
    EXPECT_THROW(put_setting(db, "x", 1), DbError);
}

// The main language, "auto" by default, always comes first. The others follow in the order of the
// list, which is not sorted.
TEST(MenuLanguages, LanguageFirstThenTheOthers) {
    Settings s;
    s.languages = {"de"};
    EXPECT_EQ(menu_languages(s), (std::vector<std::string>{"auto", "de"}));
    s.language = "en";
    s.languages = {"fr", "de"};
    EXPECT_EQ(menu_languages(s), (std::vector<std::string>{"en", "fr", "de"}));
}

TEST(FixedTables, LanguagesAndConsentCountries) {
    const auto langs = language_table();
    // An ASSERT, because the fixed index 99 below needs the full length.
    ASSERT_EQ(langs.size(), 100u);
    EXPECT_EQ(langs.front().code, "en");
    EXPECT_EQ(langs[99].code, "yue");
    EXPECT_EQ(find_language("nn")->name, "Norwegian Nynorsk");
    // "auto" is a valid language setting but not an entry in the table, so code that accepts the
    // setting has to allow for it separately.
    EXPECT_FALSE(is_language_code("auto"));
    std::set<std::string_view> codes;
    for (const auto& l : langs) codes.insert(l.code);
    // A set drops repeats, so 100 entries here mean that no code occurs twice.
    EXPECT_EQ(codes.size(), 100u);
    ASSERT_EQ(consent_countries().size(), 32u);
    EXPECT_TRUE(in_consent_region("GB"));
    EXPECT_FALSE(in_consent_region("US"));
    // The lookup is by exact case; callers must pass upper-case codes.
    EXPECT_FALSE(in_consent_region("gb"));
}

// The region is the part after the underscore, cut off before any "." or "@", and counts only as
// two upper-case letters. So "sr_RS@latin" gives RS, while "es_419.UTF-8" and "en_us.UTF-8" give
// nothing.
TEST(SystemRegion, TerritoryOfTheFirstSetLocaleVariable) {
    struct Case {
        const char* locale;
        std::optional<std::string> region;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "DE"},
        {"en_GB", "GB"},
        {"sr_RS@latin", "RS"},
        {"ca_ES.UTF-8@valencia", "ES"},
        {"C.UTF-8", std::nullopt},
        {"POSIX", std::nullopt},
        {"es_419.UTF-8", std::nullopt},
        {"en_us.UTF-8", std::nullopt},
        {"", std::nullopt},
        {"de_", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(region_from_locale(c.locale), c.region) << c.locale;

    // LC_ALL wins, then the formats categories in order, then LANG; an empty variable counts as
    // unset. Fault pinned: the region came from the messages language (English messages, German
    // formats was taken for a US user).
    const char* vars[] = {"LC_ALL", "LC_MEASUREMENT", "LC_PAPER", "LC_TIME", "LC_MONETARY", "LANG", "LC_MESSAGES"};
    // Cleared first so that the locale of the machine running the tests cannot change the results.
    for (const char* v : vars) unsetenv(v);
    setenv("LC_MESSAGES", "en_US.UTF-8", 1);
    EXPECT_EQ(system_region(), std::nullopt);
    // regions[i] belongs to vars[i] for 0 to 4. LANG, at index 5, has no entry here and uses "NL",
    // so the loop must not read regions[5].
    const char* regions[] = {"FR", "DE", "AT", "CH", "IT"};
    // Variables set in earlier rounds stay set, so each round shows that the new one overrides all
    // those below it.
    for (int first = 5; first >= 0; --first) {  // LANG first, then each more important variable
        // setenv copies the text, so passing a pointer into a temporary string is fine here.
        setenv(vars[first], (std::string("xx_") + (first == 5 ? "NL" : regions[first]) + ".UTF-8").c_str(), 1);
        EXPECT_EQ(system_region(), first == 5 ? "NL" : regions[first]) << vars[first];
    }
    // After the loop all variables are set. Emptying the first two makes index 2, LC_PAPER, the
    // first that counts, and its region is "AT".
    setenv("LC_MEASUREMENT", "", 1);
    setenv("LC_ALL", "", 1);
    EXPECT_EQ(system_region(), "AT");  // LC_PAPER
    setenv("LC_ALL", "C", 1);          // set but without a territory: no region, nothing else is consulted
    EXPECT_EQ(system_region(), std::nullopt);
    // The environment belongs to the whole process, so the variables are removed again for the
    // tests that follow.
    for (const char* v : vars) unsetenv(v);
    EXPECT_EQ(system_region(), std::nullopt);
}

TEST(IsoTimestamp, FixedWidthUtcWithTruncatedMilliseconds) {
    using namespace std::chrono;
    // Builds a UTC time from a date and the milliseconds since its midnight.
    const auto at = [](int y, unsigned m, unsigned d, long long ms_of_day) {
        return system_clock::time_point(sys_days(year{y} / month{m} / day{d}).time_since_epoch() +
                                        milliseconds(ms_of_day));
    };
    // 9 hours, 5 minutes, 2 seconds and 40 ms make 32702040 ms. Each part is padded with zeros, as
    // in "09" and "040", so the text has a fixed width.
    EXPECT_EQ(iso_timestamp(at(2025, 3, 7, ((9 * 60 + 5) * 60 + 2) * 1000 + 40)), "2025-03-07T09:05:02.040Z");
    // The extra 600 microseconds are cut off. Rounding up would carry the time into the next day.
    EXPECT_EQ(iso_timestamp(at(2024, 2, 29, 86399999) + microseconds(600)), "2024-02-29T23:59:59.999Z");
    EXPECT_EQ(iso_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
    // One millisecond before 1970. Earlier times are raised to the epoch and not written with a
    // 1969 date.
    EXPECT_EQ(iso_timestamp(at(1969, 12, 31, 86399999)), "1970-01-01T00:00:00.000Z");
    // Only one microsecond before the epoch: -1000 + 999 = -1. Rounding down to whole milliseconds
    // would give 1969, so this also checks the lower limit.
    EXPECT_EQ(iso_timestamp(system_clock::time_point{} - milliseconds(1) + microseconds(999)),
              "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(iso_timestamp(at(2262, 4, 11, 0)), "2262-04-11T00:00:00.000Z");  // near the clock's end
    // Text order is time order.
    EXPECT_LT(iso_timestamp(at(999 + 1000, 12, 31, 0)), iso_timestamp(at(2000, 1, 1, 0)));
}

}  // namespace
}  // namespace ov::state
