/*
 * Holds the compiled-in styles and reads single rows of the styles table. The settings loader uses
 * both to decide whether a stored style id may be used: it looks in the table here first and asks
 * the database only for other ids.
 */
#include "state/styles_builtin.h"

#include <sqlite3.h>

#include <array>

namespace ov::state {

namespace {
// Field order is id, name, prompt, example. Settings::style defaults to "clean", so renaming that
// id here would leave the default without its built-in. The examples of the last four styles
// render the same two sentences, so they change together.
constexpr std::array<BuiltinStyle, 5> kBuiltinStyles = {{
    {"verbatim", "Verbatim", "", ""},
    {"clean", "Clean",
     "Fix punctuation, capitalization and grammar mistakes. Remove filler words (um, uh, like, you know), "
     "false starts and repeated words. Write numbers, dates and times the usual way (9 PM, 3.5%). Keep the "
     "speaker's words, meaning and tone. Do not add, answer or summarize anything.",
     "Can we move the cutover to Thursday at 9 PM so the backups finish first? What time works for you?"},
    {"email", "Email",
     "Rewrite the dictation as an email body. Start with a short greeting only if the speaker named someone. "
     "Use short paragraphs. Keep the speaker's words and meaning; fix grammar and punctuation; remove filler "
     "words. Do not add a signature or anything the speaker did not say.",
     "Can we move the cutover to Thursday at 9 PM so the backups finish first?\n\nWhat time works for you?"},
    {"chat", "Chat",
     "Make it read like a short, casual chat message: plain words, light punctuation, no greeting or sign-off "
     "unless the speaker said one. Remove filler words. Keep the meaning. Do not add, answer or summarize "
     "anything.",
     "can we move the cutover to Thursday at 9 PM so the backups finish first? what time works for you?"},
    {"bullets", "Bullet list",
     "Turn the dictation into a list, one point per line, each line starting with \"- \". Keep the speaker's "
     "words where possible; remove filler words; fix grammar. Do not add points the speaker did not make, and "
     "do not answer questions.",
     "- Move the cutover to Thursday at 9 PM so the backups finish first\n- What time works for you?"},
}};
}  // namespace

std::span<const BuiltinStyle> builtin_styles() { return kBuiltinStyles; }

// The pointer refers to static storage and stays valid for the whole run.
const BuiltinStyle* builtin_style(std::string_view id) {
    for (const BuiltinStyle& s : kBuiltinStyles)
        if (s.id == id) return &s;
    return nullptr;
}

std::optional<StyleRow> load_style_row(Database& db, std::string_view id) {
    try {
        Statement st = db.prepare("SELECT name, prompt, built_in FROM styles WHERE id = ?1");
        st.bind(1, id);
        if (!st.step()) return std::nullopt;
        // A column of the wrong type counts as no row.
        const int name_type = st.column_type(0);
        // Types are checked before any value is read, because SQLite converts on reading and would
        // turn a number into text unnoticed. The name may be NULL, which gives a row without a
        // name; prompt and built_in may not.
        if (name_type != SQLITE_NULL && name_type != SQLITE_TEXT) return std::nullopt;
        if (st.column_type(1) != SQLITE_TEXT) return std::nullopt;
        if (st.column_type(2) != SQLITE_INTEGER) return std::nullopt;
        StyleRow row;
        row.name = st.column_optional_text(0);
        row.prompt = st.column_text(1);
        // Any non-zero integer counts as built-in.
        row.built_in = st.column_int64(2) != 0;
        return row;
    } catch (const DbError&) {
        return std::nullopt;
    }
}

}  // namespace ov::state
