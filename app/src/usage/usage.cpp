#include "usage/usage.h"

#include <atomic>
#include <utility>

#include "common/uuid.h"
#include "state/app_state.h"
#include "state/settings.h"

namespace ov::usage {

namespace {
std::atomic<std::int64_t> g_dropped{0};
}  // namespace

void track_usage(state::Database& db, std::string_view name, json props) {
    if (state::get_setting(db, "usage_data") != json(true)) return;
    try {
        state::Statement st = db.prepare("INSERT INTO usage_queue (name, at, props) VALUES (?1, ?2, ?3)");
        st.bind(1, name);
        st.bind(2, state::iso_timestamp_now());
        st.bind(3, dump_compact(props.is_object() ? props : json::object()));
        st.run();
    } catch (const state::DbError&) {
        // Usage data is best effort: dropped silently.
        return;
    }
    try {
        // Everything older than the newest kUnsentEventsKept unsent events.
        state::Statement st = db.prepare(
            "DELETE FROM usage_queue WHERE sent_at IS NULL AND id <= (SELECT id FROM usage_queue WHERE sent_at IS "
            "NULL ORDER BY id DESC LIMIT 1 OFFSET ?1)");
        st.bind(1, kUnsentEventsKept);
        if (const std::int64_t n = st.run(); n > 0) g_dropped += n;
    } catch (const state::DbError&) {
        // The next event tries again.
    }
}

std::int64_t take_dropped_events() { return g_dropped.exchange(0); }

std::string ensure_install_id(state::Database& db) {
    const json stored = state::get_setting(db, "install_id");
    if (stored.is_string() && !stored.get_ref<const std::string&>().empty()) return stored.get<std::string>();
    std::string id = uuid_v4();
    try {
        state::put_setting(db, "install_id", id);
    } catch (const state::DbError&) {
        // Returned all the same; the next call tries to store a new one.
    }
    return id;
}

std::string ensure_install_id(state::AppState& state) {
    auto db = state.db.lock();
    return ensure_install_id(*db);
}

void set_usage_consent(state::AppState& state, bool on) {
    auto db = state.db.lock();
    for (const auto& [key, value] : {std::pair{"usage_asked", true}, std::pair{"consent_synced", false}}) {
        try {
            state::put_setting(*db, key, value);
        } catch (const state::DbError&) {
            // Dropped: the consent sync finds the answer again from "usage_data".
        }
    }
    if (!on) {
        try {
            db->exec("DELETE FROM usage_queue WHERE sent_at IS NULL");
        } catch (const state::DbError&) {
        }
    }
}

}  // namespace ov::usage
