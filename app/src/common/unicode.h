#pragma once
// Unicode helpers over UTF-8 text. Invalid UTF-8 never throws: it reads as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace ov {

// Unicode White_Space property (tab, LF, VT, FF, CR, space, NEL, NBSP, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);
bool contains_white_space(std::string_view utf8);

// Remove White_Space characters from the ends.
std::string_view trim_white_space(std::string_view utf8);
std::string_view trim_end_white_space(std::string_view utf8);
std::string_view trim_start_white_space(std::string_view utf8);

// Full (context-sensitive, possibly length-changing) lower-casing, root locale, via ICU.
std::string to_lower_full(std::string_view utf8);

// Number of Unicode scalar values (an invalid sequence counts as one U+FFFD each).
std::size_t scalar_count(std::string_view utf8);

// Whether the text is valid UTF-8, and a copy with every invalid sequence replaced by U+FFFD.
bool is_valid_utf8(std::string_view text);
std::string sanitize_utf8(std::string_view text);

// Decoding and encoding of single scalar values. decode_utf8 reads one character at `pos`,
// advances `pos` past it and returns it (U+FFFD for an invalid sequence, consuming one byte).
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// UTF-16 to UTF-8 with unpaired surrogates replaced by U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace ov
