// The fixed tables behind the language and country settings.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "state/settings.h"

namespace ov::state {

namespace {
// The recognizer's language list, in its order, with the program's English display names.
constexpr std::array<Language, 100> kLanguages = {{
    {"en", "English"},        {"zh", "Chinese"},     {"de", "German"},        {"es", "Spanish"},
    {"ru", "Russian"},        {"ko", "Korean"},      {"fr", "French"},        {"ja", "Japanese"},
    {"pt", "Portuguese"},     {"tr", "Turkish"},     {"pl", "Polish"},        {"ca", "Catalan"},
    {"nl", "Dutch"},          {"ar", "Arabic"},      {"sv", "Swedish"},       {"it", "Italian"},
    {"id", "Indonesian"},     {"hi", "Hindi"},       {"fi", "Finnish"},       {"vi", "Vietnamese"},
    {"he", "Hebrew"},         {"uk", "Ukrainian"},   {"el", "Greek"},         {"ms", "Malay"},
    {"cs", "Czech"},          {"ro", "Romanian"},    {"da", "Danish"},        {"hu", "Hungarian"},
    {"ta", "Tamil"},          {"no", "Norwegian"},   {"th", "Thai"},          {"ur", "Urdu"},
    {"hr", "Croatian"},       {"bg", "Bulgarian"},   {"lt", "Lithuanian"},    {"la", "Latin"},
    {"mi", "Maori"},          {"ml", "Malayalam"},   {"cy", "Welsh"},         {"sk", "Slovak"},
    {"te", "Telugu"},         {"fa", "Persian"},     {"lv", "Latvian"},       {"bn", "Bengali"},
    {"sr", "Serbian"},        {"az", "Azerbaijani"}, {"sl", "Slovenian"},     {"kn", "Kannada"},
    {"et", "Estonian"},       {"mk", "Macedonian"},  {"br", "Breton"},        {"eu", "Basque"},
    {"is", "Icelandic"},      {"hy", "Armenian"},    {"ne", "Nepali"},        {"mn", "Mongolian"},
    {"bs", "Bosnian"},        {"kk", "Kazakh"},      {"sq", "Albanian"},      {"sw", "Swahili"},
    {"gl", "Galician"},       {"mr", "Marathi"},     {"pa", "Punjabi"},       {"si", "Sinhala"},
    {"km", "Khmer"},          {"sn", "Shona"},       {"yo", "Yoruba"},        {"so", "Somali"},
    {"af", "Afrikaans"},      {"oc", "Occitan"},     {"ka", "Georgian"},      {"be", "Belarusian"},
    {"tg", "Tajik"},          {"sd", "Sindhi"},      {"gu", "Gujarati"},      {"am", "Amharic"},
    {"yi", "Yiddish"},        {"lo", "Lao"},         {"uz", "Uzbek"},         {"fo", "Faroese"},
    {"ht", "Haitian Creole"}, {"ps", "Pashto"},      {"tk", "Turkmen"},       {"nn", "Norwegian Nynorsk"},
    {"mt", "Maltese"},        {"sa", "Sanskrit"},    {"lb", "Luxembourgish"}, {"my", "Burmese"},
    {"bo", "Tibetan"},        {"tl", "Tagalog"},     {"mg", "Malagasy"},      {"as", "Assamese"},
    {"tt", "Tatar"},          {"haw", "Hawaiian"},   {"ln", "Lingala"},       {"ha", "Hausa"},
    {"ba", "Bashkir"},        {"jw", "Javanese"},    {"su", "Sundanese"},     {"yue", "Cantonese"},
}};

// Countries where the usage-data question starts at "no".
constexpr std::array<std::string_view, 32> kConsentCountries = {
    "AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE", "FI", "FR", "DE", "GR", "HU", "IE", "IT", "LV",
    "LT", "LU", "MT", "NL", "PL", "PT", "RO", "SK", "SI", "ES", "SE", "IS", "LI", "NO", "GB", "CH",
};
}  // namespace

// The span views a constant static array, so it stays valid for the whole run and keeps the
// table's order.
std::span<const Language> language_table() { return kLanguages; }

// Compares codes exactly, so "EN" or "en_US" finds nothing and gives null. A found pointer leads
// into the static table: callers may keep it and must not free it.
const Language* find_language(std::string_view code) {
    for (const Language& l : kLanguages)
        if (l.code == code) return &l;
    return nullptr;
}

// Codes are not all two letters long: "haw" and "yue" pass as well.
bool is_language_code(std::string_view code) { return find_language(code) != nullptr; }

std::span<const std::string_view> consent_countries() { return kConsentCountries; }

// The match is exact and the table is in capitals: "DE" is found, while "de" and an empty text are
// not.
bool in_consent_region(std::string_view country) {
    return std::find(kConsentCountries.begin(), kConsentCountries.end(), country) != kConsentCountries.end();
}

bool is_country_code(std::string_view text) {
    // Checks the shape only, so "ZZ" passes. The size test comes first and guards the two index
    // reads; the plain range comparisons do not depend on the process locale.
    return text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

// For "de_AT.UTF-8@euro" the text after the underscore is "AT.UTF-8@euro", which is cut at the dot
// to "AT". "C.UTF-8" has no underscore and gives nothing.
std::optional<std::string> region_from_locale(std::string_view locale) {
    const std::size_t us = locale.find('_');
    if (us == std::string_view::npos) return std::nullopt;
    std::string_view territory = locale.substr(us + 1);
    // When neither mark occurs, find_first_of returns npos and substr keeps the whole text, so
    // "en_GB" gives "GB".
    territory = territory.substr(0, territory.find_first_of(".@"));
    // Rejects a script or other longer part: "zh_Hant_TW" leaves "Hant_TW", which is not two
    // capitals.
    if (!is_country_code(territory)) return std::nullopt;
    return std::string(territory);
}

// LC_ALL comes first because it overrides the single categories by POSIX rules, and LANG last
// because it is only their default.
std::optional<std::string> system_region() {
    // The formats categories say where the user lives; the messages language does not.
    for (const char* var : {"LC_ALL", "LC_MEASUREMENT", "LC_PAPER", "LC_TIME", "LC_MONETARY", "LANG"}) {
        const char* value = std::getenv(var);
        // The first variable that is not empty decides, even when it names no territory: with
        // LC_ALL=C and LANG=de_DE.UTF-8 the result is none, not "DE". An empty variable counts as
        // unset. The result is a string of its own, so later changes to the environment do not
        // affect it.
        if (value && *value) return region_from_locale(value);
    }
    return std::nullopt;
}

}  // namespace ov::state
