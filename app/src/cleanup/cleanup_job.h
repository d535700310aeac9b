#pragma once
// What one cleanup needs, built fresh from the current settings for every dictation and trial,
// and the lookups behind it: the style's instructions, the provider's address and key, and the
// dictionary words for the prompt.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ov::platform::credentials {
class KeyStore;
}  // namespace ov::platform::credentials

namespace ov::state {
struct AppState;
class Database;
struct Settings;
struct DictionaryEntry;
}  // namespace ov::state

namespace ov::cleanup {

// Provider ids as stored in the cleanup_provider setting.
inline constexpr std::string_view kProviderOllamaLocal = "ollama_local";
inline constexpr std::string_view kProviderOllamaCloud = "ollama_cloud";
inline constexpr std::string_view kProviderOpenAI = "openai";
inline constexpr std::string_view kProviderAnthropic = "anthropic";
inline constexpr std::string_view kProviderGoogle = "google";
inline constexpr std::string_view kProviderOpenAICompatible = "openai_compatible";

// The hosted services' fixed base addresses.
inline constexpr std::string_view kOllamaCloudUrl = "https://ollama.com";
inline constexpr std::string_view kOpenAIUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kAnthropicUrl = "https://api.anthropic.com/v1";
inline constexpr std::string_view kGoogleUrl = "https://generativelanguage.googleapis.com/v1beta";

// Where a provider lives and the key it is asked with.
struct ProviderEndpoint {
    std::string provider;
    std::string base_url;  // trimmed, no trailing "/"
    std::optional<std::string> api_key;
};

struct CleanupJob {
    std::string provider;
    std::string base_url;  // empty on the dictation path when the provider could not be resolved
    std::optional<std::string> api_key;
    std::string model;
    std::string style_id;                // "try" for a style trial
    std::string prompt;                  // the style's instructions as stored
    std::optional<std::string> example;  // built-in styles with their default instructions only
    std::vector<std::string> words;      // dictionary words for the prompt
    unsigned timeout = 5;                // whole seconds per HTTP request

    ProviderEndpoint endpoint() const { return {provider, base_url, api_key}; }
};

struct ResolvedStyle {
    std::string id;
    std::string prompt;
    std::optional<std::string> example;
};

// The job of one dictation, or none when this dictation is not cleaned up (cleanup off, the
// Verbatim style, an unknown style, no model). It never asks the key store (the dictation thread
// builds it, and a slow or locked keyring must not stall that thread): `read_job_key` fills in
// the key later, on the thread that runs the cleanup. A provider without an address still gives
// a job, with an empty base_url, whose run fails with "cleanup_no_address"; one whose key is
// missing fails with "cleanup_no_key". The caller must not hold the database lock.
std::optional<CleanupJob> cleanup_job_for_dictation(state::AppState& state);

// Reads the key the job's provider is asked with into the job (nothing for the local Ollama
// server, or when the job has its key). Blocks for up to the key store's read deadline.
void read_job_key(CleanupJob& job, platform::credentials::KeyStore& keys);
void read_job_key(CleanupJob& job);

// Whether a provider is never asked without a key (the hosted services).
bool provider_needs_key(std::string_view provider);

// Releases a job that is not handed on.
void drop_cleanup_job(CleanupJob&& job);

// The job of a trial command: own instructions (style id "try") or the selected style (Clean
// in place of Verbatim or an unknown style); never less than 20 s per request. Errors:
// "cleanup_no_model", "cleanup_no_address", "cleanup_no_key".
Result<CleanupJob> command_cleanup_job(state::AppState& state, const std::optional<std::string>& instructions);
Result<CleanupJob> command_cleanup_job(state::AppState& state, platform::credentials::KeyStore& keys,
                                       const std::optional<std::string>& instructions);

// A style id to its instructions and example. The caller holds the database lock.
std::optional<ResolvedStyle> resolve_style(state::Database& db, std::string_view style_id);

// The provider of the settings with its normalised address and key. Errors: "cleanup_no_address",
// "cleanup_no_key". The local Ollama provider never reads the key store.
Result<ProviderEndpoint> resolve_provider(const state::Settings& settings);
Result<ProviderEndpoint> resolve_provider(const state::Settings& settings, platform::credentials::KeyStore& keys);
Result<ProviderEndpoint> resolve_provider(std::string_view provider, std::string_view cleanup_url,
                                          std::string_view compat_url, platform::credentials::KeyStore& keys);

// Trims White_Space at both ends and then every trailing "/"; none when nothing is left.
std::optional<std::string> normalize_base_url(std::string_view address);

// The dictionary words for the prompt: replacements or terms, first occurrence kept, joined
// within 4000 characters. Empty when not enabled or when the dictionary cannot be read. Takes
// the database lock itself.
std::vector<std::string> cleanup_dictionary_words(state::AppState& state, bool enabled);

// The word selection of cleanup_dictionary_words over loaded (term, replacement) pairs.
std::vector<std::string> select_dictionary_words(const std::vector<state::DictionaryEntry>& entries);

// The key stored for the provider ("Orvanta/<provider id>"), or none (nothing stored, an empty
// or non-UTF-8 value, or the store cannot be reached).
std::optional<std::string> read_api_key(std::string_view provider);
std::optional<std::string> read_api_key(platform::credentials::KeyStore& keys, std::string_view provider);

// The key store's target for a provider.
std::string api_key_target(std::string_view provider);

}  // namespace ov::cleanup
