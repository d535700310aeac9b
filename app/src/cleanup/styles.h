#pragma once
// The style list (the five built-ins, then the user's styles in creation order), the removal of
// a built-in's override, and the notice that the styles have changed. The built-in table and the
// lookup of one stored row live with the store (state/styles_builtin.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_util.h"
#include "state/db.h"
#include "state/styles_builtin.h"

namespace ov::cleanup {

struct Style {
    std::string id;
    std::optional<std::string> name;  // absent for built-ins
    std::string prompt;               // the instructions in force
    bool built_in = false;
    std::optional<std::string> default_prompt;  // built-ins only ("" for verbatim)
    bool operator==(const Style&) const = default;
};

// {"id","name","builtIn","prompt","defaultPrompt"}, absent values as null.
ordered_json style_to_json(const Style& style);

// Caller holds the database lock. Throws DbError when the user-style query fails (no partial
// list); an unreadable override only makes its built-in show the default text.
std::vector<Style> list_styles(state::Database& db);

// "DELETE FROM styles WHERE id = ?1 AND built_in = 1"; the number of rows deleted. Caller holds
// the database lock. Throws DbError.
std::int64_t delete_style_override(state::Database& db, std::string_view id);

// Emits "styles-changed" (null) to every window, then runs the listener (the tray's Style
// submenu rebuild) when one is installed. Call without the database lock held.
void emit_styles_changed();
// Installs the listener (an empty function removes it).
void set_styles_changed_listener(std::function<void()> listener);

}  // namespace ov::cleanup
