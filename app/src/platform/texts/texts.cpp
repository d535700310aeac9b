/*
 * Gives the Linux wording for a text id through a switch over string literals, so the returned
 * view stays valid for the whole run.
 */
#include "platform/texts/texts.h"

namespace ov {

std::string_view platform_text(PlatformText id) {
    switch (id) {
        case PlatformText::StartedAtSignIn: return " at sign-in";
        case PlatformText::StartAtSignInSetting: return "Start Orvanta when you sign in";
        case PlatformText::CredentialStore: return "the system keyring";
        case PlatformText::CredentialStoreError: return "keyring error";
        case PlatformText::TaskManager: return "the system monitor";
        case PlatformText::OsName: return "Linux";
    }
    // Reached by a value without a case above; the caller gets an empty view.
    return {};
}

}  // namespace ov
