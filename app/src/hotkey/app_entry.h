#pragma once
// The program's entry point: decides whether this process is the application or the
// keyboard-hook host, before anything else happens (no GTK call, no log file, no database).

namespace ov::hotkey {

enum class ProcessRole { application, hotkey_host };

// The host role only when the first argument after the program path is exactly "--hotkey-host";
// every other argument is ignored here.
ProcessRole select_process_role(int argc, const char* const* argv);

// Runs the selected role and returns the process's exit code: the application's from ov::shell::run,
// 0 from the host.
int app_entry(int argc, char** argv);

}  // namespace ov::hotkey

namespace ov::shell {

// The application role, defined by the executable's start-up code: in the program, the loader of the
// application module (app/src/shell/app_loader.cpp), which hands over to the module's own run.
int run(int argc, char** argv);

}  // namespace ov::shell
