#pragma once
// One cleanup: the provider's request, sent once and, after HTTP 400 only, once more with the
// plainer body; every failure ends as an error code, never as an exception or an abort.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "cleanup/cleanup_job.h"
#include "cleanup/provider_reply.h"
#include "common/result.h"

namespace ov::cleanup {

// Runs the cleanup on the calling thread. Each HTTP request may take up to the job's timeout
// (connecting at most 5 s of it). `cancel`, when given and set, ends it early with
// "cleanup_failed: cancelled".
CleanupResult run_cleanup(const CleanupJob& job, std::string_view text, const std::atomic<bool>* cancel = nullptr);

// The dictation pipeline's call: the same, to completion, on the calling thread.
CleanupResult run_cleanup_blocking(const CleanupJob& job, std::string_view text);

// A cleanup started on a thread of its own, for callers that may give up on it.
class CleanupRun {
public:
    CleanupRun() = default;
    CleanupRun(CleanupRun&&) noexcept = default;
    CleanupRun& operator=(CleanupRun&&) noexcept;
    CleanupRun(const CleanupRun&) = delete;
    CleanupRun& operator=(const CleanupRun&) = delete;
    // Dropping an unfinished run cancels it; its thread ends on its own shortly after.
    ~CleanupRun();

    bool valid() const { return state_ != nullptr; }
    // Waits for the result (at most once).
    CleanupResult wait();

private:
    friend CleanupRun start_cleanup(CleanupJob job, std::string text);
    struct State;
    std::shared_ptr<State> state_;
};

CleanupRun start_cleanup(CleanupJob job, std::string text);

// Releases a run, finished or not (an unfinished one is cancelled).
void drop_run_cleanup(CleanupRun&& run);

}  // namespace ov::cleanup
