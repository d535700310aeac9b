// Cleaning and shaping a text before it is inserted.

#include "insert/text_prep.h"

#include "common/unicode.h"

namespace ov::insert {

std::string clean_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Decoding moves pos past the character, so the CR branch below finds the following byte
        // at pos.
        const char32_t c = decode_utf8(text, pos);
        if (c == U'\r') {
            // Swallows the LF of a pair, so "a\r\nb" gives one line break and "a\r\rb" two.
            if (pos < text.size() && text[pos] == '\n') ++pos;
            out.push_back('\n');
            continue;
        }
        if (c == U'\n' || c == U'\t') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Tested on the decoded character, since bytes 0x80 to 0x9F also occur inside ordinary
        // multi-byte characters.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) continue;
        append_utf8(out, c);
    }
    return out;
}

std::string console_line_breaks_to_spaces(std::string_view text) {
    std::string out(text);
    // Replaces byte for byte, so a CR LF pair would leave two spaces unless clean_text ran first.
    for (char& ch : out) {
        if (ch == '\n' || ch == '\r') ch = ' ';
    }
    return out;
}

bool starts_with_whitespace(std::string_view text) {
    if (text.empty()) return false;
    std::size_t pos = 0;
    return is_white_space(decode_utf8(text, pos));
}

bool ends_with_whitespace(std::string_view text) {
    if (text.empty()) return false;
    return trim_end_white_space(text).size() != text.size();
}

}  // namespace ov::insert
