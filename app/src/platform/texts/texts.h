#pragma once
// Texts that name a facility of another platform and read differently on this one. The texts
// themselves live in platform_texts.json (shared with the pages); every name here needs an
// entry there, or the build stops. Everything else the program shows or logs is written where
// it is used.

#include <string_view>

namespace ov::platform::texts {

enum class PlatformText {
    started_at_sign_in,            // suffix of the start line when the program was started at sign-in
    start_at_sign_in_setting,      // label of the start-at-sign-in choice
    credential_store,              // where API keys are kept
    credential_store_error,        // start of the message when storing an API key fails
    task_manager,                  // where the user ends a stuck process
    os_name,                       // the operating system in general terms
    sign_in_start_refresh_failed,  // log prefix: the start-up refresh of the sign-in start failed
    sign_in_start_change_failed,   // log prefix: the setup's sign-in start choice could not be applied
    default_mic_item,              // the tray's microphone item that leaves the choice to the system
    super_key_name,                // the Super (Windows) key in hotkey texts: "Ctrl+Super"
};

std::string_view platform_text(PlatformText id);

}  // namespace ov::platform::texts
