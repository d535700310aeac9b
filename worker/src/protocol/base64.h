#pragma once
// Standard Base64 (RFC 4648 alphabet A-Z a-z 0-9 + /) with canonical "=" padding. The decoder is
// strict: no white space, no missing or extra padding, and unused bits of the last character must
// be zero, so every byte string has exactly one accepted text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::protocol {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Decodes `text` into `out` (replacing its contents). Returns std::nullopt on success, otherwise
// a description of the fault such as "invalid Base64 character at offset 12".
std::optional<std::string> base64_decode(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace ov::protocol
