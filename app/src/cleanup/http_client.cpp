#include "cleanup/http_client.h"

#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

namespace ov {
namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Loopback never goes through a proxy (the local Ollama server lives there); the user's own
// no-proxy list is kept. libcurl reads "*" as "no proxy for any host" only when it stands
// alone, so a user's "*" is passed on by itself.
std::string no_proxy_list() {
    std::string list = "127.0.0.1,localhost,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* v = std::getenv(name); v && *v) {
            std::string_view user(v);
            while (!user.empty() && (user.front() == ' ' || user.front() == '\t')) user.remove_prefix(1);
            while (!user.empty() && (user.back() == ' ' || user.back() == '\t')) user.remove_suffix(1);
            if (user == "*") return "*";
            list += ',';
            list += v;
            break;
        }
    }
    return list;
}

bool header_text_ok(std::string_view s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

HttpFailure::Kind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return HttpFailure::Kind::timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:  // the proxy's handshake failed: no way through to the provider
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
        case CURLE_USE_SSL_FAILED: return HttpFailure::Kind::connect;
        case CURLE_FILESIZE_EXCEEDED: return HttpFailure::Kind::too_large;
        case CURLE_ABORTED_BY_CALLBACK: return HttpFailure::Kind::cancelled;
        default: return HttpFailure::Kind::other;
    }
}

}  // namespace

struct HttpClient::Impl {
    CURL* curl = nullptr;
    HttpTimeouts timeouts;
    const std::atomic<bool>* cancel = nullptr;
    std::size_t max_reply = kMaxReplyBytes;
    std::string no_proxy = no_proxy_list();
    // Per transfer:
    std::string body;
    bool too_large = false;

    ~Impl() {
        if (curl) curl_easy_cleanup(curl);
    }

    static size_t on_write(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        std::size_t n = size * count;
        if (self->body.size() + n > self->max_reply) {
            self->too_large = true;
            return 0;  // ends the transfer with CURLE_WRITE_ERROR
        }
        self->body.append(data, n);
        return n;
    }

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Impl*>(user);
        return (self->cancel && self->cancel->load(std::memory_order_relaxed)) ? 1 : 0;
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpTimeouts timeouts, const std::atomic<bool>* cancel,
                                      std::size_t max_reply_bytes) {
    init_curl_once();
    auto impl = std::make_unique<Impl>();
    impl->curl = curl_easy_init();
    if (!impl->curl) return Result<HttpClient>::failure(Error("failed", "the HTTP client could not be created"));
    impl->timeouts = timeouts;
    impl->cancel = cancel;
    impl->max_reply = max_reply_bytes;
    return Result<HttpClient>::success(HttpClient(std::move(impl)));
}

std::variant<HttpReply, HttpFailure> HttpClient::send(const HttpRequest& request) {
    Impl& d = *impl_;
    CURL* c = d.curl;
    curl_easy_reset(c);  // keeps the connection cache; clears the previous request's options

    for (const auto& h : request.headers) {
        if (!header_text_ok(h.name) || !header_text_ok(h.value))
            return HttpFailure{HttpFailure::Kind::other, "a request header holds a line break"};
    }
    struct SlistDeleter {
        void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
        return next != nullptr;
    };
    bool headers_ok = true;
    for (const auto& h : request.headers) headers_ok = headers_ok && add(h.name + ": " + h.value);
    // libcurl would otherwise wait for "100 Continue" before sending larger bodies.
    headers_ok = headers_ok && add("Expect:");
    if (!headers_ok) return HttpFailure{HttpFailure::Kind::other, "out of memory"};

    d.body.clear();
    d.too_large = false;

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, d.no_proxy.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(d.timeouts.total.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(d.timeouts.connect.count()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(d.max_reply));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &d);
    if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    if (rc != CURLE_OK) {
        if (d.too_large || rc == CURLE_FILESIZE_EXCEEDED)
            return HttpFailure{HttpFailure::Kind::too_large, "reply too large"};
        return HttpFailure{kind_of(rc), curl_easy_strerror(rc)};
    }
    HttpReply reply;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(d.body);
    d.body.clear();
    return reply;
}

std::string map_cleanup_transport_error(const HttpFailure& failure) {
    switch (failure.kind) {
        case HttpFailure::Kind::timeout: return "cleanup_timeout";
        case HttpFailure::Kind::connect: return "cleanup_unreachable";
        case HttpFailure::Kind::too_large: return "cleanup_failed: reply too large";
        case HttpFailure::Kind::cancelled: return "cleanup_failed: cancelled";
        case HttpFailure::Kind::other: break;
    }
    return "cleanup_failed: " + failure.description;
}

}  // namespace ov
