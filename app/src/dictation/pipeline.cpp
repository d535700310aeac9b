// The per-dictation pipeline thread.

#include "dictation/pipeline.h"

#include <chrono>

#include "applog/log.h"
#include "common/events.h"
#include "common/json_util.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "dictation/normalize.h"
#include "dictation/pill_state.h"
#include "models/catalogue.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "usage/usage.h"

namespace ov::dictation {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

constexpr const char* kInsertSql =
    "INSERT INTO transcripts (id, created_at, raw_text, final_text, app_exe, app_name, language, model, compute, "
    "duration_ms, timings, insert_result, style_id)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

std::string usage_style(const std::optional<cleanup::CleanupJob>& job) {
    const std::string& id = job->style_id;
    for (const char* b : {"verbatim", "clean", "email", "chat", "bullets"})
        if (id == b) return id;
    return "custom";
}

void track(state::AppState& app, json props) {
    auto db = app.db.lock();
    usage::track_usage(*db, "dictation_done", std::move(props));
}

json base_props(const UtteranceJob& job, const char* result) {
    json p = json::object();
    p["result"] = result;
    p["model"] = job.model_id;
    p["audioS"] = static_cast<std::uint64_t>(job.samples.size() / 16000);
    p["language"] = job.usage_language;
    return p;
}

bool is_cancelled(const UtteranceJob& job) { return job.cancelled && job.cancelled->load(); }

void send_done(const UtteranceJob& job, UtteranceResult result, bool uncleaned) {
    if (job.sender) job.sender->send(msg::Done{job.id, std::move(result), job.mic_lost, uncleaned});
}

}  // namespace

std::size_t count_words(std::string_view text) {
    std::size_t words = 0, pos = 0;
    bool in_word = false;
    while (pos < text.size()) {
        const bool space = is_white_space(decode_utf8(text, pos));
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

std::optional<std::string> last_transcript_text(state::Database& db) {
    try {
        auto st = db.prepare("SELECT final_text FROM transcripts ORDER BY created_at DESC, id DESC LIMIT 1");
        if (!st.step()) return std::nullopt;
        return st.column_optional_text(0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void run_utterance(UtteranceJob job, const Services& services) {
    state::AppState& app = *job.app_state;
    normalize_peak(job.samples);

    std::optional<std::filesystem::path> vad;
    if (models::model_installed(app.models_dir, models::catalogue().vad))
        vad = app.models_dir / models::catalogue().vad.file;

    auto transcribed = services.transcribe(app, job.samples, job.model_path, vad, job.language, job.prompt);
    if (is_cancelled(job)) {
        // The user gave up on this dictation while it was being transcribed.
        send_done(job, UtteranceFailure{std::string(kCancelledText)}, false);
        return;
    }
    if (auto* err = std::get_if<std::string>(&transcribed)) {
        track(app, base_props(job, "transcribe_failed"));
        send_done(job, UtteranceFailure{*err}, false);
        return;
    }
    const auto& tr = std::get<speech::TranscribeResult>(transcribed);

    const std::string raw(trim_white_space(tr.text));
    if (raw.empty()) {
        track(app, base_props(job, "nothing"));
        send_done(job, UtteranceSuccess{std::string(), InsertOutcome::not_inserted("nothing")}, false);
        return;
    }
    const std::string replaced = job.rules ? apply_replacement_rules(raw, *job.rules) : raw;

    std::string final_text = replaced;
    bool uncleaned = false;
    std::string cleanup_result = "none";
    std::uint64_t cleanup_ms = 0;
    std::optional<std::string> history_style;
    if (job.cleanup) {
        if (job.sender) job.sender->send(msg::Cleaning{job.id});
        const auto start = Clock::now();
        cleanup::CleanupResult r = services.cleanup(*job.cleanup, replaced, job.cancelled.get());
        cleanup_ms = ms_since(start);
        if (r.ok()) {
            final_text = r.value();
            cleanup_result = "ok";
            history_style = job.cleanup->style_id;
        } else {
            applog::log_line("cleanup: " + r.error().text() + " (" + job.cleanup->provider + " " + job.cleanup->model +
                             "), inserting the raw text");
            cleanup_result = "failed";
            uncleaned = true;
        }
    }
    if (is_cancelled(job)) {
        send_done(job, UtteranceFailure{std::string(kCancelledText)}, false);
        return;
    }

    const auto insert_start = Clock::now();
    InsertResult inserted;
    if (services.insertion) inserted = services.insertion->insert_text(final_text, job.target);
    else inserted.outcome = InsertOutcome::not_inserted("no_window");
    InsertOutcome outcome = inserted.outcome;
    if (outcome.setup_window) {
        nlohmann::ordered_json d;
        d["text"] = final_text;
        d["ms"] = tr.ms + cleanup_ms;
        emit_event_to("setup", "dictated", dump_compact(d));
        outcome = InsertOutcome::done(std::string(kProductName));
    }
    const std::uint64_t insert_ms = ms_since(insert_start);

    json props = base_props(job, "inserted");
    if (!outcome.inserted) props["result"] = outcome.reason;
    props["compute"] = tr.on_gpu ? "gpu" : "cpu";
    props["transcribeMs"] = tr.ms;
    props["words"] = count_words(final_text);
    props["cleanup"] = job.cleanup ? job.cleanup->provider : std::string("off");
    props["cleanupResult"] = cleanup_result;
    props["cleanupMs"] = cleanup_ms;
    props["style"] = job.cleanup ? json(usage_style(job.cleanup)) : json(nullptr);
    track(app, std::move(props));

    const state::Settings settings = state::load_settings(app);
    if (settings.history_save && !settings.incognito) {
        json timings = json::object();
        timings["transcribe_ms"] = tr.ms;
        timings["cleanup_ms"] = cleanup_ms;
        timings["insert_ms"] = insert_ms;
        auto db = app.db.lock();
        try {
            auto st = db->prepare(kInsertSql);
            st.bind(1, uuid_v7());
            st.bind(2, state::iso_timestamp_now());
            st.bind(3, replaced);
            st.bind(4, final_text);
            if (job.target) {
                st.bind(5, job.target->exe);
                st.bind(6, job.target->app_name);
            } else {
                st.bind(5, nullptr);
                st.bind(6, nullptr);
            }
            st.bind(7, tr.language);
            st.bind(8, job.model_id);
            st.bind(9, tr.on_gpu ? "gpu" : "cpu");
            st.bind(10, static_cast<std::int64_t>(job.samples.size() / 16));
            st.bind(11, timings.dump());
            st.bind(12, outcome.inserted ? std::string("inserted") : outcome.reason);
            st.bind(13, history_style);
            st.run();
        } catch (const std::exception& e) {
            applog::log_line(std::string("history: can't save: ") + e.what());
        }
    }

    send_done(job, UtteranceSuccess{final_text, outcome}, uncleaned);
    if (inserted.deferred_restore) inserted.deferred_restore();
}

}  // namespace ov::dictation
