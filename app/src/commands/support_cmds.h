#pragma once
// The support and usage commands of the privacy page and the feedback form: support_diagnostics,
// support_send and usage_recent.

#include "commands/dispatcher.h"

namespace ov::state {
struct AppState;
}

namespace ov::commands {

void register_support_commands(CommandTable& table);

// The 50 newest usage events, newest first; an empty list when the database fails.
Reply usage_recent(state::AppState& state);

}  // namespace ov::commands
