#pragma once
// The dictionary page commands: dictionary, dictionary_add, dictionary_update and
// dictionary_delete. Every new or changed entry passes the dictionary's entry rules; the
// dictionary holds at most 1000 entries.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::commands {

inline constexpr std::size_t kDictionaryMaxEntries = 1000;

// Page-call thread. The reads, checks and write of one call run under one hold of the database
// lock; "dictionary-changed" is sent after it is released. `replacement` none: a word.
Reply dictionary(state::AppState& state);
Reply dictionary_add(state::AppState& state, std::string_view term, const std::optional<std::string>& replacement);
Reply dictionary_update(state::AppState& state, std::string_view id, std::string_view term,
                        const std::optional<std::string>& replacement);
Reply dictionary_delete(state::AppState& state, std::string_view id);

// Adds the four commands (all synchronous).
void register_dictionary_commands(CommandTable& table);

}  // namespace ov::commands
