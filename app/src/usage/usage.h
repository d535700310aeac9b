#pragma once
// Usage data, the part the core needs: queueing an event, the install id, and recording the
// user's consent answer. Sending is the background services' job.

#include <string>
#include <string_view>

#include "common/json_util.h"
#include "state/db.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::usage {

// Queues one event when the setting "usage_data" is JSON true; otherwise does nothing. Every
// database error is dropped. Caller holds the database lock. `props` is a JSON object.
void track_usage(state::Database& db, std::string_view name, json props);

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
