#pragma once
// Changing one setting: each key's test, the store, the settings-changed event and the follow-up
// that makes the change take effect; and the automatic history pruning it triggers.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::commands {

// Nothing on success; otherwise "bad_setting", "failed: ..." or the start-at-login error text.
// `app` may be null (no window follow-up then). Never called with the database lock held.
std::optional<std::string> set_setting(AppHandle* app, const std::shared_ptr<state::AppState>& state,
                                       std::string_view key, const nlohmann::json& value);

// Deletes transcripts older than the history_days setting (0 keeps everything); logs and emits
// history-changed when rows went.
void prune_history(state::AppState& state);

// "history-changed" to every window.
void history_changed();
// "models-changed" to every window.
void emit_models_changed();
// "navigate" to every window with the route ("settings", "settings:cleanup", ...) as a JSON string.
void emit_navigate(std::string_view route);

// The set_setting page command.
void register_settings_commands(CommandTable& table);

}  // namespace ov::commands
