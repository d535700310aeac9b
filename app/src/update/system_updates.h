#pragma once
// The program's own updater: the one UpdateService of the process, built from the application
// configuration, ORVANTA_UPDATE_URL, the settings and the log, and the "update" thread that runs
// its schedule with the session's idle time and the dictation thread's busy flag.

#include <functional>
#include <memory>

#include "update/update_service.h"

namespace ov::state {
struct AppState;
}

namespace ov::update {

// What only the shell can do.
struct ShellUpdateHooks {
    std::function<bool()> main_window_hidden;  // none or failing: counts as hidden
    RestartHooks restart;  // start_program and instance_socket may stay empty (detached start, the usual socket)
};

// Start-up, once: builds the service and starts the "update" thread. Throws std::system_error
// when the thread cannot start.
void start_system_updates(std::shared_ptr<state::AppState> state, ShellUpdateHooks hooks);

// Any thread. The service, or none before start_system_updates.
UpdateService* system_updates();

}  // namespace ov::update
