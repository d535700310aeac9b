#pragma once
// Usage data, the part the core needs: queueing an event, the install id, and recording the
// user's consent answer. Sending is the background services' job.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_util.h"
#include "state/db.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::usage {

// The most unsent events kept: while the service cannot be reached the queue would otherwise grow
// for ever. A new event past it drops the oldest unsent one.
inline constexpr std::int64_t kUnsentEventsKept = 2000;

// Queues one event when the setting "usage_data" is JSON true; otherwise does nothing. Keeps at
// most kUnsentEventsKept unsent events, dropping the oldest. Every database error is dropped.
// Caller holds the database lock. `props` is a JSON object.
void track_usage(state::Database& db, std::string_view name, json props);

// The number of unsent events dropped for the bound since the last call (process-wide); the
// sending pass reports it.
std::int64_t take_dropped_events();

// The setting "install_id"; when missing (or not a string), a new random UUID (v4) is stored and
// returned. Caller holds the database lock.
std::string ensure_install_id(state::Database& db);
// The same, taking the database lock itself.
std::string ensure_install_id(state::AppState& state);

// Records that the question was answered: "usage_asked" = true, "consent_synced" = false, and
// when `on` is false the unsent queue is emptied (errors dropped). Takes the database lock itself.
// Sending the choice to the data service is the background services' part and is not done here.
void set_usage_consent(state::AppState& state, bool on);

}  // namespace ov::usage
