#pragma once
// The start-up and setup commands: app_info, setup_finish, start_hidden, settings, languages.
#include "commands/dispatcher.h"

namespace ov::commands {

void register_app_commands(CommandTable& table);

}  // namespace ov::commands
