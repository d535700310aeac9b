// The style page commands over the styles table.
#include "commands/style_cmds.h"

#include "cleanup/styles.h"
#include "cleanup/trials.h"
#include "commands/settings.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "state/styles_builtin.h"

namespace ov::commands {

// These commands are thin layers over the store and the cleanup area.
using namespace ov::state;
using namespace ov::cleanup;

namespace {

// The length is taken after trimming, because the trimmed name is what gets stored: a 40-scalar
// name with a space on either side passes, while a name of white space alone counts 0 and is
// refused.
bool name_ok(std::string_view name) {
    const std::size_t n = scalar_count(trim_white_space(name));
    return n >= 1 && n <= kStyleNameMaxChars;
}

// The limit counts the text as received; emptiness is judged after trimming.
bool prompt_ok(std::string_view prompt) {
    // With the limit of 4000, a text of 3990 scalars followed by 20 spaces counts 4010 and is
    // refused, although its trimmed form would fit.
    return !trim_white_space(prompt).empty() && scalar_count(prompt) <= kStylePromptMaxChars;
}

}  // namespace

// The rows are copied out under the lock and turned into JSON after the try block has released it,
// so other users of the database do not wait for the conversion.
Reply styles(state::AppState& state) {
    std::vector<cleanup::Style> list;
    try {
        auto db = state.db.lock();
        list = cleanup::list_styles(*db);
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const cleanup::Style& s : list) out.push_back(cleanup::style_to_json(s));
    return Reply::success(std::move(out));
}

Reply style_create(state::AppState& state, std::string_view name, std::string_view prompt) {
    // Both texts are checked before the lock is taken, so bad input is refused without touching
    // the database.
    if (!name_ok(name) || !prompt_ok(prompt)) return Reply::failure("bad_style");
    std::string id = uuid_v7();
    try {
        auto db = state.db.lock();
        // The new row gets the highest sort value: with stored values 0, 0 and 3 it gets 4, and on
        // an empty table COALESCE turns the NULL maximum into 0, which gives 1. The maximum is
        // read and the row inserted under one lock, so two creates at once cannot both use the
        // same number.
        const std::int64_t sort = db->query_int("SELECT COALESCE(MAX(sort), 0) + 1 FROM styles");
        state::Statement st = db->prepare(
            "INSERT INTO styles (id, name, prompt, built_in, sort, created_at) VALUES (?1, ?2, ?3, 0, ?4, ?5)");
        st.bind(1, id);
        st.bind(2, trim_white_space(name));
        st.bind(3, trim_white_space(prompt));
        st.bind(4, sort);
        st.bind(5, state::iso_timestamp_now());
        st.run();
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
    // Sent after the try block has ended and the lock is gone, so a listener that reads the styles
    // again does not run into a lock held here.
    cleanup::emit_styles_changed();
    return Reply::success(id);
}

// Two kinds of style take different paths. A built-in style needs a row just while its prompt
// differs from the program's own text, so its row may be added, changed or removed here. A user
// style must already have a row with built_in = 0, and saving never creates one.
Reply style_save(state::AppState& state, std::string_view id, const std::optional<std::string>& name,
                 std::string_view prompt) {
    if (!prompt_ok(prompt) || (name && !name_ok(*name))) return Reply::failure("bad_style");
    const std::string_view trimmed_prompt = trim_white_space(prompt);
    try {
        auto db = state.db.lock();
        if (const state::BuiltinStyle* builtin = state::builtin_style(id)) {
            if (builtin->id == "verbatim") return Reply::failure("bad_style");
            // Saving the built-in text again removes the override instead of storing a copy of it.
            // The comparison uses the trimmed prompt, so added white space at the ends does not
            // count as a change.
            if (trimmed_prompt == builtin->prompt) {
                cleanup::delete_style_override(*db, id);
            } else {
                // One statement covers the first and later saves: the first adds a row with a NULL
                // name and sort 0, a later one replaces just the prompt and leaves created_at as
                // it was.
                state::Statement st = db->prepare(
                    "INSERT INTO styles (id, name, prompt, built_in, sort, created_at) VALUES (?1, NULL, ?2, 1, 0, "
                    "?3)\n"
                    "ON CONFLICT(id) DO UPDATE SET prompt = excluded.prompt");
                st.bind(1, id);
                st.bind(2, trimmed_prompt);
                st.bind(3, state::iso_timestamp_now());
                st.run();
            }
        } else {
            std::int64_t changed = 0;
            if (!name) {
                state::Statement st = db->prepare("UPDATE styles SET prompt = ?2 WHERE id = ?1 AND built_in = 0");
                st.bind(1, id);
                st.bind(2, trimmed_prompt);
                changed = st.run();
            } else {
                state::Statement st =
                    db->prepare("UPDATE styles SET name = ?2, prompt = ?3 WHERE id = ?1 AND built_in = 0");
                st.bind(1, id);
                st.bind(2, trim_white_space(*name));
                st.bind(3, trimmed_prompt);
                changed = st.run();
            }
            // An unknown id matches no row, so the count is 0; the answer is then bad_style and no
            // event is sent.
            if (changed != 1) return Reply::failure("bad_style");
        }
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
    cleanup::emit_styles_changed();
    return Reply::success();
}

// The id is not looked up first: whatever does not throw is answered as success and announced to
// the pages.
Reply style_reset(state::AppState& state, std::string_view id) {
    try {
        auto db = state.db.lock();
        cleanup::delete_style_override(*db, id);
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
    cleanup::emit_styles_changed();
    return Reply::success();
}

Reply style_delete(AppHandle* app, const std::shared_ptr<state::AppState>& state, std::string_view id) {
    // Read before the lock is taken, because load_settings must not be called while the database
    // lock is held.
    const bool selected = state::load_settings(*state).style == id;
    std::int64_t deleted = 0;
    try {
        auto db = state->db.lock();
        state::Statement st = db->prepare("DELETE FROM styles WHERE id = ?1 AND built_in = 0");
        st.bind(1, id);
        deleted = st.run();
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
    // The id of a built-in style or an unknown one deletes nothing and leaves here, so the style
    // setting stays untouched even if that style is selected.
    if (deleted != 1) return Reply::failure("bad_style");
    std::optional<std::string> setting_error;
    // Runs after the lock is released. An error is kept rather than returned at once, so that the
    // event below still goes out.
    if (selected) setting_error = set_setting(app, state, "style", nlohmann::json("clean"));
    // The row is gone whatever the setting change did: every window must drop it.
    cleanup::emit_styles_changed();
    if (setting_error) return Reply::failure(*setting_error);
    return Reply::success();
}

void register_style_commands(CommandTable& table) {
    table.add("styles", Mode::sync,
              [](const Invocation& inv) { return styles(*inv.state<state::AppState>("AppState")); });
    table.add("style_create", Mode::sync, [](const Invocation& inv) {
        // The arguments are held in local strings because style_create takes views, which must
        // stay valid until it returns.
        std::string name = inv.args.text("name");
        std::string prompt = inv.args.text("prompt");
        return style_create(*inv.state<state::AppState>("AppState"), name, prompt);
    });
    table.add("style_save", Mode::sync, [](const Invocation& inv) {
        std::string id = inv.args.text("id");
        std::optional<std::string> name = inv.args.optional_text("name");
        std::string prompt = inv.args.text("prompt");
        return style_save(*inv.state<state::AppState>("AppState"), id, name, prompt);
    });
    table.add("style_reset", Mode::sync, [](const Invocation& inv) {
        std::string id = inv.args.text("id");
        return style_reset(*inv.state<state::AppState>("AppState"), id);
    });
    table.add("style_delete", Mode::sync, [](const Invocation& inv) {
        std::string id = inv.args.text("id");
        return style_delete(inv.app, inv.state<state::AppState>("AppState"), id);
    });
    // A task of its own: the trial waits on the provider.
    table.add("style_try", Mode::async, [](const Invocation& inv) {
        std::string instructions = inv.args.text("instructions");
        std::string text = inv.args.text("text");
        auto state = inv.state<state::AppState>("AppState");
        auto result = cleanup::style_try(*state, instructions, text);
        if (!result) return Reply::failure(result.error().text());
        return Reply::success(cleanup::trial_result_to_json(result.value()));
    });
}

}  // namespace ov::commands
