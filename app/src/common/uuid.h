#pragma once
// Identifiers as lower-case hyphenated text (8-4-4-4-12): time-ordered UUIDs (version 7) for
// transcripts, custom styles and dictionary entries, random UUIDs (version 4) for the install id.
// Random bits come from libsodium.

#include <array>
#include <cstdint>
#include <string>

namespace ov {

std::string uuid_v7();
std::string uuid_v4();

// Version 7 from its parts: the Unix time in milliseconds (48 bits) and 10 random bytes (74 of
// their bits are used). For tests and for callers that keep their own clock.
std::string uuid_v7_from(std::uint64_t unix_ms, const std::array<std::uint8_t, 10>& random);

// Text form of 16 bytes.
std::string uuid_text(const std::array<std::uint8_t, 16>& bytes);

}  // namespace ov
