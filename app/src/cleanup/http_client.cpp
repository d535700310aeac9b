// Cleanup's limits on each request, and how a failed request reads as a cleanup error.
#include "cleanup/http_client.h"

namespace ov::cleanup {

// The client keeps the bare `cancel` pointer, so the flag must outlive it.
Result<HttpClient> HttpClient::create(HttpTimeouts timeouts, const std::atomic<bool>* cancel,
                                      std::size_t max_reply_bytes) {
    return Result<HttpClient>::success(HttpClient(timeouts, cancel, max_reply_bytes));
}

// Overwrites any limits the caller put in the request, so they hold for every request sent through
// here.
Result<HttpReply> HttpClient::send(HttpRequest request) {
    request.total_timeout = timeouts_.total;
    request.connect_timeout = timeouts_.connect;
    request.max_body_bytes = max_reply_bytes_;
    request.cancel = cancel_;
    // A redirect therefore comes back as an ordinary reply, which map_cleanup_status reports as,
    // for example, "cleanup_failed: HTTP 302".
    request.follow_redirects = false;
    request.user_agent.clear();
    return client_.perform(request);
}

// Only the fallback carries the failure's own description; the four known codes get fixed texts.
std::string map_cleanup_transport_error(const Error& failure) {
    if (failure.code == net::kTimeout) return "cleanup_timeout";
    if (failure.code == net::kUnreachable) return "cleanup_unreachable";
    if (failure.code == net::kTooLarge) return "cleanup_failed: reply too large";
    if (failure.code == net::kCancelled) return "cleanup_failed: cancelled";
    return "cleanup_failed: " + failure.detail;
}

}  // namespace ov::cleanup
