#pragma once
// The cleanup commands of the Settings page: the selected provider's API key (masked, stored,
// removed) and the two provider round trips, its model list and the connection test. Every call
// that touches the key store or a provider runs as a task with its work on the blocking pool, so
// a missing, locked or silent keyring never holds up the window that asked.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace ov::platform::credentials {
class KeyStore;
}  // namespace ov::platform::credentials

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::commands {

inline constexpr std::size_t kCleanupKeyMaxBytes = 500;
inline constexpr std::string_view kCleanupBadKey = "cleanup_bad_key";

// Any thread. Four U+2022 bullets and the key's last four characters (all of them when shorter).
std::string mask_api_key(std::string_view key);

// Any thread. The key with white space trimmed at both ends, or none when what is left is empty,
// longer than kCleanupKeyMaxBytes bytes or holds white space inside.
std::optional<std::string> accepted_api_key(std::string_view key);

// Blocking-pool threads (each waits on the key store for at most the store's own deadline).
// The masked key of the selected provider, or null when none is stored or the store cannot be read.
Reply cleanup_key(state::AppState& state, platform::credentials::KeyStore& keys);
// null and "settings-changed" on success; "cleanup_bad_key" or "failed: keyring error ..." (never
// the key) otherwise, with nothing emitted.
Reply cleanup_key_set(state::AppState& state, platform::credentials::KeyStore& keys, std::string_view key);
// null and "settings-changed" when the key is gone (also when none was stored); when the store
// refuses or does not answer, "failed: keyring error ..." and nothing emitted.
Reply cleanup_key_clear(state::AppState& state, platform::credentials::KeyStore& keys);

// Adds cleanup_key, cleanup_key_set, cleanup_key_clear, cleanup_models and cleanup_test, all
// asynchronous, over the program's key store or the one given (which must outlive the table).
void register_cleanup_commands(CommandTable& table);
void register_cleanup_commands(CommandTable& table, platform::credentials::KeyStore& keys);

}  // namespace ov::commands
