/*
 * Converts bytes to Base64 text and back through a single alphabet: encoding indexes it, decoding
 * looks characters up in a reverse table built from it at compile time. The encoder works in
 * groups of three bytes and pads the remainder. The decoder gathers six bits per character and
 * emits a byte once eight are pending.
 */
#include "protocol/base64.h"

#include <array>

namespace ov::protocol {
namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, including '=', so padding inside the data is caught
// by the same lookup.
constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto k_table = make_table();

std::string at(std::string_view what, std::size_t offset) {
    return std::string(what) + " at offset " + std::to_string(offset);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += k_alphabet[(v >> 18) & 63];
        out += k_alphabet[(v >> 12) & 63];
        out += k_alphabet[(v >> 6) & 63];
        out += k_alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out += k_alphabet[(v >> 18) & 63];
        out += k_alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += k_alphabet[(v >> 18) & 63];
        out += k_alphabet[(v >> 12) & 63];
        out += k_alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> base64_decode(std::string_view text, std::vector<std::uint8_t>& out) {
    // A fault found after the length check leaves the bytes decoded so far in `out`, so the return
    // value decides whether they count.
    out.clear();
    if (text.size() % 4 != 0) {
        return "invalid Base64 length " + std::to_string(text.size()) + " (not a multiple of 4)";
    }
    std::size_t pad = 0;
    // At most two characters count as padding; "A===" therefore keeps one '=' in the data and
    // fails at offset 1.
    if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    const std::size_t data_len = text.size() - pad;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int v = k_table[c];
        if (v < 0) {
            if (c == '=') return at("invalid Base64 padding", i);
            return at("invalid Base64 character", i);
        }
        // Old bits are never cleared, as unsigned shifting just drops them off the top. For
        // "TQ==", 19 and 16 make 1232; shifted right by 4 that is 77, with four zero bits left
        // over.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits must be zero, or two texts would decode to the same bytes.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        return at("invalid Base64 trailing bits", data_len - 1);
    }
    return std::nullopt;
}

}  // namespace ov::protocol
