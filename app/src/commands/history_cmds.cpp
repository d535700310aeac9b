// The history page commands over the transcripts table.
#include "commands/history_cmds.h"

#include <sqlite3.h>

#include <mutex>
#include <set>

#include "applog/log.h"
#include "commands/settings.h"
#include "common/unicode.h"
#include "state/app_state.h"

namespace ov::commands {

// These commands are a thin layer over the store.
using namespace ov::state;

namespace {

using nlohmann::ordered_json;

// Indexed by the same column numbers as kHistoryColumns, so the two lists must keep one order:
// read_history_row puts kColumnNames[bad] into its error, and a shifted entry would blame the
// wrong column.
const char* const kColumnNames[] = {"id",       "created_at", "raw_text",    "final_text",   "style_id",
                                    "app_name", "language",   "duration_ms", "insert_result"};

// The row ids already reported as damaged, so a page reloading its list does not fill the log.
std::mutex reported_mutex;
// The set is built on the first call and only grows. Callers hold reported_mutex for as long as
// they use the reference.
std::set<std::string>& reported_rows() {
    static std::set<std::string> ids;
    return ids;
}

// The key is the whole detail text, which is the row's id plus the name of the first bad column.
// Rows whose id is not text all give the same detail, so together they produce one log line.
void log_damaged_row(const Error& error) {
    {
        // The inner block drops the mutex before the log is written, so a slow log write holds up
        // no other reporter.
        std::lock_guard lock(reported_mutex);
        if (!reported_rows().insert(error.detail).second) return;
    }
    applog::log_line("history: skipped a damaged transcript (" + error.detail + ")");
}

// The rows read_history_row can read, as a condition: the others are hidden from the list, so
// they are not counted either.
constexpr std::string_view kReadableRow =
    "typeof(id) = 'text' AND typeof(created_at) = 'text' AND typeof(raw_text) = 'text' AND "
    "typeof(final_text) = 'text' AND typeof(language) = 'text' AND typeof(insert_result) = 'text' AND "
    "typeof(style_id) IN ('null', 'text') AND typeof(app_name) IN ('null', 'text') AND "
    "typeof(duration_ms) = 'integer'";

// The tail goes into the SQL unchanged. Pass fixed text only and bind values through placeholders
// such as ?1.
std::string select_history(std::string_view tail) {
    return "SELECT " + std::string(kHistoryColumns) + " FROM transcripts " + std::string(tail);
}

// SQLite's limit on LIKE patterns (50000 bytes unless built otherwise).
std::size_t like_pattern_limit(state::Database& db) {
    // A negative new limit makes sqlite3_limit change nothing and return the current value.
    int n = sqlite3_limit(db.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
    // A result of 0 sends every search to the instr branch in history, as a pattern is never
    // shorter than its two "%".
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

// ordered_json writes the keys in the order they are assigned here. A missing style or app name is
// written as null, so all nine keys are present in each entry.
ordered_json history_entry_to_json(const HistoryEntry& e) {
    ordered_json j;
    j["id"] = e.id;
    j["createdAt"] = e.created_at;
    j["rawText"] = e.raw_text;
    j["finalText"] = e.final_text;
    j["styleId"] = e.style_id ? ordered_json(*e.style_id) : ordered_json(nullptr);
    j["appName"] = e.app_name ? ordered_json(*e.app_name) : ordered_json(nullptr);
    j["language"] = e.language;
    j["durationMs"] = e.duration_ms;
    j["insertResult"] = e.insert_result;
    return j;
}

// SQLite types each value, not each column, so every column is tested before it is read. Only the
// first mismatch is reported: with both raw_text and duration_ms wrong, the error names raw_text.
Result<HistoryEntry> read_history_row(const state::Statement& row) {
    // Which columns are wrong is found first, so the error can name the row.
    auto text_ok = [&](int col) { return row.column_type(col) == SQLITE_TEXT; };
    auto optional_ok = [&](int col) { return row.column_type(col) == SQLITE_NULL || text_ok(col); };
    int bad = -1;
    // These columns must hold text. Columns 4 and 5 may also be NULL and column 7 must be an
    // integer, so they are tested separately below.
    for (int col : {0, 1, 2, 3, 6, 8}) {
        if (!text_ok(col)) {
            bad = col;
            break;
        }
    }
    if (bad < 0 && !optional_ok(4)) bad = 4;
    if (bad < 0 && !optional_ok(5)) bad = 5;
    if (bad < 0 && row.column_type(7) != SQLITE_INTEGER) bad = 7;
    if (bad >= 0) {
        // The id can itself be the damaged column, and even a text id may hold invalid UTF-8, so
        // it is cleaned before it goes into the message.
        std::string id = text_ok(0) ? sanitize_utf8(row.column_text(0)) : std::string("without id");
        return Error("damaged_row", "id " + id + ": " + kColumnNames[bad] + " is not of its type");
    }
    HistoryEntry e;
    e.id = row.column_text(0);
    e.created_at = row.column_text(1);
    e.raw_text = row.column_text(2);
    e.final_text = row.column_text(3);
    e.style_id = row.column_optional_text(4);
    e.app_name = row.column_optional_text(5);
    e.language = row.column_text(6);
    e.duration_ms = row.column_int64(7);
    e.insert_result = row.column_text(8);
    return e;
}

// Entries own their strings and outlive the statement. The SQL LIMIT has counted damaged rows
// before they are dropped here, so 500 rows with 2 damaged ones give 498 entries.
std::vector<HistoryEntry> query_history_rows(state::Statement& st) {
    std::vector<HistoryEntry> out;
    while (st.step()) {
        auto entry = read_history_row(st);
        if (entry) {
            out.push_back(std::move(entry).value());
        } else {
            log_damaged_row(entry.error());
        }
    }
    return out;
}

// The backslash has to be doubled first. Otherwise the one added before "%" would be doubled as
// well, leaving an escaped backslash followed by a live wildcard. The query 5%_a\b becomes
// 5%_a\\b, then 5\%_a\\b, then %5\%\_a\\b%.
std::string history_like_pattern(std::string_view q) {
    std::string escaped;
    escaped.reserve(q.size() + 2);
    for (char c : q) {
        if (c == '\\') escaped += "\\\\";
        else escaped += c;
    }
    std::string step2;
    for (char c : escaped) {
        if (c == '%') step2 += "\\%";
        else step2 += c;
    }
    std::string pattern = "%";
    for (char c : step2) {
        if (c == '_') pattern += "\\_";
        else pattern += c;
    }
    pattern += '%';
    return pattern;
}

// A word is counted where a non-space character follows a space or the start, so " hi  there "
// gives 2, at "h" and at "t". The loop depends on decode_utf8 moving pos forward.
std::size_t count_words(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const bool space = is_white_space(decode_utf8(text, pos));
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

// A query that is empty after trimming lists the newest rows; anything else searches both texts.
// Rows are copied out inside the try block, and the JSON is built after the lock has gone.
Reply history(state::AppState& state, std::string_view query) {
    const std::string_view trimmed = trim_white_space(query);
    std::vector<HistoryEntry> rows;
    try {
        auto db = state.db.lock();
        if (trimmed.empty()) {
            // The id breaks ties between equal timestamps, so the order is fixed and the limit
            // cuts at the same row each time.
            state::Statement st = db->prepare(select_history("ORDER BY created_at DESC, id DESC LIMIT ?1"));
            st.bind(1, kHistoryLimit);
            rows = query_history_rows(st);
        } else {
            std::string pattern = history_like_pattern(trimmed);
            state::Statement st;
            // The size is taken in bytes after escaping, with both "%" included. Under a limit of
            // 50000, 49998 plain letters still fit, but 25000 percent signs become 50002 bytes and
            // take the other branch.
            if (pattern.size() <= like_pattern_limit(*db)) {
                st =
                    db->prepare(select_history("WHERE final_text LIKE ?1 ESCAPE '\\' OR raw_text LIKE ?1 ESCAPE '\\'\n"
                                               "         ORDER BY created_at DESC, id DESC LIMIT ?2"));
                st.bind(1, pattern);
            } else {
                // LIKE refuses patterns past its limit. The same match (a substring, A to Z in
                // either case, nothing else folded) is instr over the ASCII lower-casing.
                st = db->prepare(select_history(
                    "WHERE instr(lower(final_text), lower(?1)) > 0 OR instr(lower(raw_text), lower(?1)) > 0\n"
                    "         ORDER BY created_at DESC, id DESC LIMIT ?2"));
                // The unescaped text is bound here, because "%", "_" and the backslash have no
                // special meaning to instr.
                st.bind(1, trimmed);
            }
            // Both search statements use ?1 twice but need it bound once, and both keep ?2 for the
            // limit, so this bind serves either branch.
            st.bind(2, kHistoryLimit);
            rows = query_history_rows(st);
        }
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
    ordered_json list = ordered_json::array();
    for (const auto& r : rows) list.push_back(history_entry_to_json(r));
    return Reply::success(std::move(list));
}

// The total covers the whole table, while the other two figures cover rows from since onwards. The
// comparison is on text, so since must have the same timestamp format as created_at to sort
// correctly against it.
Reply history_stats(state::AppState& state, std::string_view since) {
    std::int64_t total = 0, today = 0;
    std::uint64_t words = 0;
    try {
        auto db = state.db.lock();
        total = db->query_int("SELECT COUNT(*) FROM transcripts WHERE " + std::string(kReadableRow));
        state::Statement st =
            db->prepare("SELECT final_text FROM transcripts WHERE created_at >= ?1 AND " + std::string(kReadableRow));
        st.bind(1, since);
        while (st.step()) {
            ++today;
            // kReadableRow in the query has already ruled out a final_text that is NULL or not
            // text.
            words += count_words(st.column_text(0));
        }
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
    ordered_json j;
    j["total"] = total;
    j["today"] = today;
    j["wordsToday"] = words;
    return Reply::success(std::move(j));
}

// Deleting an id that is not there also succeeds, and still sends the change event, because the
// row count is not looked at.
Reply history_delete(state::AppState& state, std::string_view id) {
    try {
        auto db = state.db.lock();
        state::Statement st = db->prepare("DELETE FROM transcripts WHERE id = ?1");
        st.bind(1, id);
        st.run();
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
    // The guard ended with the try block, so the listeners are told without the database lock
    // held.
    history_changed();
    return Reply::success();
}

Reply history_delete_all(state::AppState& state) {
    std::int64_t n = 0;
    try {
        auto db = state.db.lock();
        n = db->prepare("DELETE FROM transcripts").run();
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
    // n is what run() returned for the delete; the event below follows even when the table was
    // already empty.
    applog::log_line("history: deleted all (" + std::to_string(n) + ")");
    history_changed();
    return Reply::success();
}

// The nested type keeps three outcomes apart: an empty optional means no such row, an error inside
// means a damaged row, and a value is the entry to paste.
Reply history_insert(state::AppState& state, std::string_view id, const std::function<void(std::string)>& paste) {
    std::optional<Result<HistoryEntry>> found;
    try {
        auto db = state.db.lock();
        state::Statement st = db->prepare(select_history("WHERE id = ?1"));
        st.bind(1, id);
        // The row is read while the statement still stands on it. The entry is a copy, so it stays
        // valid after the statement and the lock are gone.
        if (st.step()) found.emplace(read_history_row(st));
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
    if (!found) return Reply::failure("not_found");
    if (!*found) {
        log_damaged_row(found->error());
        return Reply::failure(failed("the transcript is damaged"));
    }
    // The text is moved out, so found must not be read after this. Without a paste function the
    // command still reports success.
    if (paste) paste(std::move(*found).value().final_text);
    return Reply::success();
}

void register_history_commands(CommandTable& table, PasteRequest paste) {
    table.add("history", Mode::sync, [](const Invocation& inv) {
        std::string query = inv.args.text("query");
        // The shared pointer returned by state() lives until the end of this full expression,
        // which keeps AppState alive for the whole call.
        return history(*inv.state<state::AppState>("AppState"), query);
    });
    table.add("history_stats", Mode::sync, [](const Invocation& inv) {
        std::string since = inv.args.text("since");
        return history_stats(*inv.state<state::AppState>("AppState"), since);
    });
    table.add("history_delete", Mode::sync, [](const Invocation& inv) {
        std::string id = inv.args.text("id");
        return history_delete(*inv.state<state::AppState>("AppState"), id);
    });
    table.add("history_delete_all", Mode::sync,
              [](const Invocation& inv) { return history_delete_all(*inv.state<state::AppState>("AppState")); });
    // The stored handler owns paste. The inner lambda may capture by reference because
    // history_insert calls it before returning and does not keep it.
    table.add("history_insert", Mode::sync, [paste = std::move(paste)](const Invocation& inv) {
        std::string id = inv.args.text("id");
        auto state = inv.state<state::AppState>("AppState");
        return history_insert(*state, id, [&](std::string text) {
            if (paste) paste(inv, std::move(text));
        });
    });
}

}  // namespace ov::commands
