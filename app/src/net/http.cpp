// The libcurl set-up behind ov::net::perform: one easy handle per client, its options set afresh
// for every request, the body gathered or streamed through one write callback, and libcurl's
// result codes turned into this program's error codes with texts that name no address.
#include "net/http.h"

#include <cstdlib>

#include <fmt/format.h>

#include "net/curl_api.h"

namespace ov::net {
namespace {

using Clock = std::chrono::steady_clock;

// Loopback never goes through a proxy (local servers such as Ollama's live there); the user's own
// no-proxy list is kept. libcurl reads "*" as "no proxy for any host" only when it stands alone,
// so a user's "*" is passed on by itself.
std::string no_proxy_list() {
    std::string list = "127.0.0.1,localhost,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* v = std::getenv(name); v && *v) {
            std::string_view user(v);
            while (!user.empty() && (user.front() == ' ' || user.front() == '\t')) user.remove_prefix(1);
            while (!user.empty() && (user.back() == ' ' || user.back() == '\t')) user.remove_suffix(1);
            // Trimming serves this comparison only, so " * " counts as "*". Returning it without
            // the loopback entries loses nothing, as it covers them too.
            if (user == "*") return "*";
            list += ',';
            list += v;
            break;
        }
    }
    return list;
}

// A CR or LF would end the header line and turn the rest into a header of its own; a NUL would cut
// the text short at c_str().
bool header_text_ok(std::string_view s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// Consulted only when none of our callbacks recorded a reason in `stop`, because libcurl's code
// alone cannot tell an idle stop from a cancelled one.
std::string_view code_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return kTimeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:  // the proxy's handshake failed: no way through to the server
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_USE_SSL_FAILED: return kUnreachable;
        case CURLE_FILESIZE_EXCEEDED: return kTooLarge;
        case CURLE_ABORTED_BY_CALLBACK: return kCancelled;
        case CURLE_URL_MALFORMAT: return kBadRequest;
        default: return kFailed;
    }
}

// Why one of our callbacks ended the transfer.
enum class Stop { none, too_large, cancelled, idle, stopped };

// Carries the function table because libcurl is opened at run time and there is no linked function
// to call.
struct SlistDeleter {
    const CurlApi* api;
    void operator()(curl_slist* l) const { api->curl_slist_free_all(l); }
};

}  // namespace

// libcurl's callbacks get a pointer to this object. It stays at one heap address when the Client
// that owns it is moved.
struct Client::Impl {
    const CurlApi* api = nullptr;  // set with `curl`
    CURL* curl = nullptr;
    // Read from the environment once, when the client is created; later changes to the variables
    // reach new clients only.
    std::string no_proxy = no_proxy_list();

    // Per request (valid while perform runs):
    const Request* request = nullptr;
    Response response;
    bool started = false;
    Stop stop = Stop::none;
    // Restarted by each accepted call of take(); tick() measures the idle time from it.
    Clock::time_point last_data;

    ~Impl() {
        if (curl) api->curl_easy_cleanup(curl);
    }

    // Relaxed order is enough: the flag stands alone, and no other data is read on the strength of
    // it.
    bool cancelled() const { return request->cancel && request->cancel->load(std::memory_order_relaxed); }

    // `started` is set before the callback runs, so on_start is asked once per request even when
    // it answers false.
    bool start() {
        started = true;
        if (!request->on_start) return true;
        long status = 0;
        api->curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (request->on_start(status)) return true;
        stop = Stop::stopped;
        return false;
    }

    // The order matters: cancellation comes first, then on_start hears the status before any body
    // byte, then the limit is checked before the piece is counted or delivered.
    bool take(const char* data, std::size_t n) {
        if (cancelled()) {
            stop = Stop::cancelled;
            return false;
        }
        if (!started && !start()) return false;
        last_data = Clock::now();
        // A piece that crosses the limit is refused whole: with a limit of 10 and 8 bytes
        // received, 4 more make 12 and end the transfer, while 2 more are accepted. The second
        // comparison catches a sum that wraps past 64 bits.
        if (response.body_bytes + n > request->max_body_bytes || response.body_bytes + n < response.body_bytes) {
            stop = Stop::too_large;
            return false;
        }
        response.body_bytes += n;
        if (request->on_body) {
            if (request->on_body(std::string_view(data, n))) return true;
            stop = Stop::stopped;
            return false;
        }
        response.body.append(data, n);
        return true;
    }

    bool tick() {
        if (cancelled()) {
            stop = Stop::cancelled;
            return false;
        }
        // With a limit of 30000 ms and the last piece at 5 s, a tick at 35.4 s ends the request.
        // Connecting counts too, since last_data is first set just before the transfer.
        if (request->idle_timeout.count() > 0 && Clock::now() - last_data > request->idle_timeout) {
            stop = Stop::idle;
            return false;
        }
        if (request->on_tick) request->on_tick();
        return true;
    }

    static size_t on_write(char* data, size_t size, size_t count, void* user) {
        const std::size_t n = size * count;
        return static_cast<Impl*>(user)->take(data, n) ? n : 0;  // 0 ends the transfer
    }

    // A non-zero answer makes libcurl fail with CURLE_ABORTED_BY_CALLBACK for idle and cancelled
    // alike; `stop` keeps them apart.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Impl*>(user)->tick() ? 0 : 1;
    }

    Error stop_error() const {
        switch (stop) {
            case Stop::too_large: return Error(std::string(kTooLarge), "reply too large");
            case Stop::cancelled: return Error(std::string(kCancelled), "cancelled");
            case Stop::idle:
                // The limit is shown in seconds without trailing zeros: 30000 ms gives "30 s",
                // 1500 ms gives "1.5 s".
                return Error(std::string(kTimeout),
                             fmt::format("operation timed out (no data for {:g} s)",
                                         static_cast<double>(request->idle_timeout.count()) / 1000.0));
            case Stop::stopped: return Error(std::string(kStopped), "stopped by the receiver");
            case Stop::none: break;
        }
        return Error(std::string(kFailed));
    }

    Result<Response> perform(const Request& r);
};

