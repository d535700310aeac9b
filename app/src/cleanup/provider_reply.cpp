/*
 * Turns a provider's reply into cleaned text or an error code. map_cleanup_status judges the HTTP
 * status, extract_reply_text finds the answer in the provider's JSON, and clean_reply strips what
 * a model tends to add around it. Extraction has no error of its own: an unexpected shape gives an
 * empty string, which clean_reply then refuses as "cleanup_bad_answer".
 */
#include "cleanup/provider_reply.h"

#include "cleanup/cleanup_job.h"
#include "common/unicode.h"

namespace ov::cleanup {
namespace {

// Reads a null or other non-string value as empty, where a direct get would throw.
std::string string_at(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

void remove_all(std::string& text, std::string_view what) {
    std::size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) text.erase(pos, what.size());
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// When the text is at least `min_bytes` long, wrapped in open...close, and the input does not
// itself start with `open`, the text becomes what lies between, trimmed.
void unwrap(std::string& text, std::size_t min_bytes, std::string_view open, std::string_view close,
            std::string_view trimmed_input) {
    // Callers pass `min_bytes` as both marks plus one byte. That keeps a lone quote, which both
    // starts and ends with the mark, from passing, and the length computed below from wrapping
    // around zero.
    if (text.size() < min_bytes || !starts_with(text, open) || !ends_with(text, close)) return;
    if (starts_with(trimmed_input, open)) return;
    // The new string is complete before it replaces the text that the view points into.
    text = std::string(
        trim_white_space(std::string_view(text).substr(open.size(), text.size() - open.size() - close.size())));
}

}  // namespace

// None means success, that is any 2xx status. Statuses without a code of their own, such as 500,
// end up in the generic text with their number.
std::optional<std::string> map_cleanup_status(std::string_view provider, long status) {
    if (status >= 200 && status <= 299) return std::nullopt;
    switch (status) {
        case 401:
        case 403: return "cleanup_key_rejected";
        case 402: return "cleanup_no_credit";
        case 404: return "cleanup_model_missing";
        case 429: return "cleanup_rate_limited";
        case 400:
            // For Google a 400 is read as a refused key; for other providers it stays
            // "cleanup_failed: HTTP 400".
            if (provider == kProviderGoogle) return "cleanup_key_rejected";
            break;
        default: break;
    }
    return "cleanup_failed: HTTP " + std::to_string(status);
}

std::string extract_reply_text(std::string_view provider, const json& reply) {
    if (!reply.is_object()) return {};
    if (provider == kProviderOpenAI || provider == kProviderOpenAICompatible) {
        auto c = reply.find("choices");
        // Just the first choice is used. The emptiness test must come before the [0] access.
        if (c == reply.end() || !c->is_array() || c->empty() || !(*c)[0].is_object()) return {};
        auto m = (*c)[0].find("message");
        if (m == (*c)[0].end() || !m->is_object()) return {};
        auto content = m->find("content");
        return content == m->end() ? std::string() : string_at(*content);
    }
    if (provider == kProviderAnthropic) {
        auto c = reply.find("content");
        if (c == reply.end() || !c->is_array()) return {};
        std::string out;
        // An answer may be split over several blocks, so the text blocks are joined in order with
        // nothing between them, and blocks of other types are skipped.
        for (const auto& block : *c) {
            if (!block.is_object()) continue;
            auto type = block.find("type");
            if (type == block.end() || !type->is_string() || type->get<std::string>() != "text") continue;
            auto t = block.find("text");
            if (t != block.end()) out += string_at(*t);
        }
        return out;
    }
    if (provider == kProviderGoogle) {
        auto c = reply.find("candidates");
        if (c == reply.end() || !c->is_array() || c->empty() || !(*c)[0].is_object()) return {};
        auto content = (*c)[0].find("content");
        if (content == (*c)[0].end() || !content->is_object()) return {};
        auto parts = content->find("parts");
        if (parts == content->end() || !parts->is_array()) return {};
        std::string out;
        for (const auto& part : *parts) {
            if (!part.is_object()) continue;
            // Parts marked as thoughts are left out, or the model's reasoning would end up in the
            // user's text. A missing or non-boolean mark counts as not a thought.
            auto thought = part.find("thought");
            if (thought != part.end() && thought->is_boolean() && thought->get<bool>()) continue;
            auto t = part.find("text");
            if (t != part.end()) out += string_at(*t);
        }
        return out;
    }
    // Reached by both Ollama providers and by any id not matched above.
    auto m = reply.find("message");
    if (m == reply.end() || !m->is_object()) return {};
    auto content = m->find("content");
    return content == m->end() ? std::string() : string_at(*content);
}

// The order of the steps matters: thinking blocks and tags go first, then the trim brings a
// preface or quote mark to the very start, where the later steps look for it. `input` is the
// speaker's text, used to recognise marks that belong to it and to bound the length.
CleanupResult clean_reply(std::string_view answer, std::string_view input) {
    std::string text(answer);

    // 1. Thinking blocks, as long as each closing tag follows its opening tag.
    for (;;) {
        std::size_t open = text.find("<think>");
        std::size_t close = text.find("</think>");
        // An unpaired or reversed tag ends the loop and stays in the text.
        if (open == std::string::npos || close == std::string::npos || close < open) break;
        // The 8 is the length of "</think>". In "<think>a</think>Hi" the tags are found at 0 and
        // 8, so 16 bytes go and "Hi" remains.
        text.erase(open, close + 8 - open);
    }
    // 2. Transcript tags echoed back.
    remove_all(text, "<transcript>");
    remove_all(text, "</transcript>");
    // 3.
    text = std::string(trim_white_space(text));

    // 4. A preface line such as "Here is the cleaned text:".
    if (std::size_t lf = text.find('\n'); lf != std::string::npos) {
        // The lowered copy serves only the test; the cut below uses the position in the original
        // text. "Here is the cleaned text:" is dropped, while a dictated heading such as "Shopping
        // list:" stays.
        std::string head = to_lower_full(trim_white_space(std::string_view(text).substr(0, lf)));
        if (!head.empty() && head.back() == ':' &&
            (starts_with(head, "here") || head.find("cleaned") != std::string::npos ||
             head.find("rewritten") != std::string::npos)) {
            text = std::string(trim_white_space(std::string_view(text).substr(lf + 1)));
        }
    }

    // 5. One wrapping mark of each kind, unless the speaker's own text starts with it.
    const std::string_view trimmed_input = trim_white_space(input);
    // Each kind is tried once, in this order, so plain quotes around curly ones both come off, but
    // quotes inside a code fence stay. The curly marks and the fences take 3 bytes each, hence the
    // minimum of 7.
    unwrap(text, 3, "\"", "\"", trimmed_input);
    unwrap(text, 7, "\u201C", "\u201D", trimmed_input);
    unwrap(text, 7, "```", "```", trimmed_input);

    // 6. and 7.
    if (text.empty()) return CleanupResult::failure(Error("cleanup_bad_answer"));
    // Both sides count characters. A 10-character input allows an answer of up to 230; the fixed
    // 200 gives short dictations room to grow.
    if (scalar_count(text) > 3 * scalar_count(input) + 200) return CleanupResult::failure(Error("cleanup_bad_answer"));
    return CleanupResult::success(std::move(text));
}

}  // namespace ov::cleanup
