/*
 * Checks and parses protocol text in two independent functions. The JSON reader refuses NUL bytes,
 * a leading byte order mark and deep nesting on the raw text, then parses with a callback that
 * watches for repeated keys. Failures, including the parser's exceptions, come back as an empty
 * result with a message in `error`. The UTF-8 check decodes by hand and reports only yes or no.
 */
#include "hotkey/strict_json.h"

#include <set>
#include <vector>

#include "common/json_nesting.h"

namespace ov::hotkey {

std::optional<nlohmann::json> parse_line_json(std::string_view text, std::string& error) {
    using json = nlohmann::json;
    // nlohmann takes a NUL byte for the end of the input (so "{...}\0junk" would read as good)
    // and skips a leading byte order mark; neither is white space or a token.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        error = "invalid character NUL at column " + std::to_string(nul + 1);
        return std::nullopt;
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        error = "expected value at column 1, found a byte order mark";
        return std::nullopt;
    }
    // Reading recurses once per level: a peer's line nested deeper than any message is refused
    // before it can overflow the stack.
    if (json_nesting_exceeds(text)) {
        error = "nested more than " + std::to_string(k_max_json_nesting) + " levels deep";
        return std::nullopt;
    }
    // One set of keys per object still open, innermost last. So {"a":{"a":1}} passes, because the
    // two keys land in different sets, while {"a":1,"a":2} fails on the second insert.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    bool has_duplicate = false;
    json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
                    !has_duplicate) {
                    has_duplicate = true;
                    duplicate = parsed.get<std::string>();
                }
                break;
            default: break;
        }
        // True keeps every parsed value. A duplicate is only noted here and reported after the
        // parse, so a syntax error later in the text is reported instead.
        return true;
    };
    try {
        json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true);
        if (has_duplicate) {
            error = "duplicate field `" + duplicate + "`";
            return std::nullopt;
        }
        return value;
    } catch (const json::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t cp;
        // Lead bytes C0 and C1 could only begin overlong forms, and those above F4 would exceed
        // U+10FFFF, so they fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs `extra` + 1 bytes: a lone C3 at the end leaves 1, which is not more
        // than `extra` 1, and is refused before `p[1]` is read.
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The lead byte alone can't rule these out: E0 80 80 decodes to 0, an overlong form, and
        // ED A0 80 to D800, a surrogate.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

}  // namespace ov::hotkey
