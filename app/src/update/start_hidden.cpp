// The version-bound one-shot hidden start.
#include "update/start_hidden.h"

#include "state/db.h"
#include "state/settings.h"

namespace ov::update {

// Builds the one-shot hidden-start request and, at the next start, consumes it: the stored value
// is read, cleared and only then judged.
nlohmann::json start_hidden_request(std::string_view version, bool hidden) {
    return nlohmann::json{{"hidden", hidden}, {"version", std::string(version)}};
}

bool take_start_hidden_once(state::Database& db, std::string_view running_version) {
    nlohmann::json stored;
    try {
        stored = state::get_setting(db, "start_hidden_once");
    } catch (const std::exception&) {
        return false;
    }
    if (stored.is_null() || stored == nlohmann::json(false)) return false;
    try {
        state::put_setting(db, "start_hidden_once", false);
    } catch (const std::exception&) {
    }
    // Strict on types: "hidden" must be the boolean true, not 1 or "true". Missing fields become
    // null and match nothing.
    return stored.is_object() && stored.value("hidden", nlohmann::json()) == nlohmann::json(true) &&
           stored.value("version", nlohmann::json()) == nlohmann::json(std::string(running_version));
}

}  // namespace ov::update
