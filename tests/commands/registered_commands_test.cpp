// The program's command table as the shell registers it: exactly the 44 page commands the pages
// call, each in the mode the pages and the reply rules rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "commands/dispatcher.h"
#include "shell/registered_commands.h"

namespace ov::commands {
namespace {

TEST(RegisteredCommands, TheTableHoldsThe44PageCommandsInTheirModes) {
    CommandTable table;
    shell::register_all_commands(table);

    const Mode S = Mode::sync, A = Mode::async;
    const std::map<std::string, Mode> expected = {
        {"app_info", S},
        {"setup_finish", S},
        {"start_hidden", S},
        {"settings", S},
        {"set_setting", S},
        {"speech_status", S},
        {"models", S},
        {"model_download", A},
        {"model_cancel", S},
        {"model_delete", A},
        {"mic_test_start", S},
        {"mic_test_stop", A},
        {"mic_test_cancel", S},
        {"open_mic_privacy", S},
        {"pill_click", S},
        {"mics", A},
        {"hotkey_capture", S},
        {"languages", S},
        {"history", S},
        {"history_stats", S},
        {"history_delete", S},
        {"history_delete_all", S},
        {"history_insert", S},
        {"cleanup_models", A},
        // Async by decision: the three key commands talk to the desktop's keyring, which may be
        // missing, locked or silent; as tasks they never hold up the window that asked.
        {"cleanup_key", A},
        {"cleanup_key_set", A},
        {"cleanup_key_clear", A},
        {"cleanup_test", A},
        {"styles", S},
        {"style_create", S},
        {"style_save", S},
        {"style_reset", S},
        {"style_delete", S},
        {"style_try", A},
        {"dictionary", S},
        {"dictionary_add", S},
        {"dictionary_update", S},
        {"dictionary_delete", S},
        {"support_diagnostics", A},
        {"support_send", A},
        {"usage_recent", S},
        {"update_status", S},
        {"update_check", A},
        {"update_install", A},
    };
    ASSERT_EQ(expected.size(), 44u);

    std::vector<std::string> names = table.names();
    std::sort(names.begin(), names.end());
    std::vector<std::string> want;
    for (const auto& [name, mode] : expected) want.push_back(name);
    EXPECT_EQ(names, want);
    for (const auto& [name, mode] : expected) {
        EXPECT_EQ(table.mode_of(name), std::optional<Mode>(mode)) << name;
    }
}

}  // namespace
}  // namespace ov::commands
