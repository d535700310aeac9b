#pragma once
// Texts that name a facility of another platform and read differently on this one. The texts
// themselves live in platform_texts.json (shared with the pages); every name here needs an
// entry there, or the build stops. Everything else the program shows or logs is written where
// it is used.

#include <string_view>

namespace ov::platform::texts {

enum class PlatformText {
    StartedAtSignIn,           // suffix of the start line when the program was started at sign-in
    StartAtSignInSetting,      // label of the start-at-sign-in choice
    CredentialStore,           // where API keys are kept
    CredentialStoreError,      // start of the message when storing an API key fails
    TaskManager,               // where the user ends a stuck process
    OsName,                    // the operating system in general terms
    SignInStartRefreshFailed,  // log prefix: the start-up refresh of the sign-in start failed
    SignInStartChangeFailed,   // log prefix: the setup's sign-in start choice could not be applied
    DefaultMicItem,            // the tray's microphone item that leaves the choice to the system
};

std::string_view platform_text(PlatformText id);

}  // namespace ov::platform::texts
