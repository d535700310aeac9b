#pragma once
// Every page command the program has so far, added to the one command table before the shell
// starts: the start-up commands and those the other areas provide as plain functions.
#include "commands/dispatcher.h"

namespace ov::shell {

void register_all_commands(commands::CommandTable& table);

}  // namespace ov::shell
