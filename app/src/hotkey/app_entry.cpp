/*
 * Picks the process role from the first argument alone and hands control to the hook host or the
 * application; a missing or null argument means the application.
 */
#include "hotkey/app_entry.h"

#include <cstring>

#include "hotkey/host_process.h"

namespace ov::hotkey {

ProcessRole select_process_role(int argc, const char* const* argv) {
    if (argc < 2 || argv == nullptr || argv[1] == nullptr) return ProcessRole::application;
    return std::strcmp(argv[1], "--hotkey-host") == 0 ? ProcessRole::hotkey_host : ProcessRole::application;
}

int app_entry(int argc, char** argv) {
    if (select_process_role(argc, argv) == ProcessRole::hotkey_host) return run_hotkey_host();
    return shell::run(argc, argv);
}

}  // namespace ov::hotkey
