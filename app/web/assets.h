#pragma once
// The web pages embedded in the program: every file of the Vite build, Brotli-compressed at
// build time, and the Content-Security-Policy header value whose script-src hashes were computed
// from the very script files embedded here.

#include <span>
#include <string_view>

namespace ov::web {

struct Asset {
    std::string_view path;                  // absolute request path: "/index.html", "/assets/native-….js"
    std::string_view mime;                  // Content-Type value, with "; charset=utf-8" for text
    std::span<const unsigned char> brotli;  // the file's bytes, Brotli-compressed (RFC 7932)
};

// The asset at exactly this request path, or nullptr.
const Asset* find_asset(std::string_view path);

// The header value every page is served with: the stored policy plus
// "script-src 'self' 'sha256-…' …" with the hashes of the embedded scripts, sorted.
std::string_view content_security_policy();

// Every embedded asset, sorted by path (for tests and diagnostics).
std::span<const Asset> all_assets();

}  // namespace ov::web
