// The dictionary's replacement rules on PCRE2, in UTF mode with Unicode properties and caseless
// matching, so "\s", "\b" and case folding follow Unicode.

#define PCRE2_CODE_UNIT_WIDTH 8
#include "dictation/replacement_rules.h"

#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "applog/log.h"
#include "common/unicode.h"

namespace ov::dictation {
namespace {

// Compiles dictionary entries into one alternation and rewrites text with it.
// build_replacement_rules filters and sorts the pairs, has replacement_pattern write one capture
// group per pair, and stores the replacements in the same order. apply_replacement_rules then
// finds which group took part in a match and uses its number to pick the replacement. Anything
// that adds, drops or reorders groups must do the same to the replacements, or terms get each
// other's text.
bool word_character(char32_t c) {
    if (c == U'_') return true;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

char32_t first_char(std::string_view s) {
    std::size_t pos = 0;
    return decode_utf8(s, pos);
}

// Needs a non-empty string, because size() - 1 would wrap around; replacement_pattern calls it
// only after finding a word. Continuation bytes have the form 10xxxxxx, so for "é" (C3 A9) it
// steps back from A9 to C3.
char32_t last_char(std::string_view s) {
    // Step back to the start of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    return decode_utf8(s, pos);
}

void append_literal(std::string& out, std::string_view word) {
    for (char ch : word) {
        const auto u = static_cast<unsigned char>(ch);
        // ASCII punctuation is escaped, which also keeps brackets in a term from opening groups of
        // their own. Letters and digits must stay bare, since "\d" or "\1" would mean something
        // else to PCRE2.
        if (u < 0x80 && !((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))) out += '\\';
        out += ch;
    }
}

// The results are views into text, so it must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0, word_start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t c = decode_utf8(text, pos);
        if (is_white_space(c)) {
            if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, at - word_start));
            word_start = std::string_view::npos;
        } else if (word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

}  // namespace

// PCRE2 takes the first alternative that matches, not the longest: with "New York" ahead of "New
// York City", the longer term would never win. Between equal terms the earlier entry wins.
void sort_terms_longest_first(std::vector<std::pair<std::string, std::string>>& pairs) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return scalar_count(a.first) > scalar_count(b.first); });
}

std::string replacement_pattern(const std::vector<std::pair<std::string, std::string>>& sorted) {
    std::string pattern;
    for (const auto& [term, replacement] : sorted) {
        auto words = split_words(term);
        // Must skip the same terms as the blank check in build_replacement_rules, or the group
        // numbers would shift against the replacements.
        if (words.empty()) continue;
        const std::string_view trimmed = trim_white_space(term);
        if (!pattern.empty()) pattern += '|';
        pattern += '(';
        // A boundary is added only next to a word character. "C++" becomes (\bC\+\+): a "\b" after
        // the last plus would demand a letter or digit right behind it.
        if (word_character(first_char(trimmed))) pattern += "\\b";
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Any run of white space in the text matches, so "New York" is also found across a
            // line break.
            if (i) pattern += "\\s+";
            append_literal(pattern, words[i]);
        }
        if (word_character(last_char(trimmed))) pattern += "\\b";
        pattern += ')';
    }
    return pattern;
}

std::optional<ReplacementRules> build_replacement_rules(const std::vector<state::DictionaryEntry>& entries) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& e : entries) {
        if (!e.replacement) continue;
        // Blank terms give no rule: they would match at every position.
        if (trim_white_space(e.term).empty()) continue;
        // In UTF mode one malformed term would make the whole pattern fail to compile, and with it
        // every other rule.
        pairs.emplace_back(sanitize_utf8(e.term), *e.replacement);
    }
    if (pairs.empty()) return std::nullopt;
    sort_terms_longest_first(pairs);

    ReplacementRules rules;
    rules.pattern = replacement_pattern(pairs);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rules.pattern.data()), rules.pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &error, &offset, nullptr);
    if (!code) {
        PCRE2_UCHAR text[256];
        pcre2_get_error_message(error, text, sizeof text);
        applog::log_line(std::string("dictionary: the replacement rules didn't compile: ") +
                         reinterpret_cast<const char*>(text));
        return std::nullopt;
    }
    // The deleter restores the type hidden behind void. Copies of the rules share the one compiled
    // pattern.
    rules.code = std::shared_ptr<void>(code, [](void* c) { pcre2_code_free(static_cast<pcre2_code*>(c)); });
    for (auto& p : pairs) rules.replacements.push_back(std::move(p.second));
    return rules;
}

std::string apply_replacement_rules(std::string_view input, const ReplacementRules& rules) {
    auto* code = static_cast<pcre2_code*>(rules.code.get());
    if (!code) return std::string(input);
    // The pattern runs in UTF mode: text that is not valid UTF-8 is mended first.
    std::string text = sanitize_utf8(input);
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    if (!md) return text;
    std::string out;
    PCRE2_SIZE at = 0, copied = 0;
    while (at <= text.size()) {
        // Gets the whole text plus an offset rather than the remainder, so that "\b" can still see
        // the character before the offset.
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at, 0, md, nullptr);
        // No match and a matching error both end the loop; the rest of the text is then copied
        // unchanged.
        if (rc < 0) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        const PCRE2_SIZE start = ov[0], end = ov[1];
        out.append(text, copied, start - copied);
        std::size_t group = 1;
        // Only the group of the alternative that matched is set. If the third one matched, rc is
        // 4, groups 1 and 2 are unset, and replacements[2] is used.
        for (int k = 1; k < rc; ++k) {
            if (ov[2 * k] != PCRE2_UNSET) {
                group = static_cast<std::size_t>(k);
                break;
            }
        }
        if (group <= rules.replacements.size()) {
            out += rules.replacements[group - 1];
        } else {
            out.append(text, start, end - start);
        }
        copied = end;
        if (end == start) {
            // An empty match cannot come from these patterns; step over one character all the same.
            if (end >= text.size()) break;
            std::size_t pos = end;
            decode_utf8(text, pos);
            out.append(text, end, pos - end);
            copied = pos;
            at = pos;
        } else {
            at = end;
        }
    }
    pcre2_match_data_free(md);
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace ov::dictation
