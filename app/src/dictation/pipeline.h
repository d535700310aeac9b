#pragma once
// The per-dictation pipeline: one unnamed thread per stopped recording that normalises the clip,
// has the worker transcribe it, applies the dictionary's replacement rules, optionally cleans the
// text up, inserts it, records the usage event and the history row, and reports back to the
// dictation thread with exactly one `Done`.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/cleanup_job.h"
#include "dictation/channel.h"
#include "dictation/insertion.h"
#include "dictation/replacement_rules.h"
#include "dictation/services.h"
#include "state/db.h"

namespace ov::dictation {

struct UtteranceJob {
    std::uint64_t id = 0;
    std::shared_ptr<state::AppState> app_state;
    Sender sender;
    std::vector<float> samples;  // mono, 16 kHz
    bool mic_lost = false;
    std::optional<TargetWindow> target;
    std::string language;        // "auto" or a language code
    std::string usage_language;  // "auto" or "set"
    std::string model_id;
    std::filesystem::path model_path;
    std::optional<std::string> prompt;
    std::optional<ReplacementRules> rules;
    std::optional<cleanup::CleanupJob> cleanup;
    // Set by the dictation thread when the program shuts down while the pipeline runs: a running
    // cleanup ends early and whatever comes back afterwards is dropped. Nothing the user does
    // sets it: a started dictation always runs to its end.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

// The error text a cancelled pipeline reports (the dictation thread has already ended).
inline constexpr std::string_view kCancelledText = "cancelled";

// Pipeline thread: runs the whole dictation and sends exactly one Done for its id.
void run_utterance(UtteranceJob job, const Services& services);

// The newest transcript's final text; none without a row, for NULL, or on any database error.
// Caller holds the database lock.
std::optional<std::string> last_transcript_text(state::Database& db);

// Words of a text: maximal runs of characters that are not Unicode white space.
std::size_t count_words(std::string_view text);

}  // namespace ov::dictation
