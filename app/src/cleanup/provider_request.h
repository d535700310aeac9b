#pragma once
// Request shapes of the six providers: paths, the two bodies of a cleanup (the second, plainer
// one is tried only after HTTP 400 on the first) and each provider's headers.

#include <string>
#include <string_view>
#include <vector>

#include "cleanup/cleanup_job.h"
#include "cleanup/http_client.h"
#include "cleanup/prompt.h"
#include "common/json_util.h"

namespace ov::cleanup {

struct CleanupRequest {
    std::string path;
    std::vector<ordered_json> bodies;  // in the order they are tried
};

// [{"role":"system","content":system}, then one {"role","content"} per turn].
ordered_json build_chat_messages(std::string_view system, const std::vector<PromptMessage>& turns);

CleanupRequest build_cleanup_request(const CleanupJob& job, std::string_view text);

// The headers of a request to the provider: content type always, then the provider's key header
// when there is a key.
std::vector<HttpHeader> cleanup_header_list(const ProviderEndpoint& endpoint);

// A request to base_url + path with those headers (no body yet).
HttpRequest cleanup_headers(const ProviderEndpoint& endpoint, std::string_view method, std::string_view path);

}  // namespace ov::cleanup
