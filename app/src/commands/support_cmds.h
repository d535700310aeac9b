#pragma once
// The support commands of the feedback form: support_diagnostics.

#include "commands/dispatcher.h"

namespace ov::commands {

void register_support_commands(CommandTable& table);

}  // namespace ov::commands
