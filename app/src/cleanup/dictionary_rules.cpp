/*
 * Turns a raw term and an optional replacement into their stored form, then tests that form
 * against the text limits and the entries passed in. Normalising comes first, so the limits and
 * the duplicate search both see what would be saved. The first failed test decides the error, and
 * nothing is kept between calls.
 */
#include "cleanup/dictionary_rules.h"

#include "common/unicode.h"

namespace ov::cleanup {
namespace {

// The explicit length 3 keeps the leading NUL in the set; built from the bare literal, the view
// would be empty and match nothing.
bool has_forbidden_char(std::string_view s) {
    return s.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

// The limit counts characters, not bytes, so 100 two-byte letters still fit.
bool text_ok(std::string_view s) {
    return !s.empty() && scalar_count(s) <= kDictionaryTextMaxChars && !has_forbidden_char(s);
}

}  // namespace

std::string normalize_dictionary_term(std::string_view term) {
    std::string out;
    std::size_t pos = 0;
    std::size_t piece_start = 0;
    bool in_piece = false;
    // Does nothing when no piece is open, which is how runs of white space leave no empty pieces:
    // "  a  b " becomes "a b".
    auto flush = [&](std::size_t end) {
        if (!in_piece) return;
        if (!out.empty()) out += ' ';
        out.append(term.substr(piece_start, end - piece_start));
        in_piece = false;
    };
    while (pos < term.size()) {
        // decode_utf8 moves pos past the character, so its start is saved first.
        std::size_t at = pos;
        char32_t c = decode_utf8(term, pos);
        if (is_white_space(c)) {
            flush(at);
        } else if (!in_piece) {
            in_piece = true;
            piece_start = at;
        }
    }
    // A term that does not end in white space still has its last piece open.
    flush(term.size());
    return out;
}

Result<CheckedDictionaryEntry> check_dictionary_entry(const std::vector<state::DictionaryEntry>& entries,
                                                      const std::optional<std::string>& exclude_id,
                                                      std::string_view term,
                                                      const std::optional<std::string>& replacement) {
    using R = Result<CheckedDictionaryEntry>;
    CheckedDictionaryEntry out;
    out.term = normalize_dictionary_term(term);
    if (replacement) out.replacement = std::string(trim_white_space(*replacement));

    if (!text_ok(out.term)) return R::failure(Error("dictionary_bad"));
    // The comparison is exact, so a rule that only changes case, such as "api" to "API", is
    // accepted.
    if (out.replacement && (!text_ok(*out.replacement) || *out.replacement == out.term))
        return R::failure(Error("dictionary_bad"));

    const bool is_rule = out.replacement.has_value();
    const std::string lowered = to_lower_full(out.term);
    for (const auto& e : entries) {
        // Without this, saving an entry with its term unchanged would collide with itself.
        if (exclude_id && e.id == *exclude_id) continue;
        // Rules and plain terms are separate sets: the same term may exist once in each.
        if (e.replacement.has_value() != is_rule) continue;
        if (to_lower_full(e.term) == lowered) return R::failure(Error("dictionary_duplicate"));
    }
    return R::success(std::move(out));
}

}  // namespace ov::cleanup
