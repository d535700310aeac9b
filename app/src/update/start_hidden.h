#pragma once
// The one-shot "start hidden" request an update leaves for the version it installs. It is stored
// together with that version ({"version": "0.2.0", "hidden": true} under "start_hidden_once"), so
// a restart that fails and brings the old version back, or a later manual start, is not hidden.

#include <string_view>

#include <nlohmann/json.hpp>

namespace ov::state {
class Database;
}

namespace ov::update {

// The stored value for an update to `version`.
nlohmann::json start_hidden_request(std::string_view version, bool hidden);

// Start-up, under the database lock: true when the stored request is for `running_version` and
// asks for a hidden start. Any request found is cleared (false stored; a failed store is ignored).
bool take_start_hidden_once(state::Database& db, std::string_view running_version);

}  // namespace ov::update
