#pragma once
// The program's one HTTP client: every request of every area goes through `perform`, so TLS,
// proxies, time limits, body bounds, cancellation and the wording of failures are set up once.
//
// What every request gets: TLS verified against the system's CA bundle; http and https only (also
// for redirects); proxies from the environment as libcurl reads them (http_proxy, https_proxy,
// no_proxy...), except that loopback is never sent through one; no signals; no redirects unless the
// request asks for them. Failures come back as an `ov::Error` whose code is one of the k* codes
// below and whose detail never holds the address, its query string or a header value (details are
// libcurl's generic texts or our own).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ov::net {

// Error codes of a request that got no (acceptable) response.
inline constexpr std::string_view kTimeout = "timeout";          // connect, total or idle limit passed
inline constexpr std::string_view kUnreachable = "unreachable";  // lookup, refusal, proxy or TLS set-up failed
inline constexpr std::string_view kTooLarge = "too_large";       // the body passed `max_body_bytes`
inline constexpr std::string_view kCancelled = "cancelled";      // the cancel flag was set
inline constexpr std::string_view kStopped = "stopped";          // `on_start` or `on_body` answered false
inline constexpr std::string_view kBadRequest = "bad_request";   // the request itself cannot be sent
inline constexpr std::string_view kFailed = "failed";            // anything else (reset, bad protocol, ...)

// Bodies buffered into `Response::body` are refused past this unless the request says otherwise.
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 4 * 1024 * 1024;
inline constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();
// Redirects followed at most, when a request follows them at all.
inline constexpr long kMaxRedirects = 10;

struct Header {
    std::string name;
    std::string value;
    bool sensitive = false;  // a credential: never shown in any diagnostics
};

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<Header> headers;  // names and values must not hold line breaks
    std::string body;             // sent for POST only
    std::string user_agent;       // none sent when empty
    std::string ca_file;          // trust this CA bundle instead of the system's (a test's own authority)

    // Time limits; zero means none of ours (libcurl then keeps its own 300 s for connecting).
    std::chrono::milliseconds connect_timeout{10000};  // name lookup, TCP and TLS set-up
    std::chrono::milliseconds total_timeout{30000};    // the whole request, body included
    // Longest wait for body bytes, counted from the start and from each piece (checked about
    // once a second, so it ends the request up to a second late).
    std::chrono::milliseconds idle_timeout{0};
    // Low-speed abort: fewer than `low_speed_bytes_per_second` for `low_speed_time` ends the
    // transfer with kTimeout. Off while either is zero.
    std::uint32_t low_speed_bytes_per_second = 0;
    std::chrono::seconds low_speed_time{0};

    std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;  // kNoBodyLimit for none
    // Polled during the transfer (at least once a second, and for every piece of body);
    // setting it ends the request with kCancelled. None: the request cannot be cancelled.
    const std::atomic<bool>* cancel = nullptr;
    bool follow_redirects = false;  // at most kMaxRedirects, http and https only
    bool https_only = false;        // plain http refused, for the address and for every redirect
    std::uint64_t resume_from = 0;  // when > 0, asks for "bytes=<resume_from>-"

    // Streaming. With `on_body` set the body goes to it piece by piece and `Response::body` stays
    // empty; without it the body is gathered into `Response::body`. Both run on the calling
    // thread, inside `perform`.
    // `on_start` runs exactly once per response that arrives, with the final status (after any
    // redirects), before the first body byte, or at the end when there is no body.
    std::function<bool(long status)> on_start;
    std::function<bool(std::string_view piece)> on_body;
    // Runs on the calling thread now and then while the transfer is under way, also while no
    // data arrives (at least once a second), so a caller can report progress that would
    // otherwise wait for the next piece. None: nothing is called.
    std::function<void()> on_tick;
    std::size_t receive_buffer_bytes = 0;  // libcurl's piece size; its default when zero
};

struct Response {
    long status = 0;
    std::string body;              // empty when the request streamed it to `on_body`
    std::uint64_t body_bytes = 0;  // bytes of body received
};

// A client keeps one connection cache, so requests to the same server in a row share a connection.
// A client is used by one thread at a time; any thread may create one.
class Client {
public:
    Client();
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // Sends `request` and waits for the whole response, within the request's limits. Returns the
    // response whatever its status (a 404 is a response, not an error), or why there is none.
    Result<Response> perform(const Request& request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One request on a client of its own. Any thread.
Result<Response> perform(const Request& request);

}  // namespace ov::net
