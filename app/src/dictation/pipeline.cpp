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

// Carries one recording from samples to inserted text and reports the result to the dictation
// thread. run_utterance owns the job and a Progress record; run_steps fills that record while it
// transcribes, applies the rules, cleans up, inserts, tracks usage and saves history. If a step
// throws, rescue reads the same record to see which words exist and what has already been done.
// The order of the flag updates therefore matters as much as the order of the steps. Cancellation
// is checked after transcription and again just before insertion.
std::uint64_t ms_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

constexpr const char* kInsertSql =
    "INSERT INTO transcripts (id, created_at, raw_text, final_text, app_exe, app_name, language, model, compute, "
    "duration_ms, timings, insert_result, style_id)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

// Needs a job that is present, since it dereferences without a check; run_steps calls it only when
// job.cleanup is set. An id outside the built-in list is reported as "custom", so the id itself
// stays out of the usage event.
std::string usage_style(const std::optional<cleanup::CleanupJob>& job) {
    const std::string& id = job->style_id;
    for (const char* b : {"verbatim", "clean", "email", "chat", "bullets"})
        if (id == b) return id;
    return "custom";
}

// Holds the database lock until the event is recorded, so it must not be called by code that
// already holds that lock.
void track(state::AppState& app, json props) {
    auto db = app.db.lock();
    usage::track_usage(*db, "dictation_done", std::move(props));
}

json base_props(const UtteranceJob& job, const char* result) {
    json p = json::object();
    p["result"] = result;
    p["model"] = job.model_id;
    // Whole seconds at 16 kHz, rounded down: 40000 samples give 2.
    p["audioS"] = static_cast<std::uint64_t>(job.samples.size() / 16000);
    p["language"] = job.usage_language;
    return p;
}

bool is_cancelled(const UtteranceJob& job) { return job.cancelled && job.cancelled->load(); }

void send_done(const UtteranceJob& job, UtteranceResult result, bool uncleaned) {
    if (job.sender) job.sender->send(msg::Done{job.id, std::move(result), job.mic_lost, uncleaned});
}

}  // namespace

