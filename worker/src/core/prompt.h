#pragma once
// Turning the vocabulary text of a request into decoder prompt tokens within a token budget.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::worker {

inline constexpr int k_prompt_budget = 224;

// The non-empty pieces of `text` split at every ", ", in order and untrimmed.
std::vector<std::string> collect_terms(std::string_view text);

// Unicode white space removed at both ends, then every trailing "." removed.
std::string_view prompt_core(std::string_view text);

// Tokenizes `text` into at most `max_tokens` tokens; std::nullopt when the text is rejected or
// needs more tokens.
using Tokenizer = std::function<std::optional<std::vector<int>>(const std::string& text, int max_tokens)>;

// The tokens of the longest leading run of terms, joined by ", " and ended by ".", that fits
// `budget` tokens; empty when there are no terms or not even the first one fits.
std::vector<int> fit_prompt(std::string_view prompt, const Tokenizer& tokenize, int budget = k_prompt_budget);

}  // namespace ov::worker
