// Strict parsing of the update feed and of version texts.
#include "update/feed.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <set>

namespace ov::update {

std::optional<Version> parse_version(std::string_view text) {
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        std::string_view part = i < 2 ? text.substr(0, dot) : text;
        if (i < 2 && dot == std::string_view::npos) return std::nullopt;
        if (part.empty() || part.size() > 5 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
        for (char c : part)
            if (c < '0' || c > '9') return std::nullopt;
        std::from_chars(part.data(), part.data() + part.size(), parts[i]);
        if (i < 2) text.remove_prefix(dot + 1);
    }
    return Version{parts[0], parts[1], parts[2]};
}

bool is_https_address(std::string_view text) {
    constexpr std::string_view kScheme = "https://";
    if (!text.starts_with(kScheme) || text.size() > 2048) return false;
    std::string_view rest = text.substr(kScheme.size());
    auto host_end = rest.find_first_of("/?#");
    std::string_view host = rest.substr(0, host_end);
    // In "a@b" the real host is b, so an @ here would make the address misleading to read; after
    // the host it is allowed.
    if (host.empty() || host.find('@') != std::string_view::npos) return false;
    for (unsigned char c : text)
        if (c <= ' ' || c >= 0x7f) return false;
    return true;
}

Result<Release> parse_feed(std::string_view body) {
    auto bad = [](std::string detail) { return Error(std::string(kBadFeed), std::move(detail)); };
    if (body.size() > kMaxFeedBytes) return bad("the feed is too large");
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // line tests.
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return bad("the feed is not a JSON object");
    static const std::set<std::string> kKnown = {"version", "pubDate", "notes", "url", "size", "signature"};
    for (const auto& [key, value] : doc.items())
        if (!kKnown.count(key)) return bad("unknown key \"" + key + "\"");
    // The contains test must come first, because operator[] on a non-const object inserts a
    // missing key.
    for (const char* key : {"version", "url", "signature"})
        if (!doc.contains(key) || !doc[key].is_string()) return bad(std::string("\"") + key + "\" must be text");
    for (const char* key : {"pubDate", "notes"})
        if (doc.contains(key) && !doc[key].is_string()) return bad(std::string("\"") + key + "\" must be text");
    // Negative and fractional numbers are not of the unsigned kind, so -1 is refused here instead
    // of wrapping to a huge size below.
    if (!doc.contains("size") || !doc["size"].is_number_unsigned()) return bad("\"size\" must be a whole number");
    Release r;
    r.version = doc["version"].get<std::string>();
    r.url = doc["url"].get<std::string>();
    r.size = doc["size"].get<std::uint64_t>();
    r.signature = doc["signature"].get<std::string>();
    if (!parse_version(r.version)) return bad("the version is not x.y.z");
    if (!is_https_address(r.url)) return bad("the package address is not an https address");
    if (r.size == 0 || r.size > kMaxPackageBytes) return bad("the package size is out of bounds");
    if (r.signature.empty() || r.signature.size() > 4096) return bad("the signature is missing or too long");
    return r;
}

}  // namespace ov::update