// Counts the steps from white space into a word, so runs of spaces and spaces at either end add
// nothing: "  two  words " gives 2. decode_utf8 moves pos past each character.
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
        // The id settles ties between rows with the same created_at, so the choice doesn't depend
        // on the order the database happens to read them in.
        auto st = db.prepare("SELECT final_text FROM transcripts ORDER BY created_at DESC, id DESC LIMIT 1");
        if (!st.step()) return std::nullopt;
        return st.column_optional_text(0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// One history row as the pipeline fills it in.
struct HistoryEntry {
    std::string raw;  // after the replacement rules
    std::string final_text;
    std::string language;
    bool on_gpu = false;
    std::uint64_t transcribe_ms = 0, cleanup_ms = 0, insert_ms = 0;
    std::string insert_result;
    std::optional<std::string> style;
};

// How far a pipeline has come: what its last guard needs to keep the user's words when something
// throws on the way.
struct Progress {
    // While this is empty, rescue has no text to keep and reports only the failure.
    std::optional<HistoryEntry> entry;  // set once there is text; final_text follows each step
    bool uncleaned = false;
    bool inserted = false;  // the insertion step ended with the text in the window
    bool saved = false;     // the history step ran
    bool reported = false;  // Done was sent
    // Held here rather than in a local of run_steps, so that rescue can still restore the
    // clipboard after a throw.
    std::function<void()> deferred_restore;
};

void save_history(state::AppState& app, const UtteranceJob& job, const HistoryEntry& e) {
    // Read at save time, not when the recording began, so a switch to incognito during the
    // dictation still keeps this row out.
    const state::Settings settings = state::load_settings(app);
    if (!settings.history_save || settings.incognito) return;
    json timings = json::object();
    timings["transcribe_ms"] = e.transcribe_ms;
    timings["cleanup_ms"] = e.cleanup_ms;
    timings["insert_ms"] = e.insert_ms;
    auto db = app.db.lock();
    // A failed insert is only logged: by now the text has been delivered, and the Done message
    // must still go out.
    try {
        auto st = db->prepare(kInsertSql);
        st.bind(1, uuid_v7());
        st.bind(2, state::iso_timestamp_now());
        st.bind(3, e.raw);
        st.bind(4, e.final_text);
        // Without a target window both app columns are stored as NULL.
        if (job.target) {
            st.bind(5, job.target->exe);
            st.bind(6, job.target->app_name);
        } else {
            st.bind(5, nullptr);
            st.bind(6, nullptr);
        }
        st.bind(7, e.language);
        st.bind(8, job.model_id);
        st.bind(9, e.on_gpu ? "gpu" : "cpu");
        // Milliseconds, at 16 samples each: 40000 samples give 2500.
        st.bind(10, static_cast<std::int64_t>(job.samples.size() / 16));
        st.bind(11, timings.dump());
        st.bind(12, e.insert_result);
        st.bind(13, e.style);
        st.run();
    } catch (const std::exception& ex) {
        applog::log_line(std::string("history: can't save: ") + ex.what());
    }
}

void run_steps(UtteranceJob& job, const Services& services, Progress& progress) {
    state::AppState& app = *job.app_state;
    // Changes the samples in place but not their number, so the durations computed from the size
    // later still hold.
    normalize_peak(job.samples);

    std::optional<std::filesystem::path> vad;
    // Without the installed model the path stays empty and transcription runs without it.
    if (models::model_installed(app.models_dir, models::catalogue().vad))
        vad = app.models_dir / models::catalogue().vad.file;

    auto transcribed = services.transcribe(app, job.samples, job.model_path, vad, job.language, job.prompt);
    if (is_cancelled(job)) {
        // The program is shutting down.
        progress.reported = true;
        send_done(job, UtteranceFailure{std::string(kCancelledText)}, false);
        return;
    }
    // Checked after the cancellation, so an error that arrives during shutdown is reported as
    // cancelled and leaves no usage event.
    if (auto* err = std::get_if<std::string>(&transcribed)) {
        track(app, base_props(job, "transcribe_failed"));
        // Set before sending, here and at the other exits, so that a throw from the send cannot
        // make rescue send a second Done.
        progress.reported = true;
        send_done(job, UtteranceFailure{*err}, false);
        return;
    }
    const auto& tr = std::get<speech::TranscribeResult>(transcribed);

    const std::string raw(trim_white_space(tr.text));
    // Silence or white space ends here as a success with the reason "nothing": no cleanup, no
    // insertion and no history row.
    if (raw.empty()) {
        track(app, base_props(job, "nothing"));
        progress.reported = true;
        send_done(job, UtteranceSuccess{std::string(), InsertOutcome::not_inserted("nothing")}, false);
        return;
    }
    // From here on rescue has an entry to work with. The references to its fields below stay valid
    // because the entry is not replaced again.
    HistoryEntry& entry = progress.entry.emplace();
    entry.language = tr.language;
    entry.on_gpu = tr.on_gpu;
    entry.transcribe_ms = tr.ms;
    entry.raw = job.rules ? apply_replacement_rules(raw, *job.rules) : raw;
    // Starts as the replaced text, so a failed or absent cleanup needs no fallback of its own.
    entry.final_text = entry.raw;
    const std::string& replaced = entry.raw;

    std::string cleanup_result = "none";
    if (job.cleanup) {
        if (job.sender) job.sender->send(msg::Cleaning{job.id});
        // Started before the key is read, so cleanup_ms includes any wait for the key store.
        const auto start = Clock::now();
        // The key store may be slow or locked: it is asked here, never on the dictation thread.
        services.read_cleanup_key(*job.cleanup);
        cleanup::CleanupResult r = services.cleanup(*job.cleanup, replaced, job.cancelled.get());
        entry.cleanup_ms = ms_since(start);
        if (r.ok()) {
            entry.final_text = r.value();
            cleanup_result = "ok";
            // Set only on success; after a failed cleanup the history row has no style.
            entry.style = job.cleanup->style_id;
        } else {
            applog::log_line("cleanup: " + r.error().text() + " (" + job.cleanup->provider + " " + job.cleanup->model +
                             "), inserting the raw text");
            cleanup_result = "failed";
            progress.uncleaned = true;
        }
    }
    // Last chance to stop before the user's window or clipboard is touched. The text is dropped
    // here, without a history row or usage event.
    if (is_cancelled(job)) {
        progress.reported = true;
        send_done(job, UtteranceFailure{std::string(kCancelledText)}, false);
        return;
    }
    const std::string& final_text = entry.final_text;

    const auto insert_start = Clock::now();
    InsertResult inserted;
    if (services.insertion) inserted = services.insertion->insert_text(final_text, job.target);
    else inserted.outcome = InsertOutcome::not_inserted("no_window");
    // Moved into progress at once, so that a throw in any later step before the report still lets
    // rescue run it.
    progress.deferred_restore = std::move(inserted.deferred_restore);
    InsertOutcome outcome = inserted.outcome;
    progress.inserted = outcome.inserted;
    // Taken before the setup window case below rewrites outcome, so the history keeps the original
    // result while usage and Done get the rewritten one.
    entry.insert_result = outcome.inserted ? std::string("inserted") : outcome.reason;
    if (outcome.setup_window) {
        nlohmann::ordered_json d;
        d["text"] = final_text;
        // Transcription plus cleanup, without the insertion: 800 ms and 300 ms give 1100.
        d["ms"] = tr.ms + entry.cleanup_ms;
        emit_event_to("setup", "dictated", dump_compact(d));
        outcome = InsertOutcome::done(std::string(kProductName));
    }
    entry.insert_ms = ms_since(insert_start);

    json props = base_props(job, "inserted");
    // A text that didn't reach the window is counted under its reason, such as "clipboard_busy",
    // instead of "inserted".
    if (!outcome.inserted) props["result"] = outcome.reason;
    props["compute"] = tr.on_gpu ? "gpu" : "cpu";
    props["transcribeMs"] = tr.ms;
    props["words"] = count_words(final_text);
    props["cleanup"] = job.cleanup ? job.cleanup->provider : std::string("off");
    props["cleanupResult"] = cleanup_result;
    props["cleanupMs"] = entry.cleanup_ms;
    props["style"] = job.cleanup ? json(usage_style(job.cleanup)) : json(nullptr);
    track(app, std::move(props));

    // Set before the call, so that a throw from inside it doesn't make rescue write the row a
    // second time.
    progress.saved = true;
    save_history(app, job, entry);

    progress.reported = true;
    send_done(job, UtteranceSuccess{final_text, outcome}, progress.uncleaned);
    // Runs after Done, so the report doesn't wait for the clipboard. A throw here reaches rescue,
    // which only logs it because reported is already set.
    if (auto restore = std::move(progress.deferred_restore)) restore();
}

// Runs one step of the last guard; a step that throws as well is logged and skipped.
template <class F>
void guarded(const char* what, F&& step) noexcept {
    try {
        step();
    } catch (const std::exception& e) {
        applog::log_line(std::string("dictation: ") + what + " failed too: " + e.what());
    } catch (...) {
        applog::log_line(std::string("dictation: ") + what + " failed too");
    }
}

// The pipeline's last guard: whatever threw, the words are not lost. They are stored in the
// history (when it is kept), left on the clipboard unless they already reached the window, and
// reported with the failure, so that paste-last has them and the pill says something went wrong.
void rescue(const UtteranceJob& job, const Services& services, Progress& progress, const std::string& what) noexcept {
    guarded("logging", [&] { applog::log_line("dictation: the dictation stopped on an unexpected error: " + what); });
    if (progress.reported) return;  // only the clipboard restore was left: nothing to keep
    std::optional<std::string> kept;
    if (progress.entry) {
        HistoryEntry& entry = *progress.entry;
        // Copied rather than moved, because the clipboard and history steps below still read
        // final_text.
        kept = entry.final_text;
        // Text that already reached the window keeps its recorded result and is not put on the
        // clipboard as well.
        if (!progress.inserted) {
            entry.insert_result = "failed";
            guarded("keeping the text on the clipboard", [&] {
                if (services.insertion) (void)services.insertion->keep_on_clipboard(entry.final_text);
            });
        }
        if (!progress.saved) guarded("saving the history", [&] { save_history(*job.app_state, job, entry); });
    }
    guarded("reporting", [&] {
        // The prefix makes "failed" the code, which pill_error_for maps to "transcribe_failed";
        // the rest is detail for the log.
        send_done(job, UtteranceFailure{"failed: " + what, std::move(kept)}, progress.uncleaned);
    });
    if (progress.deferred_restore) guarded("restoring the clipboard", [&] { progress.deferred_restore(); });
}

}  // namespace

void run_utterance(UtteranceJob job, const Services& services) {
    Progress progress;
    // Nothing may leave this function, since an exception that escapes a thread ends the program;
    // hence the catch-all and a rescue that is noexcept.
    try {
        run_steps(job, services, progress);
    } catch (const std::exception& e) {
        rescue(job, services, progress, e.what());
    } catch (...) {
        rescue(job, services, progress, "unknown error");
    }
}

}  // namespace ov::dictation
