#pragma once
// The update commands of the About tab: update_status, update_check and update_install.

#include <functional>

#include "commands/dispatcher.h"

namespace ov::update {
class UpdateService;
}

namespace ov::commands {

// `service` answers the process's updater, or none before it is built (then the status is
// "idle" and there is nothing to install).
void register_update_commands(CommandTable& table, std::function<update::UpdateService*()> service);

// The bodies, for tests and the table. update_status never fails.
Reply update_status(update::UpdateService* service);
Reply update_check(update::UpdateService* service);    // blocks: a check (and download) runs
Reply update_install(update::UpdateService* service);  // blocks; on success the program restarts

}  // namespace ov::commands
