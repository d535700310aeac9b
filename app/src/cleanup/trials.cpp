/*
 * Runs a single cleanup for the user to look at and reports its output together with the time it
 * took. Both entry points obtain a job from the current settings and hand it to one shared helper,
 * which runs it on the calling thread. The overloads without a key store use the system's, and the
 * others let the caller supply one.
 */
#include "cleanup/trials.h"

#include <chrono>

#include "cleanup/prompt.h"
#include "cleanup/run_cleanup.h"
#include "common/unicode.h"
#include "platform/credentials/key_store.h"

namespace ov::cleanup {
namespace {

using R = Result<CleanupTrialResult>;

// Here text is what gets sent and input is what gets reported back. The clock surrounds
// run_cleanup alone, so building the job is not counted, and a failed run returns its error
// without a time.
R run_trial(const CleanupJob& job, std::string_view text, std::string input) {
    const auto start = std::chrono::steady_clock::now();
    CleanupResult cleaned = run_cleanup(job, text);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!cleaned) return R::failure(cleaned.error());
    CleanupTrialResult out;
    out.ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    out.style = job.style_id;
    out.input = std::move(input);
    out.output = std::move(cleaned).value();
    return R::success(std::move(out));
}

}  // namespace

ordered_json trial_result_to_json(const CleanupTrialResult& r) {
    ordered_json j;
    j["ms"] = r.ms;
    j["style"] = r.style;
    j["input"] = r.input;
    j["output"] = r.output;
    return j;
}

Result<CleanupTrialResult> style_try(state::AppState& state, platform::credentials::KeyStore& keys,
                                     std::string_view instructions, std::string_view text) {
    // Lengths are taken before trimming, so surrounding blanks count. The instructions are limited
    // in characters and the text in bytes: an "é" uses one of the 4000 but two of the 5000.
    if (trim_white_space(instructions).empty() || scalar_count(instructions) > kTrialInstructionsMaxChars)
        return R::failure(Error("bad_style"));
    if (trim_white_space(text).empty() || text.size() > kTrialTextMaxBytes) return R::failure(Error("bad_style"));
    auto job = command_cleanup_job(state, keys, std::string(instructions));
    if (!job) return R::failure(job.error());
    return run_trial(job.value(), trim_white_space(text), std::string(text));
}

Result<CleanupTrialResult> style_try(state::AppState& state, std::string_view instructions, std::string_view text) {
    return style_try(state, platform::credentials::system_key_store(), instructions, text);
}

Result<CleanupTrialResult> cleanup_test(state::AppState& state, platform::credentials::KeyStore& keys) {
    // No trial instructions are passed, unlike in style_try.
    auto job = command_cleanup_job(state, keys, std::nullopt);
    if (!job) return R::failure(job.error());
    return run_trial(job.value(), kSampleTranscript, std::string(kSampleTranscript));
}

Result<CleanupTrialResult> cleanup_test(state::AppState& state) {
    return cleanup_test(state, platform::credentials::system_key_store());
}

}  // namespace ov::cleanup
