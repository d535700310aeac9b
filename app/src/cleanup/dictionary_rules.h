#pragma once
// The gate every new or changed dictionary entry passes: term and replacement in their stored
// form, refused when malformed ("dictionary_bad") or already present ("dictionary_duplicate").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "state/dictionary.h"

namespace ov::cleanup {

inline constexpr std::size_t kDictionaryTextMaxChars = 100;

struct CheckedDictionaryEntry {
    std::string term;                        // words joined by single spaces
    std::optional<std::string> replacement;  // trimmed; present exactly when one was given
};

// `exclude_id` is the entry being changed (none for a new one). Pure: reads only its arguments.
Result<CheckedDictionaryEntry> check_dictionary_entry(const std::vector<state::DictionaryEntry>& entries,
                                                      const std::optional<std::string>& exclude_id,
                                                      std::string_view term,
                                                      const std::optional<std::string>& replacement);

// The term's stored form: split at White_Space, empty pieces dropped, joined with one space.
std::string normalize_dictionary_term(std::string_view term);

}  // namespace ov::cleanup
