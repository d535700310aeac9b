#pragma once
// Support messages: checked, stored in the outbox as the finished body, and sent oldest first
// at once and from the "support" thread every 10 minutes until the service took or refused each.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ov::state {
struct AppState;
}

namespace ov::support {

inline constexpr std::size_t kMessageMaxChars = 5000;
inline constexpr std::size_t kReplyToMaxBytes = 254;
// A message that got this many temporary failures no longer holds up newer ones: it is tried
// after them (it is never dropped for it).
inline constexpr int kStuckAttempts = 20;

struct SupportRequest {
    std::string kind;  // "problem" or "feedback"
    std::string text;
    std::optional<std::string> reply_to;
    bool diagnostics = false;
};

// The argument checks in order: "bad_message", "empty_message", "message_too_long", "bad_email".
Result<void> check_support_request(const SupportRequest& request);

// Builds and stores the message, then sends the outbox once. True when the outbox is empty
// afterwards; "failed: ..." when the message could not be stored. Blocking.
Result<bool> support_send_blocking(state::AppState& state, const SupportRequest& request);

// One sending pass (one at a time in the process); true when rows remain.
bool send_outbox(state::AppState& state);
bool outbox_has_rows(state::AppState& state);

// The "support" thread: 20 s, then a pass whenever rows wait, every 600 s.
using Sleeper = std::function<bool(std::chrono::seconds)>;
void run_outbox_loop(const std::shared_ptr<state::AppState>& state, const Sleeper& sleep);

}  // namespace ov::support
