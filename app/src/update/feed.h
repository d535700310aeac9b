#pragma once
// The update feed: one JSON release manifest naming the newest version, its package address and
// size and the package's minisign signature. Parsed strictly: unknown keys, wrong types, versions
// that are not x.y.z, plain-HTTP packages and sizes out of bounds are refused.
//
//   {"version": "0.2.0", "pubDate": "...", "notes": "...",
//    "url": "https://.../orvanta-0.2.0-linux-x86_64.tar.gz", "size": 12345678,
//    "signature": "untrusted comment: ...\n...\ntrusted comment: ... version:0.2.0\n...\n"}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ov::update {

inline constexpr std::string_view kBadFeed = "bad_feed";
inline constexpr std::uint64_t kMaxFeedBytes = 64 * 1024;
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;

struct Release {
    std::string version;
    std::string url;
    std::uint64_t size = 0;
    std::string signature;  // the signature file's text
};

struct Version {
    int major = 0, minor = 0, patch = 0;
    friend auto operator<=>(const Version&, const Version&) = default;
};

// "x.y.z", each part 0..99999 without leading zeros (other than "0"); none otherwise.
std::optional<Version> parse_version(std::string_view text);

// Any thread. The feed's body.
Result<Release> parse_feed(std::string_view body);

// True when `text` is an https address with a host ("https://host[:port]/...").
bool is_https_address(std::string_view text);

}  // namespace ov::update
