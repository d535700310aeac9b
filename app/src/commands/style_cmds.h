#pragma once
// The style page commands: styles, style_create, style_save, style_reset, style_delete, and the
// handler of style_try (a task on the async runtime; the trial itself is the cleanup area's).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::commands {

inline constexpr std::size_t kStyleNameMaxChars = 40;
inline constexpr std::size_t kStylePromptMaxChars = 4000;

// Page-call thread. Each holds the database lock only around its own statements and emits
// "styles-changed" after releasing it.
Reply styles(state::AppState& state);
Reply style_create(state::AppState& state, std::string_view name, std::string_view prompt);
// `name` none: keep the stored name (and for a built-in style it is ignored either way).
Reply style_save(state::AppState& state, std::string_view id, const std::optional<std::string>& name,
                 std::string_view prompt);
Reply style_reset(state::AppState& state, std::string_view id);
// When the deleted style was the selected one, the style setting goes back to "clean" through
// set_setting (`app` may be null). "styles-changed" is sent whenever the row went, also when
// that setting change fails; its error is then the answer.
Reply style_delete(AppHandle* app, const std::shared_ptr<state::AppState>& state, std::string_view id);

// Adds the five synchronous commands and style_try (asynchronous).
void register_style_commands(CommandTable& table);

}  // namespace ov::commands
