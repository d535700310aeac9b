#pragma once

#include <string_view>

namespace ov {

// Arrays and objects nested deeper than any message of ours needs. Reading, copying and writing
// a JSON value all recurse once per level, so text from a peer (a page, a worker, a host) that
// nests a few hundred thousand brackets would overflow the stack; such text is refused before
// it is parsed.
inline constexpr int k_max_json_nesting = 512;

// Whether `text` opens more than `limit` arrays or objects at once. Brackets inside strings
// (escapes included) do not count; the text need not be valid JSON.
inline bool json_nesting_exceeds(std::string_view text, int limit = k_max_json_nesting) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace ov
