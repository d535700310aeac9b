#pragma once
// Sending usage data: the user's consent answer (once per change) and the queued events in
// batches of 100, from the "usage" thread every 120 seconds and from a short-lived thread right
// after each answer. One pass runs at a time in the whole process.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json_util.h"

namespace ov::state {
struct AppState;
}

namespace ov::usage {

inline constexpr int kEventBatch = 100;
inline constexpr int kSentRowsKept = 200;

// One queued row as a batch reads it.
struct QueuedEvent {
    std::int64_t id = 0;
    std::string name;
    std::string at;
    std::string props;  // stored text; sent as {} when it is no JSON object
};

// The bodies, compact with members in name order.
std::string consent_body(const std::string& install_id, bool usage_data);
std::string events_body(const std::string& install_id, const std::vector<QueuedEvent>& events);

// Queues "app_started" with the machine's description (may wait for the system information).
void track_app_started(state::AppState& state);

// One pass: the consent when it has not been accepted yet, then the events while usage data is
// on. A pass that finds another one running asks it to run once more and returns at once.
// Blocking (network); never call it holding the database lock.
void sync_usage(state::AppState& state);

// Records an answer (as set_usage_consent) and, once background sending is on, starts a thread
// that sends it: for yes after queueing "app_started". Any thread.
void answer_consent(const std::shared_ptr<state::AppState>& state, bool on);

// Turns on the threads of answer_consent; the program does at start, tests leave it off.
void enable_background_sending();

// Waits the given time; false ends the loop (tests), the program's sleeper never does.
using Sleeper = std::function<bool(std::chrono::seconds)>;

// The "usage" thread: 15 s, "app_started" when usage data is on, then a pass every 120 s
// counted from the end of the previous one.
void run_usage_loop(const std::shared_ptr<state::AppState>& state, const Sleeper& sleep);

}  // namespace ov::usage