Result<Response> Client::Impl::perform(const Request& r) {
    // The library and the handle are fetched on the first request, so creating a client loads
    // nothing. After a failure `curl` stays null and the next request tries curl_easy_init again.
    if (!curl) {
        const auto& loaded = curl_api();
        if (!loaded)
            return Error(std::string(kFailed), "the HTTP library could not be loaded: " + loaded.error().detail);
        api = &*loaded;
        curl = api->curl_easy_init();
    }
    if (!curl) return Error(std::string(kFailed), "the HTTP client could not be created");
    CURL* c = curl;
    api->curl_easy_reset(c);  // keeps the connection cache; clears the previous request's options

    for (const auto& h : r.headers) {
        if (!header_text_ok(h.name) || !header_text_ok(h.value))
            return Error(std::string(kBadRequest), "a request header holds a line break");
    }
    if (!header_text_ok(r.user_agent)) return Error(std::string(kBadRequest), "the user agent holds a line break");
    if (r.method != "GET" && r.method != "POST") return Error(std::string(kBadRequest), "unsupported method");

    // libcurl does not copy this list, so it must outlive curl_easy_perform; the owner frees it on
    // every return path.
    std::unique_ptr<curl_slist, SlistDeleter> headers(nullptr, SlistDeleter{api});
    auto add = [&](const std::string& line) {
        curl_slist* next = api->curl_slist_append(headers.get(), line.c_str());
        // On failure the old list is untouched and still owned. On success the returned head may
        // be the same pointer, so it is released before reset, which would otherwise free the list
        // just extended.
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
        return next != nullptr;
    };
    bool headers_ok = true;
    for (const auto& h : r.headers) headers_ok = headers_ok && add(h.name + ": " + h.value);
    // libcurl would otherwise wait for "100 Continue" before sending larger bodies.
    headers_ok = headers_ok && add("Expect:");
    if (!headers_ok) return Error(std::string(kFailed), "out of memory");

    request = &r;
    response = Response{};
    started = false;
    stop = Stop::none;
    last_data = Clock::now();
    // For resume_from 1000 this is "1000-", from that byte to the end. A server may ignore the
    // range and send everything with status 200 instead of 206, so the receiver has to look at the
    // status.
    const std::string range = std::to_string(r.resume_from) + "-";

    api->curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    // Addresses come from settings and redirects from servers: plain web transfers only.
    const char* protocols = r.https_only ? "https" : "http,https";
    api->curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    api->curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // Keeps libcurl from using signals for its time limits, which is unsuitable in a program with
    // several threads.
    api->curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api->curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api->curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!r.ca_file.empty()) api->curl_easy_setopt(c, CURLOPT_CAINFO, r.ca_file.c_str());
    api->curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
    api->curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
    if (r.follow_redirects) api->curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    api->curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
    api->curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
    if (r.low_speed_bytes_per_second > 0 && r.low_speed_time.count() > 0) {
        api->curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(r.low_speed_bytes_per_second));
        api->curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.low_speed_time.count()));
    }
    // Refuses a reply early when its announced length is too big; take() still bounds replies that
    // announce none. kNoBodyLimit is left out because it would become -1 in the signed type.
    if (r.max_body_bytes != kNoBodyLimit)
        api->curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.max_body_bytes));
    if (!r.user_agent.empty()) api->curl_easy_setopt(c, CURLOPT_USERAGENT, r.user_agent.c_str());
    if (r.resume_from > 0) api->curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    if (r.receive_buffer_bytes > 0)
        api->curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(r.receive_buffer_bytes));
    api->curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    api->curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::on_write);
    api->curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    // The progress callback is off by default. Without it, cancellation, the idle limit and
    // on_tick would not work while no data arrives.
    api->curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    api->curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
    api->curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    if (r.method == "POST") {
        api->curl_easy_setopt(c, CURLOPT_POST, 1L);
        // The body is not copied, so the request must stay unchanged until perform returns. Its
        // size is given explicitly because it may hold NUL bytes.
        api->curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
        api->curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    } else {
        api->curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode rc = api->curl_easy_perform(c);
    // The handle outlives this call but the header list does not, so the handle must not keep
    // pointing at it.
    api->curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    if (rc != CURLE_OK) {
        // Our own reason goes first: libcurl reports a refused piece only as a write error, which
        // code_of would turn into kFailed.
        if (stop != Stop::none) return stop_error();
        if (rc == CURLE_FILESIZE_EXCEEDED) return Error(std::string(kTooLarge), "reply too large");
        return Error(std::string(code_of(rc)), api->curl_easy_strerror(rc));
    }
    if (!started && !start()) return stop_error();  // no body at all: the receiver still hears the status
    api->curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    // `response` is a member, so it needs an explicit move to avoid copying the body; the next
    // request assigns a fresh one.
    return std::move(response);
}

// These are defined here because unique_ptr needs the complete Impl to destroy it, and the header
// only declares it.
Client::Client() : impl_(std::make_unique<Impl>()) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Response> Client::perform(const Request& request) { return impl_->perform(request); }

// The client ends with the call, so its connection is not reused; a series of requests to one
// server is better served by a kept Client.
Result<Response> perform(const Request& request) {
    Client client;
    return client.perform(request);
}

}  // namespace ov::net
