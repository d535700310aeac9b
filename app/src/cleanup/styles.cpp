#include "cleanup/styles.h"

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

std::vector<Style> list_styles(state::Database& db) {
    std::vector<Style> out;
    for (const state::BuiltinStyle& b : state::builtin_styles()) {
        Style s;
        s.id = std::string(b.id);
        s.built_in = true;
        s.default_prompt = std::string(b.prompt);
        s.prompt = std::string(b.prompt);
        if (b.id != "verbatim") {
            if (auto row = state::load_style_row(db, b.id)) s.prompt = row->prompt;
        }
        out.push_back(std::move(s));
    }
    state::Statement st =
        db.prepare("SELECT id, name, prompt FROM styles WHERE built_in = 0 ORDER BY sort, created_at");
    while (st.step()) {
        Style s;
        s.id = st.column_text(0);
        s.name = st.column_optional_text(1);
        s.prompt = st.column_text(2);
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
        fn = listener();
    }
    if (fn) fn();
}

void set_styles_changed_listener(std::function<void()> fn) {
    std::lock_guard lock(listener_mutex);
    listener() = std::move(fn);
}

}  // namespace ov::cleanup
