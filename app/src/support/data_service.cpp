// This file holds the data-service client: one POST per call, reduced to three outcomes.
#include "support/data_service.h"

#include <cstdint>
#include <mutex>
#include <optional>

#include "app_config.h"
#include "net/http.h"

namespace ov::support {

namespace {
std::mutex g_mutex;
std::optional<DataServiceEndpoint> g_test_endpoint;
// The most of a reply's body that is read before the transfer is ended.
constexpr std::uint64_t kReplyBytesRead = 64 * 1024;
}  // namespace

DataServiceEndpoint data_service_endpoint() {
    std::lock_guard lock(g_mutex);
    if (g_test_endpoint) return *g_test_endpoint;
    return {std::string(config::data_service().origin), {}, std::chrono::milliseconds(20000)};
}

void set_data_service_endpoint_for_tests(DataServiceEndpoint endpoint) {
    std::lock_guard lock(g_mutex);
    g_test_endpoint = std::move(endpoint);
}

PostOutcome classify_status(long status) {
    if (status >= 200 && status <= 299) return PostOutcome::accepted;
    if (status == 429) return PostOutcome::temporary;
    if (status >= 400 && status <= 499) return PostOutcome::refused;
    return PostOutcome::temporary;
}

PostOutcome post_json(std::string_view path, std::string_view body) {
    const DataServiceEndpoint endpoint = data_service_endpoint();
    const auto& id = config::identity();
    net::Request request;
    request.method = "POST";
    request.url = endpoint.origin + std::string(path);
    request.headers.push_back({"content-type", "application/json"});
    request.body = std::string(body);
    request.user_agent = std::string(id.product_name) + "/" + std::string(id.version);
    request.ca_file = endpoint.ca_file;
    // One limit for the whole exchange, connecting included, as the service promises no more.
    request.connect_timeout = endpoint.limit;
    request.total_timeout = endpoint.limit;
    // Only the status counts: it is kept as soon as it arrives, and the body is not read past a
    // bound. Ending the transfer there is our own doing, not a failure of the service, so a large
    // success reply still counts as accepted (and is not sent again).
    std::optional<long> status;
    std::uint64_t read = 0;
    request.max_body_bytes = net::kNoBodyLimit;  // a limit here would fail the request instead
    request.on_start = [&status](long s) {
        status = s;
        return true;
    };
    request.on_body = [&read](std::string_view piece) {
        read += piece.size();
        return read <= kReplyBytesRead;
    };
    const auto reply = net::perform(request);
    if (reply) return classify_status(reply->status);
    if (status) return classify_status(*status);
    return PostOutcome::temporary;
}

}  // namespace ov::support
