#pragma once
// The text as it is inserted: cleaned of what no target should receive, line breaks made fit for
// the target, and the space between what the user typed and the dictated text. Plain functions;
// any thread.

#include <string>
#include <string_view>

namespace ov::insert {

// Invalid UTF-8 becomes U+FFFD; CR LF and lone CR become LF; every other control character
// (C0 but LF and TAB, DEL, C1) is removed, NUL included.
std::string clean_text(std::string_view text);

// Every LF (and CR) becomes one space, for terminals, where a line break would run the line.
std::string console_line_breaks_to_spaces(std::string_view text);

// Whether the text starts with (ends with) a Unicode white-space character; false when empty.
bool starts_with_whitespace(std::string_view text);
bool ends_with_whitespace(std::string_view text);

}  // namespace ov::insert
