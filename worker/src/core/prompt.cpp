/*
 * Fits a term list to a token budget by trial: fit_prompt strips the text, splits it into terms,
 * then drops terms from the end until the tokenizer accepts the joined rest. The two measures at
 * the end work on bytes alone, without a vocabulary, and share one classification of characters.
 */
#include "core/prompt.h"

#include <algorithm>

#include "protocol/utf8.h"

namespace ov::worker {

std::vector<std::string> collect_terms(std::string_view text) {
    std::vector<std::string> terms;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(", ", from);
        const std::string_view piece =
            text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        // Doubled separators leave no empty term: "a, , b" gives "a" and "b".
        if (!piece.empty()) terms.emplace_back(piece);
        if (at == std::string_view::npos) break;
        from = at + 2;
    }
    return terms;
}

std::string_view prompt_core(std::string_view text) {
    std::string_view t = protocol::trim_unicode_space(text);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    return t;
}

std::vector<int> fit_prompt(std::string_view prompt, const Tokenizer& tokenize, int budget) {
    const std::vector<std::string> terms = collect_terms(prompt_core(prompt));
    const std::size_t most = budget > 0 ? static_cast<std::size_t>(budget) : 0;
    // Longest run first, so the first fit is the best one. With 300 terms and a budget of 224 it
    // starts at 224; with no terms or no budget it starts at 0 and the body never runs.
    for (std::size_t k = std::min(terms.size(), most); k >= 1; --k) {
        std::string joined;
        for (std::size_t i = 0; i < k; ++i) {
            if (i) joined += ", ";
            joined += terms[i];
        }
        joined += '.';
        if (auto tokens = tokenize(joined, budget); tokens && static_cast<int>(tokens->size()) <= budget) {
            return *tokens;
        }
    }
    return {};
}

namespace {

// The character classes of the tokenizer's split (std::regex in the "C" locale).
enum class Kind { space, letter, digit, other };

// Bytes from 0x80 up count as other, so a UTF-8 "é" between letters ends one word and starts
// another.
Kind kind_of(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u == ' ' || (u >= '\t' && u <= '\r')) return Kind::space;
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return Kind::letter;
    if (u >= '0' && u <= '9') return Kind::digit;
    return Kind::other;
}

}  // namespace

std::size_t min_whisper_words(std::string_view text) {
    if (text.empty()) return 0;
    std::size_t words = 1;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const Kind prev = kind_of(text[i - 1]), cur = kind_of(text[i]);
        if (cur == Kind::space) {
            // The last space of a run belongs to the word after it: "a", two spaces and "b" count
            // as three words, while two trailing spaces add just one.
            if (prev != Kind::space) ++words;
            else if (i + 1 < text.size() && kind_of(text[i + 1]) != Kind::space) ++words;
        } else if (prev != Kind::space && prev != cur && !(text[i - 1] == '\'' && cur == Kind::letter)) {
            // "it's" counts as two words, "it" and "'s": the apostrophe starts one and the letter
            // after it continues it.
            ++words;
        }
    }
    return words;
}

std::size_t longest_word_run(std::string_view text) {
    std::size_t longest = 0, run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        run = i > 0 && kind_of(text[i]) == kind_of(text[i - 1]) ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace ov::worker
