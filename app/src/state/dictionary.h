#pragma once
// Dictionary entries and the recognizer's vocabulary text.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "state/db.h"

namespace ov::state {

struct DictionaryEntry {
    std::string id;                          // UUID v7
    std::string term;                        // never empty
    std::optional<std::string> replacement;  // none: a word to spell right; else a rule
    bool operator==(const DictionaryEntry&) const = default;
};

// Entries oldest first (created_at, then id). Caller holds the database lock. Throws DbError.
std::vector<DictionaryEntry> load_dictionary(Database& db);

inline constexpr std::size_t kVocabularyMaxChars = 600;

struct Vocabulary {
    std::string text;       // the words joined by ", ", at most 600 characters; empty: no prompt
    std::size_t words = 0;  // how many words it holds
};

// The words (entries without a replacement) in order while the text stays within 600 Unicode
// scalar values; the first word that does not fit ends the scan.
Vocabulary dictionary_prompt(const std::vector<DictionaryEntry>& entries);

}  // namespace ov::state
