#pragma once
// Loading the local Ollama model while the user is still speaking: a generate request without a
// prompt and with a 30-minute keep-alive, fire-and-forget.

#include <chrono>
#include <optional>
#include <string>

#include "cleanup/cleanup_job.h"

#include "cleanup/http_client.h"

namespace ov::cleanup {

inline constexpr HttpTimeouts kWarmupTimeouts{std::chrono::seconds(60), std::chrono::seconds(5)};

// Where a recording's warm-up goes: base_url + "/api/generate" for a job of the local Ollama
// server with an address; none for every other job (the hosted Ollama service included).
std::optional<std::string> warmup_address(const CleanupJob& job);

// Starts warm_up_ollama on a detached thread and returns at once; nobody waits for it or sees
// its outcome.
void start_cleanup_warmup(std::string model, std::string address);

// The warm-up itself: POST {"model", "keep_alive": "30m"} to the address; whatever comes back
// (a reply, a failure, a time-out) is dropped.
void warm_up_ollama(const std::string& model, const std::string& address, HttpTimeouts timeouts = kWarmupTimeouts);

}  // namespace ov::cleanup
