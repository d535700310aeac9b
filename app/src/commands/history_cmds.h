#pragma once
// The history page commands: history (list and search), history_stats, history_delete,
// history_delete_all and history_insert, and the shared reading of transcript rows.
//
// A transcript row whose columns do not have their stored types (a NULL text, a text duration, a
// blob) is skipped and logged once, so one damaged row never hides the whole history.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "common/result.h"
#include "state/db.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::commands {

// One transcript as the pages see it.
struct HistoryEntry {
    std::string id;
    std::string created_at;
    std::string raw_text;
    std::string final_text;
    std::optional<std::string> style_id;
    std::optional<std::string> app_name;
    std::string language;
    std::int64_t duration_ms = 0;
    std::string insert_result;
};

// The columns every history query selects, in the order read_history_row reads them.
inline constexpr std::string_view kHistoryColumns =
    "id, created_at, raw_text, final_text, style_id, app_name, language, duration_ms, insert_result";
inline constexpr std::int64_t kHistoryLimit = 500;

// {"id","createdAt","rawText","finalText","styleId","appName","language","durationMs","insertResult"}.
nlohmann::ordered_json history_entry_to_json(const HistoryEntry& entry);

// The current row of a statement selecting kHistoryColumns. A column of the wrong type gives the
// error "damaged_row" with the row's id and the column's name as detail.
Result<HistoryEntry> read_history_row(const state::Statement& row);

// Every row of a prepared, bound statement, in its order; damaged rows are left out and logged
// (once per row id for the life of the process). Throws DbError when a step fails.
std::vector<HistoryEntry> query_history_rows(state::Statement& statement);

// The query escaped for LIKE with "\" as escape character ("\" first, then "%", then "_") and
// wrapped in "%...%".
std::string history_like_pattern(std::string_view trimmed_query);

// Words of a text: maximal runs of characters that are not Unicode white space.
std::size_t count_words(std::string_view text);

// Hands a transcript's text to the dictation thread for pasting; it must not block. Installed by
// the shell; an empty function drops the request (as a closed dictation channel does).
using PasteRequest = std::function<void(const Invocation& call, std::string text)>;

// Page-call thread. Each takes the database lock only around its own statements and sends events
// after releasing it.
Reply history(state::AppState& state, std::string_view query);
// Counts only the rows `history` can show (a damaged row is hidden there and not counted here).
Reply history_stats(state::AppState& state, std::string_view since);
Reply history_delete(state::AppState& state, std::string_view id);
Reply history_delete_all(state::AppState& state);
// Reads the row; `paste` is called with its final text once the lock is released.
Reply history_insert(state::AppState& state, std::string_view id, const std::function<void(std::string)>& paste);

// Adds the five commands (all synchronous).
void register_history_commands(CommandTable& table, PasteRequest paste);

}  // namespace ov::commands
