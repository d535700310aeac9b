#include "core/prompt.h"

#include "protocol/utf8.h"

namespace ov::worker {

std::vector<std::string> collect_terms(std::string_view text) {
    std::vector<std::string> terms;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(", ", from);
        const std::string_view piece = text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (!piece.empty()) terms.emplace_back(piece);
        if (at == std::string_view::npos) break;
        from = at + 2;
    }
    return terms;
}

std::string_view prompt_core(std::string_view text) {
    std::string_view t = protocol::trim_unicode_space(text);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    return t;
}

std::vector<int> fit_prompt(std::string_view prompt, const Tokenizer& tokenize, int budget) {
    const std::vector<std::string> terms = collect_terms(prompt_core(prompt));
    for (std::size_t k = terms.size(); k >= 1; --k) {
        std::string joined;
        for (std::size_t i = 0; i < k; ++i) {
            if (i) joined += ", ";
            joined += terms[i];
        }
        joined += '.';
        if (auto tokens = tokenize(joined, budget); tokens && static_cast<int>(tokens->size()) <= budget) {
            return *tokens;
        }
    }
    return {};
}

}  // namespace ov::worker
