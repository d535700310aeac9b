// This file holds the support commands: the diagnostics the feedback form shows before sending.
#include "commands/support_cmds.h"

#include "commands/async_runtime.h"
#include "state/app_state.h"
#include "support/diagnostics.h"

namespace ov::commands {

void register_support_commands(CommandTable& table) {
    // Reads the day files and may wait for the system information: on the blocking pool.
    table.add("support_diagnostics", Mode::async, [](const Invocation& call) {
        auto state = call.state<state::AppState>("state");
        try {
            return Reply::success(
                run_blocking([state] { return support::diagnostics_json(support::diagnostics_text(*state)); }).get());
        } catch (const std::exception& e) {
            return Reply::failure(failed(e.what()));
        }
    });
}

}  // namespace ov::commands
