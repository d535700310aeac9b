#include "protocol/utf8.h"

#include <cstdint>

namespace ov::protocol {
namespace {

// Length of the well-formed sequence starting at s[i], or 0 when it is ill-formed. On failure
// `bad` is the length of its maximal subpart (at least 1), replaced by one U+FFFD.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) return 0;
        const unsigned char x = b(i + k);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) return 0;
        bad = k + 1;
    }
    return need;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t bad;
        const std::size_t n = sequence_length(text, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t bad;
        const std::size_t n = sequence_length(text, i, bad);
        if (n == 0) {
            // `bad` is the lead byte plus the continuation bytes that were still valid; the byte
            // that broke the sequence starts the next attempt.
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

namespace {

bool is_space_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned c = b(i);
    len = 1;
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
    if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) {
        len = 2;
        return true;
    }
    if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) {
        len = 3;
        return true;
    }  // U+1680
    if (c == 0xE2 && b(i + 1) == 0x80) {
        const unsigned d = b(i + 2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) {
            len = 3;
            return true;
        }
    }
    if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) {
        len = 3;
        return true;
    }  // U+205F
    if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) {
        len = 3;
        return true;
    }  // U+3000
    return false;
}

// Start of the last code point of s[0, end).
std::size_t last_code_point(std::string_view s, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
    return i;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0, len = 0;
    while (begin < text.size() && is_space_at(text, begin, len)) begin += len;
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = last_code_point(text, end);
        if (start < begin || !is_space_at(text, start, len) || start + len != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace ov::protocol
