#pragma once
// The HTTP client of cleanup requests, warm-ups and model lists, on the program's one HTTP client
// (net/http.h): one connection cache per client (so the two attempts of one cleanup share their
// connection), no redirects followed, no user agent, a total and a connect time-out per request,
// and a bound on the reply body. Failure texts come from net, so they never hold the address,
// port or key.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "common/result.h"
#include "net/http.h"

namespace ov::cleanup {

using HttpHeader = net::Header;
using HttpRequest = net::Request;  // cleanup sets method, url, headers and body; the client the limits
using HttpReply = net::Response;

struct HttpTimeouts {
    std::chrono::milliseconds total{5000};
    std::chrono::milliseconds connect{5000};
};

// Replies larger than this are refused.
inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

class HttpClient {
public:
    // A client, or "failed: " and the reason when none can be made. `cancel`, when given, is
    // polled during every transfer; setting it ends the transfer with net::kCancelled.
    static Result<HttpClient> create(HttpTimeouts timeouts, const std::atomic<bool>* cancel = nullptr,
                                     std::size_t max_reply_bytes = kMaxReplyBytes);

    // The reply whatever its status, or why there is none (a net error). The calling thread waits.
    Result<HttpReply> send(HttpRequest request);

private:
    HttpClient(HttpTimeouts timeouts, const std::atomic<bool>* cancel, std::size_t max_reply_bytes)
        : timeouts_(timeouts), cancel_(cancel), max_reply_bytes_(max_reply_bytes) {}

    net::Client client_;
    HttpTimeouts timeouts_;
    const std::atomic<bool>* cancel_ = nullptr;
    std::size_t max_reply_bytes_ = kMaxReplyBytes;
};

// The error code of a request that got no reply: "cleanup_timeout", "cleanup_unreachable" or
// "cleanup_failed: " and the description.
std::string map_cleanup_transport_error(const Error& failure);

}  // namespace ov::cleanup
