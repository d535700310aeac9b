/*
 * Parses and writes JSON without letting errors out as exceptions. The parser behind parse_json
 * accepts repeated keys, so finding them takes a second pass over the text with a SAX handler that
 * builds no value. The strict parser and has_duplicate_keys combine the two passes, and both treat
 * a syntax error as invalid JSON even when a repeated key comes before it.
 */
#include "common/json_util.h"

#include <set>
#include <vector>

namespace ov {

namespace {
// SAX pass that fails at the first key repeated within one object.
class DuplicateKeyCheck : public nlohmann::json_sax<json> {
public:
    std::string error;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        // One key set per open object, innermost last, so {"a":{"a":1}} passes while {"a":1,"a":2}
        // fails at the second key.
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        if (!keys_.back().insert(k).second) {
            error = "duplicate key \"" + k + "\"";
            // Returning false stops the SAX parse at once, so the error names the first repeated
            // key.
            return false;
        }
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

private:
    std::vector<std::set<std::string>> keys_;
};
}  // namespace

std::optional<json> parse_json(std::string_view text) {
    json v = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    // A discarded value is how the parser reports failure with exceptions off. The text "null" is
    // a valid value and is returned as JSON null, not as none.
    if (v.is_discarded()) return std::nullopt;
    return v;
}

std::optional<ordered_json> parse_ordered_json(std::string_view text) {
    ordered_json v = ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

bool has_duplicate_keys(std::string_view text) {
    DuplicateKeyCheck check;
    const bool ok = json::sax_parse(text.begin(), text.end(), &check);
    // A repeated key before a syntax error still makes invalid JSON, not a duplicate.
    return !ok && check.error.rfind("duplicate key", 0) == 0 && parse_json(text).has_value();
}

std::optional<json> parse_json_strict(std::string_view text, std::string* error) {
    DuplicateKeyCheck check;
    // The syntax is checked first, so {"a":1,"a":2 without its closing brace is reported as
    // "invalid JSON" and not as a duplicate key.
    auto v = parse_json(text);
    if (!v) {
        if (error) *error = "invalid JSON";
        return std::nullopt;
    }
    if (!json::sax_parse(text.begin(), text.end(), &check)) {
        if (error) *error = check.error;
        return std::nullopt;
    }
    return v;
}

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string dump_compact(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace ov
