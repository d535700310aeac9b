#pragma once
// The HTTP client of cleanup requests, warm-ups and model lists: one libcurl easy handle per
// client (so the two attempts of one cleanup share its connection), TLS verified against the
// system's CA bundle, no redirects followed, no user agent, no signals, a total and a connect
// time-out per request, and a bound on the reply body. Error descriptions come from
// curl_easy_strerror only, so they never hold the address, port or key.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

namespace ov {

struct HttpHeader {
    std::string name;
    std::string value;
    bool sensitive = false;  // a credential: never shown in any diagnostics
};

struct HttpRequest {
    std::string method;  // "POST" or "GET"
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;  // sent for POST only
};

struct HttpReply {
    long status = 0;
    std::string body;  // raw bytes as received
};

// Why a request got no reply.
struct HttpFailure {
    enum class Kind {
        timeout,    // connecting, waiting or reading took too long
        connect,    // no connection came about: lookup, refusal, unreachable, TLS set-up
        too_large,  // the reply body passed the bound
        cancelled,  // the caller gave up
        other,
    };
    Kind kind = Kind::other;
    std::string description;  // one line, no address
};

struct HttpTimeouts {
    std::chrono::milliseconds total{5000};
    std::chrono::milliseconds connect{5000};
};

// Replies larger than this are refused.
inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

class HttpClient {
public:
    // A client, or "failed: " and the reason when libcurl cannot give one. `cancel`, when given,
    // is polled during every transfer; setting it ends the transfer with Kind::cancelled.
    static Result<HttpClient> create(HttpTimeouts timeouts, const std::atomic<bool>* cancel = nullptr,
                                     std::size_t max_reply_bytes = kMaxReplyBytes);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    std::variant<HttpReply, HttpFailure> send(const HttpRequest& request);

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The error code of a request that got no reply: "cleanup_timeout", "cleanup_unreachable" or
// "cleanup_failed: " and the description.
std::string map_cleanup_transport_error(const HttpFailure& failure);

}  // namespace ov
