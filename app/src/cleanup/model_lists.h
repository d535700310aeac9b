#pragma once
// The chat models the configured provider offers: its model-list endpoint, the names that can
// serve as a cleanup model, sorted by bytes and without repeats.

#include <string>
#include <string_view>
#include <vector>

#include "cleanup/cleanup_job.h"
#include "cleanup/http_client.h"
#include "common/json_util.h"

namespace ov::cleanup {

inline constexpr HttpTimeouts kModelListTimeouts{std::chrono::seconds(10), std::chrono::seconds(5)};

// The settings' provider's model names, or an error code.
Result<std::vector<std::string>> cleanup_models(state::AppState& state);
Result<std::vector<std::string>> cleanup_models(state::AppState& state, platform::credentials::KeyStore& keys);

// The path of the provider's model list.
std::string model_list_path(std::string_view provider);

// GET base_url + path with the provider's headers; the parsed reply or an error code.
Result<json> fetch_model_names(const ProviderEndpoint& endpoint, std::string_view path,
                               HttpTimeouts timeouts = kModelListTimeouts);

// The usable names of a parsed reply, filtered, sorted and without repeats.
std::vector<std::string> model_names_from_reply(std::string_view provider, const json& reply);

std::vector<std::string> list_names_at(const json& value, std::string_view key, std::string_view field);
bool is_openai_chat_model(std::string_view name);
std::vector<std::string> gemini_model_names(const json& models);

}  // namespace ov::cleanup
