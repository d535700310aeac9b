/*
 * Reads and writes UTF-8 one scalar value at a time, and builds trimming, counting, validation and
 * repair on that. The scanning loops pass decode_utf8 a position that must lie inside the text and
 * that it moves forward by at least one byte, so they end on any input. The trimming functions
 * return views into the caller's text, which must outlive them. Lower-casing goes through UTF-16
 * and ICU, and comes back through utf16_to_utf8.
 */
#include "common/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

namespace ov {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}

char32_t decode_utf8(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len;
    char32_t c;
    char32_t min;
    // C0 and C1 could only begin overlong forms, and lead bytes above F4 would pass U+10FFFF. They
    // end in the one-byte error branch together with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // A sequence cut short by the end of the text gives up only its first byte; the bytes after it
    // are decoded afresh.
    if (pos + len > s.size()) {
        ++pos;
        return kReplacement;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // The bit pattern alone is not enough: E0 80 80 gathers to 0, below its min of 0x800, and F4
    // 90 80 80 gathers to 0x110000, above the last code point.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += len;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    // Surrogates and values past the last code point have no UTF-8 form, so they are written as
    // U+FFFD and the appended bytes are valid whatever the input.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: the upper bits give 3, the lower six give 0x29.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

bool contains_white_space(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();)
        if (is_white_space(decode_utf8(s, pos))) return true;
    return false;
}

std::string_view trim_start_white_space(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        // Only next is moved by the decoder. pos follows once the character proves to be white
        // space, so at the break it still marks the start of the first character to keep.
        std::size_t next = pos;
        if (!is_white_space(decode_utf8(s, next))) break;
        pos = next;
    }
    return s.substr(pos);
}

std::string_view trim_end_white_space(std::string_view s) {
    // Walk forward, remembering where the last non-space character ended.
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t c = decode_utf8(s, pos);
        if (!is_white_space(c)) end = pos;
    }
    return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) { return trim_end_white_space(trim_start_white_space(s)); }

std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) decode_utf8(s, pos);
    return n;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t start = pos;
        const char32_t c = decode_utf8(s, pos);
        // A genuine U+FFFD is three bytes; a replacement for an error consumes one.
        if (c == kReplacement && pos - start == 1) return false;
    }
    return true;
}

std::string sanitize_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    // The reserve above is a first guess: each invalid byte grows to the three bytes of U+FFFD,
    // and the string may have to grow with it.
    for (std::size_t pos = 0; pos < s.size();) append_utf8(out, decode_utf8(s, pos));
    return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // A high surrogate counts only with a low one right behind it. D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = U+1F600, and the extra step of i skips the second half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        append_utf8(out, c);
    }
    return out;
}

std::string to_lower_full(std::string_view utf8) {
    if (utf8.empty()) return {};
    // UTF-8 -> UTF-16 with invalid bytes replaced, lower-case, and back.
    UErrorCode err = U_ZERO_ERROR;
    // The first call has no buffer and only measures, so ICU's overflow status is the expected
    // answer here. On other failures the text is returned unchanged.
    int32_t len16 = 0;
    u_strFromUTF8WithSub(nullptr, 0, &len16, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::string(utf8);
    std::vector<UChar> in(static_cast<std::size_t>(len16) + 1);
    err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(in.data(), len16 + 1, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                         &err);
    if (U_FAILURE(err)) return std::string(utf8);

    // Lower-casing can lengthen text. Three times the length is tried first; if that overflows,
    // ICU has reported the length needed and the call is repeated once.
    std::vector<UChar> lower(static_cast<std::size_t>(len16) * 3 + 4);
    err = U_ZERO_ERROR;
    int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), in.data(), len16, "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        lower.resize(static_cast<std::size_t>(lower_len) + 1);
        err = U_ZERO_ERROR;
        lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), in.data(), len16, "", &err);
    }
    if (U_FAILURE(err)) return std::string(utf8);
    return utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(lower.data()), static_cast<std::size_t>(lower_len)));
}

}  // namespace ov
