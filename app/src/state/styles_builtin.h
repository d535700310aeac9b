#pragma once
// The built-in styles and the lookup of one stored style row. The styles area completes the style
// texts, the list and the overrides on top of this.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "state/db.h"

namespace ov::state {

struct BuiltinStyle {
    std::string_view id;
    std::string_view name;     // shown in the tray
    std::string_view prompt;   // default instructions
    std::string_view example;  // answer in the worked example
};

// The five built-ins in list order: verbatim, clean, email, chat, bullets.
std::span<const BuiltinStyle> builtin_styles();

// The built-in whose id equals `id` exactly (case-sensitive, no trimming); none otherwise.
const BuiltinStyle* builtin_style(std::string_view id);

struct StyleRow {
    std::optional<std::string> name;
    std::string prompt;
    bool built_in = false;
};

// "SELECT name, prompt, built_in FROM styles WHERE id = ?1"; none when there is no row or the
// query fails in any way. Caller holds the database lock.
std::optional<StyleRow> load_style_row(Database& db, std::string_view id);

}  // namespace ov::state
