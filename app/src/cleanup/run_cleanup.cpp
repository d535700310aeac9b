/*
 * Carries one cleanup from job to cleaned text, either on the calling thread or on a detached one.
 * The synchronous path checks address and key, builds the bodies, sends them in turn and passes
 * the first 2xx reply through parsing, extraction and clean-up. The threaded path runs the same
 * function and leaves its result in a state shared by the thread and the handle. That shared
 * ownership lets the handle go away first: it sets the cancel flag and does not join.
 */
#include "cleanup/run_cleanup.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "cleanup/http_client.h"
#include "cleanup/provider_reply.h"
#include "cleanup/provider_request.h"
#include "common/unicode.h"

namespace ov::cleanup {

CleanupResult run_cleanup(const CleanupJob& job, std::string_view text, const std::atomic<bool>* cancel) {
    // 1. An unresolved provider travels as an empty address.
    if (job.base_url.empty()) {
        if (job.provider == kProviderOllamaLocal || job.provider == kProviderOpenAICompatible)
            return CleanupResult::failure(Error("cleanup_no_address"));
        return CleanupResult::failure(Error("cleanup_no_key"));
    }
    if (!job.api_key && provider_needs_key(job.provider)) return CleanupResult::failure(Error("cleanup_no_key"));
    // 2.
    const auto total = std::chrono::seconds(std::max(1u, job.timeout));
    HttpTimeouts timeouts{total, std::min<std::chrono::milliseconds>(total, std::chrono::seconds(5))};
    auto client = HttpClient::create(timeouts, cancel);
    if (!client) return CleanupResult::failure(client.error());
    // 3.
    const CleanupRequest request = build_cleanup_request(job, text);
    const ProviderEndpoint endpoint = job.endpoint();
    // 4.
    std::optional<HttpReply> ok_reply;
    for (std::size_t i = 0; i < request.bodies.size(); ++i) {
        // Built afresh on each pass because send takes the request by move.
        HttpRequest http = cleanup_headers(endpoint, "POST", request.path);
        http.body = dump_compact(request.bodies[i]);
        auto sent = client.value().send(std::move(http));
        if (!sent) return CleanupResult::failure(Error::parse(map_cleanup_transport_error(sent.error())));
        auto& reply = sent.value();
        if (reply.status >= 200 && reply.status <= 299) {
            ok_reply = std::move(reply);
            break;
        }
        const bool last = i + 1 == request.bodies.size();
        // A 400 on body 0 moves on to body 1; a 400 on body 1, or any other status outside 2xx on
        // either, ends the run with its mapped code.
        if (reply.status == 400 && !last) continue;
        return CleanupResult::failure(Error::parse(*map_cleanup_status(job.provider, reply.status)));
    }
    if (!ok_reply) return CleanupResult::failure(Error("cleanup_failed", "unexpected reply"));
    // 5.
    auto parsed = parse_json(sanitize_utf8(ok_reply->body));
    if (!parsed) return CleanupResult::failure(Error("cleanup_failed", "unexpected reply"));
    // 6. and 7.
    return clean_reply(extract_reply_text(job.provider, *parsed), text);
}

CleanupResult run_cleanup_blocking(const CleanupJob& job, std::string_view text) {
    try {
        return run_cleanup(job, text);
    } catch (const std::exception& e) {
        return CleanupResult::failure(Error("failed", e.what()));
    }
}

// The mutex guards result; cancel is atomic because the handle sets it without the lock while the
// run reads it.
struct CleanupRun::State {
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<CleanupResult> result;
};

CleanupRun start_cleanup(CleanupJob job, std::string text) {
    CleanupRun run;
    auto state = std::make_shared<CleanupRun::State>();
    run.state_ = state;
    try {
        std::thread([state, job = std::move(job), text = std::move(text)] {
            CleanupResult r = CleanupResult::failure(Error("cleanup_failed", "cancelled"));
            try {
                r = run_cleanup(job, text, &state->cancel);
            } catch (const std::exception& e) {
                r = CleanupResult::failure(Error("failed", e.what()));
            }
            std::lock_guard lock(state->mutex);
            state->result = std::move(r);
            state->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        // The thread could not be started, so nobody else touches the state and no lock is needed.
        // wait() then returns this failure at once.
        state->result = CleanupResult::failure(Error("failed", e.what()));
    }
    return run;
}

CleanupResult CleanupRun::wait() {
    if (!state_) return CleanupResult::failure(Error("failed", "no cleanup running"));
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->result.has_value(); });
    CleanupResult r = std::move(*state_->result);
    // The mutex lives in the state, and the reset may destroy it, so the lock must be released
    // first. After the reset valid() is false and a second wait() gets "no cleanup running".
    lock.unlock();
    state_.reset();
    return r;
}

CleanupRun& CleanupRun::operator=(CleanupRun&& other) noexcept {
    if (this != &other) {
        // The run being replaced is cancelled just as if it had been destroyed; the flag has no
        // effect on one that has already finished.
        if (state_) state_->cancel = true;
        state_ = std::move(other.state_);
    }
    return *this;
}

CleanupRun::~CleanupRun() {
    if (state_) state_->cancel = true;
}

// The move empties the caller's handle, and the destructor of the local one sets the cancel flag
// on return.
void drop_run_cleanup(CleanupRun&& run) { CleanupRun gone = std::move(run); }

}  // namespace ov::cleanup
