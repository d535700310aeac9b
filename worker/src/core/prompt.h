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
// `budget` tokens; empty when there are no terms or not even the first one fits. Runs of more
// than `budget` terms are not tokenized: each term begins a token of its own.
std::vector<int> fit_prompt(std::string_view prompt, const Tokenizer& tokenize, int budget = k_prompt_budget);

// whisper.cpp's tokenizer splits a text into words with std::regex (letters, digits, other
// characters, each with an optional leading space, and runs of white space) and then matches
// each word greedily against the vocabulary. These two measures let the worker refuse texts
// that tokenizer cannot handle, or that cannot fit, before handing them to it:

// The fewest words the split can make of `text`: a new word begins wherever a space follows
// something else, at the last space of a run that goes on with something else, and wherever
// letters, digits and other characters meet (an apostrophe before a letter excepted, as in
// "'s"). With a vocabulary that holds every single byte, each word takes a token at least.
std::size_t min_whisper_words(std::string_view text);

// The longest stretch of bytes of one kind (white space, letters, digits or other). The regex
// matcher recurses once per byte of a word and the greedy match is cubic in its length: some ten
// thousand letters in a row take seconds, some thirty thousand overflow the stack.
std::size_t longest_word_run(std::string_view text);

}  // namespace ov::worker
