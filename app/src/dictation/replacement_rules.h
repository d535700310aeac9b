#pragma once
// The dictionary's replacement rules: every entry with a replacement becomes one alternative of a
// single pattern (longest term first, whole words, any letter case, Unicode-aware), and applying
// them replaces each match by its entry's replacement, literally.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/dictionary.h"

namespace ov::dictation {

struct ReplacementRules {
    std::string pattern;                    // for the log and for tests
    std::vector<std::string> replacements;  // group n belongs to replacement n
    std::shared_ptr<void> code;             // the compiled pattern
};

// Stable: terms with more Unicode scalar values first, equal lengths keep their order.
void sort_terms_longest_first(std::vector<std::pair<std::string, std::string>>& pairs);

// The pattern of sorted (term, replacement) pairs; terms that are empty or only white space are
// left out (they would match everywhere). Empty when no pair is left.
std::string replacement_pattern(const std::vector<std::pair<std::string, std::string>>& sorted);

// None when no entry has a usable replacement, or the pattern does not compile (logged).
std::optional<ReplacementRules> build_replacement_rules(const std::vector<state::DictionaryEntry>& entries);

// Leftmost-first, non-overlapping; the text between matches is kept as it is.
std::string apply_replacement_rules(std::string_view text, const ReplacementRules& rules);

}  // namespace ov::dictation
