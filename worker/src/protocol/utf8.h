#pragma once
// UTF-8 checks and the lossy conversion used for text from outside (device names, segment texts).

#include <string>
#include <string_view>

namespace ov::protocol {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every maximal ill-formed subsequence replaced by U+FFFD (one replacement character
// per maximal subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view text);

// Unicode white space at both ends removed (the White_Space property: ASCII white space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Expects valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace ov::protocol
