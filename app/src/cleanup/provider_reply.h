#pragma once
// Reading providers' answers: the status-to-error table, the answer text of each reply shape and
// the clean-up of wrappers models like to add around their answer.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/json_util.h"

namespace ov::cleanup {

// The answer of one cleanup: the cleaned text or an error ("cleanup_timeout", "cleanup_failed: HTTP 500").
using CleanupResult = Result<std::string>;

// The error code of a reply status; none for 200 to 299. 400 is mapped as on the last body.
std::optional<std::string> map_cleanup_status(std::string_view provider, long status);

// The answer text of a parsed reply (empty when the expected fields are missing).
std::string extract_reply_text(std::string_view provider, const json& reply);

// The answer without think blocks, transcript tags, a preface line or one wrapping mark; or
// "cleanup_bad_answer" when nothing is left or it is far longer than the input.
CleanupResult clean_reply(std::string_view answer, std::string_view input);

}  // namespace ov::cleanup
