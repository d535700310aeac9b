// This file holds the consent and event upload of usage data and the "usage" thread.
#include "usage/usage_sync.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "app_config.h"
#include "applog/contained.h"
#include "applog/log.h"
#include "common/thread_name.h"
#include "models/catalogue.h"
#include "platform/sysinfo/system_info.h"
#include "speech/speech_status.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "support/data_service.h"
#include "usage/usage.h"

namespace ov::usage {

namespace {

std::mutex g_pass;                       // one pass at a time; tried, never waited for
std::atomic<bool> g_run_again{false};    // a pass was asked for while one was running
std::atomic<std::uint64_t> g_answer{0};  // counts answers, so a pass knows which one it sent
std::atomic<bool> g_background{false};

std::string version() { return std::string(config::identity().version); }

bool setting_true(state::Database& db, const char* key) { return state::get_setting(db, key) == json(true); }

std::vector<QueuedEvent> unsent_batch(state::AppState& state) {
    std::vector<QueuedEvent> rows;
    auto db = state.db.lock();
    try {
        auto st = db->prepare("SELECT id, name, at, props FROM usage_queue WHERE sent_at IS NULL ORDER BY id LIMIT ?1");
        st.bind(1, static_cast<std::int64_t>(kEventBatch));
        while (st.step()) {
            QueuedEvent e;
            e.id = st.column_int64(0);
            e.name = st.column_text(1);
            e.at = st.column_text(2);
            e.props = st.column_text(3);
            rows.push_back(std::move(e));
        }
    } catch (const std::exception&) {
        rows.clear();  // a failing query counts as no rows
    }
    return rows;
}

// Marks the batch sent and keeps the newest sent rows; false when the mark failed.
bool mark_sent(state::AppState& state, std::int64_t last_id) {
    auto db = state.db.lock();
    try {
        auto st = db->prepare("UPDATE usage_queue SET sent_at = ?1 WHERE sent_at IS NULL AND id <= ?2");
        st.bind(1, state::iso_timestamp_now());
        st.bind(2, last_id);
        st.run();
    } catch (const std::exception&) {
        return false;
    }
    try {
        auto st = db->prepare(
            "DELETE FROM usage_queue WHERE sent_at IS NOT NULL AND id NOT IN "
            "(SELECT id FROM usage_queue WHERE sent_at IS NOT NULL ORDER BY id DESC LIMIT ?1)");
        st.bind(1, static_cast<std::int64_t>(kSentRowsKept));
        st.run();
    } catch (const std::exception&) {
    }
    return true;
}

void one_pass(state::AppState& state) {
    if (const std::int64_t dropped = take_dropped_events(); dropped > 0) {
        applog::log_line("usage: dropped the " + std::to_string(dropped) + " oldest unsent events (at most " +
                         std::to_string(kUnsentEventsKept) + " are kept)");
    }
    std::string install_id;
    bool usage_data = false, asked = false, synced = false;
    const std::uint64_t answer = g_answer.load();
    {
        auto db = state.db.lock();
        install_id = ensure_install_id(*db);
        usage_data = setting_true(*db, "usage_data");
        asked = setting_true(*db, "usage_asked");
        synced = setting_true(*db, "consent_synced");
    }
    if (asked && !synced) {
        if (support::post_json("/v1/consent", consent_body(install_id, usage_data)) == support::PostOutcome::accepted) {
            // Only the answer that was sent is marked; a newer one stays unsynced for the next pass.
            auto db = state.db.lock();
            if (g_answer.load() == answer && setting_true(*db, "usage_data") == usage_data) {
                try {
                    state::put_setting(*db, "consent_synced", true);
                } catch (const std::exception&) {
                }
            }
        }
    }
    if (!usage_data) return;
    for (;;) {
        const auto batch = unsent_batch(state);
        if (batch.empty()) return;
        const auto outcome = support::post_json("/v1/events", events_body(install_id, batch));
        if (outcome == support::PostOutcome::temporary) return;
        // A mark that fails would send the same rows again at once: the pass ends instead.
        if (!mark_sent(state, batch.back().id)) return;
        if (static_cast<int>(batch.size()) < kEventBatch) return;
    }
}

}  // namespace

std::string consent_body(const std::string& install_id, bool usage_data) {
    json body = {{"appVersion", version()}, {"installId", install_id}, {"usageData", usage_data}};
    return body.dump();  // nlohmann's json keeps members in name order
}

std::string events_body(const std::string& install_id, const std::vector<QueuedEvent>& events) {
    json list = json::array();
    for (const auto& e : events) {
        json props = json::parse(e.props, nullptr, false);
        if (!props.is_object()) props = json::object();
        list.push_back({{"at", e.at}, {"name", e.name}, {"props", std::move(props)}});
    }
    json body = {{"appVersion", version()}, {"events", std::move(list)}, {"installId", install_id}};
    // A damaged row's text may not be UTF-8: it is sent with replacement characters rather than
    // ending the sending thread with an exception on every pass.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

void track_app_started(state::AppState& state) {
    const auto speech = speech::speech_info(state);
    const auto model = models::current_model(state);
    const auto& system = platform::sysinfo::system_info();
    json gpu = nullptr;
    if (speech.gpu_name) {
        gpu = *speech.gpu_name;
    } else if (!system.gpus.empty()) {
        const auto& first = system.gpus.front();
        gpu = first.substr(0, first.find(" (driver"));
    }
    json props = {{"os", system.os},
                  {"gpu", gpu},
                  {"ramGb", system.mem},
                  {"cpuThreads", std::max(1u, std::thread::hardware_concurrency())},
                  {"compute", speech.using_gpu ? "gpu" : "cpu"},
                  {"model", model ? json(model->id) : json(nullptr)}};
    auto db = state.db.lock();
    track_usage(*db, "app_started", std::move(props));
}

void sync_usage(state::AppState& state) {
    std::unique_lock pass(g_pass, std::try_to_lock);
    if (!pass.owns_lock()) {
        g_run_again = true;  // the running pass goes round once more
        return;
    }
    do {
        g_run_again = false;
        one_pass(state);
    } while (g_run_again.exchange(false));
}

void answer_consent(const std::shared_ptr<state::AppState>& state, bool on) {
    ++g_answer;
    set_usage_consent(*state, on);
    if (!g_background.load()) return;
    // A send that fails is tried again by the "usage" thread's next pass: the answer is stored.
    spawn_thread([state, on] {
        applog::run_contained("usage", "sending the consent answer", [&] {
            if (on) track_app_started(*state);
            sync_usage(*state);
        });
    }).detach();
}

void enable_background_sending() { g_background = true; }

void run_usage_loop(const std::shared_ptr<state::AppState>& state, const Sleeper& sleep) {
    if (!sleep(std::chrono::seconds(15))) return;
    bool on = false;
    {
        auto db = state->db.lock();
        on = setting_true(*db, "usage_data");
    }
    if (on) track_app_started(*state);
    do {
        sync_usage(*state);
    } while (sleep(std::chrono::seconds(120)));
}

}  // namespace ov::usage
