/*
 * Builds the style list from the built-in table and the database, removes stored overrides and
 * announces changes. Built-ins come first in table order with any stored prompt laid over the
 * default, followed by the rows the user made. The database functions rely on the caller's lock,
 * while the listener has a mutex of its own. Deleting an override announces nothing by itself, so
 * the caller has to do that afterwards.
 */
#include "cleanup/styles.h"

#include <sqlite3.h>

#include <mutex>

#include "common/events.h"

namespace ov::cleanup {
namespace {

std::mutex listener_mutex;
std::function<void()>& listener() {
    static std::function<void()> fn;
    return fn;
}

}  // namespace

ordered_json style_to_json(const Style& s) {
    ordered_json j;
    j["id"] = s.id;
    j["name"] = s.name ? ordered_json(*s.name) : ordered_json(nullptr);
    j["builtIn"] = s.built_in;
    j["prompt"] = s.prompt;
    j["defaultPrompt"] = s.default_prompt ? ordered_json(*s.default_prompt) : ordered_json(nullptr);
    return j;
}

namespace {

// Reads a column of the custom-style query, which must hold text (or, where `null_ok`, NULL): a
// number or a blob there fails the whole list, as any failure of that query does.
std::optional<std::string> text_column(const state::Statement& st, int col, const char* name, bool null_ok) {
    // The type is asked before the text is read, because SQLite would otherwise convert a number
    // to text and hide the mismatch.
    const int type = st.column_type(col);
    if (type == SQLITE_TEXT) return st.column_text(col);
    if (type == SQLITE_NULL && null_ok) return std::nullopt;
    const char* held = type == SQLITE_INTEGER ? "an integer"
                       : type == SQLITE_FLOAT ? "a real number"
                       : type == SQLITE_BLOB  ? "a blob"
                                              : "NULL";
    throw state::DbError(SQLITE_MISMATCH, std::string("datatype mismatch: the style's ") + name + " holds " + held);
}

}  // namespace

std::vector<Style> list_styles(state::Database& db) {
    std::vector<Style> out;
    for (const state::BuiltinStyle& b : state::builtin_styles()) {
        Style s;
        s.id = std::string(b.id);
        s.built_in = true;
        s.default_prompt = std::string(b.prompt);
        s.prompt = std::string(b.prompt);
        // The verbatim style keeps its built-in prompt even if a row for it is stored.
        if (b.id != "verbatim") {
            if (auto row = state::load_style_row(db, b.id)) s.prompt = row->prompt;
        }
        out.push_back(std::move(s));
    }
    state::Statement st =
        db.prepare("SELECT id, name, prompt FROM styles WHERE built_in = 0 ORDER BY sort, created_at");
    while (st.step()) {
        Style s;
        // Dereferencing is sound because without null_ok the helper either returns text or throws.
        s.id = *text_column(st, 0, "id", false);
        s.name = text_column(st, 1, "name", true);
        s.prompt = *text_column(st, 2, "prompt", false);
        out.push_back(std::move(s));
    }
    return out;
}

std::int64_t delete_style_override(state::Database& db, std::string_view id) {
    state::Statement st = db.prepare("DELETE FROM styles WHERE id = ?1 AND built_in = 1");
    st.bind(1, id);
    return st.run();
}

void emit_styles_changed() {
    emit_event("styles-changed", "null");
    std::function<void()> fn;
    {
        std::lock_guard lock(listener_mutex);
        // The listener is copied under the lock and called after it is released, so it may install
        // another listener without deadlocking on this non-recursive mutex.
        fn = listener();
    }
    if (fn) fn();
}

void set_styles_changed_listener(std::function<void()> fn) {
    std::lock_guard lock(listener_mutex);
    listener() = std::move(fn);
}

}  // namespace ov::cleanup
