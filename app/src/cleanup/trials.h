#pragma once
// One cleanup on demand, outside any dictation: a trial of instructions being edited, and the
// connection test of the cleanup settings with the fixed sample transcript.

#include <cstdint>
#include <string>
#include <string_view>

#include "cleanup/cleanup_job.h"
#include "common/result.h"
#include "common/json_util.h"

namespace ov::cleanup {

struct CleanupTrialResult {
    std::uint64_t ms = 0;  // the provider exchange only
    std::string style;
    std::string input;
    std::string output;
};

// {"ms","style","input","output"}.
ordered_json trial_result_to_json(const CleanupTrialResult& r);

inline constexpr std::size_t kTrialInstructionsMaxChars = 4000;
inline constexpr std::size_t kTrialTextMaxBytes = 5000;

// "bad_style" when the instructions or the text are blank or too long; then the codes of
// command_cleanup_job and run_cleanup.
Result<CleanupTrialResult> style_try(state::AppState& state, std::string_view instructions, std::string_view text);
Result<CleanupTrialResult> style_try(state::AppState& state, platform::credentials::KeyStore& keys,
                                     std::string_view instructions, std::string_view text);

Result<CleanupTrialResult> cleanup_test(state::AppState& state);
Result<CleanupTrialResult> cleanup_test(state::AppState& state, platform::credentials::KeyStore& keys);

}  // namespace ov::cleanup
