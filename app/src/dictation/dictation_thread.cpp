// The dictation thread's state machine: messages by phase, the idle and recording ticks, starting,
// stopping and cancelling recordings, and the pill.

#include "dictation/dictation_thread.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include "applog/contained.h"
#include "applog/log.h"
#include "audio/take_audio.h"
#include "cleanup/warmup.h"
#include "common/events.h"
#include "common/fatal.h"
#include "common/json_util.h"
#include "common/thread_name.h"
#include "common/unicode.h"
#include "dictation/pipeline.h"
#include "models/catalogue.h"
#include "state/app_state.h"
#include "state/dictionary.h"
#include "state/settings.h"

namespace ov::dictation {

// A copy of "not idle" for other threads. The loop refreshes it at the end of each turn, so it can
// trail the phase by the length of one message.
std::atomic<bool> dictation_busy{false};

namespace {

using namespace std::chrono_literals;
using Clock = DictationMachine::Clock;

// Both counts are raised on the machine's thread before the worker is started and lowered as the
// worker's last step, so a worker that has not been scheduled yet is already counted.
std::atomic<int> g_running_pipelines{0};
std::atomic<int> g_running_pastes{0};

// Joins several lambdas into one visitor. A variant alternative that no lambda accepts then fails
// to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// By the time this is called the phase already waits for the worker's result. Without a worker
// that result would never come, so a failed start ends the program.
void start_detached(std::function<void()> body) {
    try {
        spawn_thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        fatal_error(std::string("failed to spawn thread: ") + e.what());
    }
}

float seconds_since(Clock::time_point start, Clock::time_point now) {
    return std::chrono::duration<float>(now - start).count();
}

}  // namespace

int DictationMachine::running_pipelines() { return g_running_pipelines.load(); }
int DictationMachine::running_pastes() { return g_running_pastes.load(); }

DictationMachine::DictationMachine(std::shared_ptr<state::AppState> state, Sender sender, Services services,
                                   std::optional<std::string> paste_last_text)
    : state_(std::move(state)),
      sender_(std::move(sender)),
      receiver_(sender_.get()),
      services_(std::move(services)),
      paste_last_text_(std::move(paste_last_text)) {
    // Starting both times at now puts the first device poll five seconds after construction rather
    // than on the first tick.
    mic_last_used_ = services_.now();
    last_device_poll_ = mic_last_used_;
}

DictationMachine::~DictationMachine() { close_mic(); }

// ---- the loop ----------------------------------------------------------------------------------

std::chrono::nanoseconds DictationMachine::receive_timeout() const {
    // Outside idle the loop wakes ten times a second for the level meter and the tray animation.
    // In idle it wakes once a second, or sooner for a pill that is due: with 400 ms left it waits
    // 400 ms, and an overdue pill gives zero.
    if (phase_ != Phase::idle) return 100ms;
    if (!pill_hide_at_) return 1s;
    const auto left = *pill_hide_at_ - services_.now();
    return std::clamp<std::chrono::nanoseconds>(left, 0ns, 1s);
}

// Each turn takes at most one message and then ticks, so a steady stream of messages cannot hold
// up the ticks. Shutdown leaves the loop before it is handled or ticked.
void DictationMachine::run() {
    for (;;) {
        ToDictation message;
        const auto r = receiver_->receive(message, receive_timeout());
        if (r == DictationChannel::Receive::closed) break;
        if (r == DictationChannel::Receive::message) {
            if (std::holds_alternative<msg::Shutdown>(message)) break;
            handle(std::move(message));
        }
        tick();
        dictation_busy.store(phase_ != Phase::idle);
    }
    // The channel is closed first, so results from workers that are still running are dropped
    // instead of piling up unread. A running transcription is then told to stop through the cancel
    // flag it shares with its job.
    receiver_->close();
    if (phase_ == Phase::recording) services_.set_host_recording(false);
    if (transcribing_cancel_) transcribing_cancel_->store(true);
    close_mic();
    dictation_busy.store(false);
    finished_ = true;
}

void DictationMachine::handle(ToDictation message) {
    std::visit(Overloaded{
                   [&](msg::HostKey& m) { on_host_key(m.event); },
                   [&](msg::Toggle&) {
                       // While transcribing or pasting a toggle does nothing: a new recording has
                       // to wait for the phase to return to idle.
                       if (phase_ == Phase::idle) start_recording(false);
                       else if (phase_ == Phase::recording) stop_recording();
                   },
                   [&](msg::PillClick&) {
                       if (phase_ == Phase::idle) pill_click();
                       else if (phase_ == Phase::recording) stop_recording();
                   },
                   [&](msg::SettingsChanged&) {
                       // A recording in progress keeps the microphone it began with;
                       // start_recording compares the device with the settings again next time.
                       // Clearing keep_ready_error_ lets the same failure be logged once more
                       // under the new settings.
                       if (phase_ == Phase::recording) return;
                       close_mic();
                       keep_ready_error_.reset();
                       keep_mic_ready();
                   },
                   [&](msg::Cleaning& m) {
                       // The id ties the message to the current transcription. One from an earlier
                       // job must not change the pill of a later one.
                       if (phase_ == Phase::transcribing && m.id == phase_id_)
                           emit_pill_state(PillState::of(PillKind::cleaning));
                   },
                   [&](msg::Done& m) { dictation_done(std::move(m)); },
                   [&](msg::Paste& m) { start_paste(m.text); },
                   [&](msg::PasteDone& m) {
                       if (phase_ != Phase::pasting || m.id != phase_id_) return;
                       phase_ = Phase::idle;
                       show_insert_outcome(m.outcome, false, false);
                   },
                   [&](msg::HistoryChanged&) { history_changed(); },
                   [&](msg::Shutdown&) {},
               },
               message);
}

void DictationMachine::on_host_key(const hotkey::HostEvent& event) {
    std::visit(Overloaded{
                   [&](const hotkey::host_event::Pressed& p) {
                       switch (p.action) {
                           case hotkey::HotkeyAction::dictate:
                               if (phase_ == Phase::idle) start_recording(false);
                               else if (phase_ == Phase::recording) stop_recording();
                               break;
                           case hotkey::HotkeyAction::switch_language: switch_language(); break;
                           case hotkey::HotkeyAction::paste_last: start_paste(std::nullopt); break;
                       }
                   },
                   [&](const hotkey::host_event::HoldStart&) {
                       if (phase_ == Phase::idle) start_recording(true);
                   },
                   [&](const hotkey::host_event::HoldEnd&) {
                       // Letting go of the key ends only a recording that a hold began; one begun
                       // by a toggle runs on. A hold released after 299 ms is discarded without a
                       // message, one released after 300 ms is transcribed.
                       if (phase_ != Phase::recording || !hold_) return;
                       if (services_.now() - recording_start_ < 300ms) cancel_recording(false);
                       else stop_recording();
                   },
                   [&](const hotkey::host_event::Cancelled&) {
                       if (phase_ == Phase::recording && hold_) cancel_recording(false);
                   },
                   [&](const hotkey::host_event::Esc&) {
                       // Unlike the end of a hold, Esc cancels either kind of recording and says
                       // so in the pill.
                       if (phase_ == Phase::recording) cancel_recording(true);
                   },
                   [&](const hotkey::host_event::Captured& c) { hotkey_captured(c); },
               },
               event);
}

void DictationMachine::tick() {
    switch (phase_) {
        case Phase::idle: idle_tick(); break;
        case Phase::recording: recording_tick(); break;
        case Phase::transcribing: services_.tray()->advance_tray_frame(); break;
        case Phase::pasting: break;
    }
}

// ---- ticks -------------------------------------------------------------------------------------

void DictationMachine::idle_tick() {
    const auto now = services_.now();
    if (pill_hide_at_ && now >= *pill_hide_at_) hide_pill();
    // Prunes on the first idle tick when no time is stored, then at most once an hour. The time is
    // stored before the call, and a recording in progress postpones the next pruning.
    if (!last_prune_ || now - *last_prune_ >= 3600s) {
        last_prune_ = now;
        services_.prune_history(*state_);
    }
    // Everything below runs at most every five seconds, because it lists the devices and loads the
    // settings.
    if (now - last_device_poll_ < 5s) return;
    last_device_poll_ = now;
    if (services_.audio) services_.tray()->refresh_mic_menu(audio::list_input_devices(*services_.audio));
    const state::Settings s = state::load_settings(*state_);
    if (s.mic_keep_ready) {
        // A microphone kept open by setting is reopened here if it is missing. Otherwise it closes
        // after 30 s without use, or a few seconds later, since this is checked only at a poll.
        keep_mic_ready();
    } else if (mic_ && now - mic_last_used_ >= 30s) {
        close_mic();
        applog::log_line("dictation: microphone closed after 30 s idle");
    }
}

void DictationMachine::recording_tick() {
    const auto now = services_.now();
    // The recording phase is entered only after the microphone has been opened, and a settings
    // change leaves it alone meanwhile, so mic_ is set here.
    auto& buffer = *mic_->buffer;
    // A hold shows its pill only after 150 ms, so a brief tap does not flash it. Other recordings
    // had their pill shown at the start.
    if (!pill_shown_ && now - recording_start_ >= 150ms) {
        pill_shown_ = true;
        listening_shown_ = buffer.data_seen();
        show_pill(PillState::of(listening_shown_ ? PillKind::listening : PillKind::starting));
    }
    if (pill_shown_) {
        if (!listening_shown_ && buffer.data_seen()) {
            listening_shown_ = true;
            emit_pill_state(PillState::of(PillKind::listening));
        }
        // A NaN level leaves the peak as it was and is sent to the pill as zero.
        const float raw = buffer.take_level();
        if (!std::isnan(raw)) peak_level_ = std::max(peak_level_ * 0.97f, raw);
        // The level is relative to the recent peak, which fades by 3% a tick, and the root lifts
        // quiet speech: 0.01 against a peak of 0.04 shows as 0.5. The floor of 0.004 prevents a
        // division by zero, since the peak starts at zero.
        const float level = std::min(1.0f, std::sqrt(std::max(0.0f, raw) / std::max(peak_level_, 0.004f)));
        emit_event_to("pill", "pill-level",
                      pill_level_json(std::isnan(level) ? 0.0f : level, seconds_since(recording_start_, now)));
    }
    services_.tray()->advance_tray_frame();
    // A capture error goes through stop_recording and not cancel_recording, which would throw the
    // samples away. The job then carries mic_lost for the final pill.
    if (buffer.error()) {
        stop_recording();
        return;
    }
    if (buffer.sample_count() >= buffer.max_samples()) stop_recording();
}

// ---- recordings --------------------------------------------------------------------------------

void DictationMachine::close_mic() {
    if (mic_) {
        mic_->close();
        mic_.reset();
    }
}

void DictationMachine::drop_stale_mic(const std::optional<std::string>& name) {
    if (services_.audio) audio::drop_stale_mic(*services_.audio, mic_, name);
}

void DictationMachine::start_recording(bool hold) {
    // The deadline and the click action belong to the previous pill and must not carry over to the
    // one shown for this recording.
    pill_hide_at_.reset();
    pill_click_action_ = PillClickAction::none;
    if (!models::current_model(*state_)) {
        show_error("no_model");
        return;
    }
    const state::Settings s = state::load_settings(*state_);
    // Drops an open microphone that no longer fits the chosen device, so that an empty mic_ below
    // means one has to be opened.
    drop_stale_mic(s.mic);
    bool data_seen = false;
    if (!mic_) {
        // The pill goes up before the device is opened, so a slow opening is visible. A hold
        // leaves its pill to recording_tick.
        if (!hold) show_pill(PillState::of(PillKind::starting));
        if (!services_.audio) {
            show_error("no_mic");
            return;
        }
        auto opened = audio::open_mic(*services_.audio, s.mic);
        // The variant holds either an error text or the opened microphone. On an error the phase
        // is still idle and no recording state has been touched.
        if (auto* err = std::get_if<std::string>(&opened)) {
            show_error(*err);
            return;
        }
        mic_.emplace(std::move(std::get<audio::OpenMic>(opened)));
        applog::log_line("dictation: microphone opened (" + mic_->device_name + ")");
    } else {
        data_seen = mic_->buffer->data_seen();
        if (!hold) show_pill(PillState::of(data_seen ? PillKind::listening : PillKind::starting));
    }
    // Computed in 64 bits and then capped to the buffer's 32-bit limit. Ten minutes at 48000 Hz
    // are 28800000 samples; at that rate a 32-bit product would overflow beyond 1491 minutes.
    const std::uint64_t max = std::uint64_t(s.max_minutes) * 60u * mic_->sample_rate;
    mic_->buffer->begin_recording(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(max, std::numeric_limits<std::uint32_t>::max())));
    if (s.sounds) services_.play_start_cue();
    (void)mic_->buffer->take_level();
    // The level gathered before this point was discarded just above. With the peak back at zero,
    // an earlier loud recording cannot flatten this one's meter.
    peak_level_ = 0.0f;
    // Warming up now uses the time the user spends speaking. This job serves only to find the
    // model and address; stop_recording makes a new one for the text.
    if (auto job = services_.cleanup_job(*state_)) {
        if (auto address = cleanup::warmup_address(*job)) services_.start_warmup(job->model, *address);
        cleanup::drop_cleanup_job(std::move(*job));
    }
    phase_ = Phase::recording;
    // Taken after the microphone is open, so a slow opening does not count towards the 300 ms hold
    // or the time shown in the pill.
    recording_start_ = services_.now();
    hold_ = hold;
    pill_shown_ = !hold;
    listening_shown_ = data_seen;
    services_.set_host_recording(true);
    set_tray(TrayPhase::recording);
}

void DictationMachine::stop_recording() {
    // The window to type into is the one in front when the user stopped: describe it before the
    // pill, the cue and the resampling give anything the chance to change it.
    std::optional<TargetWindow> target;
    if (services_.insertion) target = services_.insertion->describe_foreground();

    // Esc belongs to the other programs again from here on: it cancels a recording, never a
    // transcription (a worker that does not answer is ended by the transcription's deadline).
    services_.set_host_recording(false);
    const state::Settings s = state::load_settings(*state_);
    if (s.sounds) services_.play_stop_cue();
    audio::TakenAudio taken = audio::take_audio_16k(*mic_->buffer, mic_->sample_rate);
    mic_last_used_ = services_.now();
    // A microphone that failed is closed at once, so the next recording opens a new one.
    if (taken.capture_failed) close_mic();

    // The model is looked up again because it may have gone since the recording began. The audio
    // has been taken by now, and show_error brings the phase back to idle.
    auto model = models::current_model(*state_);
    if (!model) {
        show_error("no_model");
        return;
    }
    // Transcriptions and pastes draw from one counter, so a late result of either kind cannot
    // match the id of newer work.
    const std::uint64_t id = ++next_id_;
    phase_ = Phase::transcribing;
    phase_id_ = id;
    show_pill(PillState::of(PillKind::transcribing));
    set_tray(TrayPhase::transcribing);

    // The job holds its own copies and shared pointers, so the worker never reaches into the
    // machine, which goes on changing on its own thread.
    UtteranceJob job;
    job.id = id;
    job.app_state = state_;
    job.sender = sender_;
    job.samples = std::move(taken.samples);
    job.mic_lost = taken.capture_failed;
    job.target = std::move(target);
    job.language = s.language_now;
    job.usage_language = job.language == "auto" ? "auto" : "set";
    job.cleanup = services_.cleanup_job(*state_);
    std::vector<state::DictionaryEntry> entries;
    {
        // The braces limit the database lock to the load. If the load throws, the dictation goes
        // on with an empty dictionary instead of being lost.
        auto db = state_->db.lock();
        try {
            entries = state::load_dictionary(*db);
        } catch (const std::exception&) {
            entries.clear();
        }
    }
    if (auto vocab = state::dictionary_prompt(entries); !vocab.text.empty()) job.prompt = vocab.text + ".";
    job.rules = build_replacement_rules(entries);
    job.model_id = model->id;
    job.model_path = state_->models_dir / model->file->file;
    // Taken before the job is moved into the worker, so that run can still raise the flag on
    // shutdown.
    transcribing_cancel_ = job.cancelled;

    // The worker is detached and may outlive the machine, so it gets its own copy of the services.
    auto services = std::make_shared<const Services>(services_);
    ++g_running_pipelines;
    start_detached([job = std::move(job), services]() mutable {
        run_utterance(std::move(job), *services);
        --g_running_pipelines;
    });
}

// Takes the audio as stop_recording does but throws the result away. The microphone stays open,
// and its 30 s of idle time count from here.
void DictationMachine::cancel_recording(bool show) {
    services_.set_host_recording(false);
    (void)audio::take_audio_16k(*mic_->buffer, mic_->sample_rate);
    mic_last_used_ = services_.now();
    phase_ = Phase::idle;
    set_tray(TrayPhase::idle);
    if (show) show_pill_for(PillState::of(PillKind::cancelled), kCancelledShownFor);
    else hide_pill();
}

void DictationMachine::keep_mic_ready() {
    const state::Settings s = state::load_settings(*state_);
    if (!s.mic_keep_ready) return;
    drop_stale_mic(s.mic);
    // A microphone that survived the stale check is already the right one, so calling this
    // repeatedly does not reopen it.
    if (mic_ || !services_.audio) return;
    auto opened = audio::open_mic(*services_.audio, s.mic);
    if (auto* err = std::get_if<std::string>(&opened)) {
        // Tried again every 5 s: the line is written once for each new failure.
        if (keep_ready_error_ != *err) applog::log_line("dictation: can't keep the microphone ready: " + *err);
        keep_ready_error_ = *err;
        return;
    }
    keep_ready_error_.reset();
    mic_.emplace(std::move(std::get<audio::OpenMic>(opened)));
    applog::log_line("dictation: microphone kept ready (" + mic_->device_name + ")");
}

// ---- other messages ----------------------------------------------------------------------------

void DictationMachine::start_paste(const std::optional<std::string>& text) {
    // A paste asked for in any other phase is dropped, not queued.
    if (phase_ != Phase::idle) return;
    // Text sent with the message wins; without it the last dictated text is used. Text of white
    // space alone counts as nothing to paste.
    std::optional<std::string> what = text ? text : paste_last_text_;
    if (!what || trim_white_space(*what).empty()) {
        show_error("nothing_to_paste");
        return;
    }
    if (!services_.insertion) return;
    pill_hide_at_.reset();
    pill_click_action_ = PillClickAction::none;
    // The phase changes before the worker starts, so hotkeys arriving during the paste begin no
    // second action. PasteDone with this id brings it back to idle.
    const std::uint64_t id = ++next_id_;
    phase_ = Phase::pasting;
    phase_id_ = id;
    ++g_running_pastes;
    // Everything is captured by value and the machine itself is not, since the detached worker may
    // outlive it.
    start_detached([insertion = services_.insertion, sender = sender_, id, what = std::move(*what)] {
        bool reported = false;
        applog::run_contained(
            "dictation", "paste-last",
            [&] {
                InsertResult r = insertion->paste_text(what);
                // The result is sent before the clipboard is restored, so the next hotkey need not
                // wait for the restore. From here on reported keeps a failure in the restore from
                // sending a second result.
                sender->send(msg::PasteDone{id, r.outcome});
                reported = true;
                if (r.deferred_restore) r.deferred_restore();
            },
            [&](const std::string&) {
                if (reported) return;  // only the clipboard restore was left
                // Whether the text reached the window is not known: it stays on the clipboard, and
                // the dictation thread gets its result so that it takes the next hotkey.
                bool kept = false;
                applog::run_contained("dictation", "keeping the pasted text on the clipboard",
                                      [&] { kept = insertion->keep_on_clipboard(what); });
                sender->send(msg::PasteDone{id, InsertOutcome::not_inserted(kept ? "paste_failed" : "clipboard_busy")});
            });
        --g_running_pastes;
    });
}

void DictationMachine::switch_language() {
    const state::Settings s = state::load_settings(*state_);
    const auto langs = state::menu_languages(s);
    if (langs.size() < 2) return;
    auto it = std::find(langs.begin(), langs.end(), s.language_now);
    std::string next;
    // A current language missing from the menu leads to the second entry. Otherwise the next one
    // is taken and the last wraps round: with three entries, the third leads to the first.
    if (it == langs.end()) next = langs[1];
    else next = (it + 1 == langs.end()) ? langs.front() : *(it + 1);
    if (!services_.set_setting) return;
    if (services_.set_setting(*state_, "language_now", nlohmann::json(next))) return;
    // During a recording or a transcription the language changes without a pill, which would
    // otherwise replace the one showing the progress.
    if (phase_ == Phase::idle) {
        pill_click_action_ = PillClickAction::none;
        show_pill_for(PillState::language_of(next), kLanguageShownFor);
    }
}

// Both keys are present in each payload and one of them is null, so the page can test error alone.
// Missing codes mean the capture was cancelled.
void DictationMachine::hotkey_captured(const hotkey::host_event::Captured& captured) {
    nlohmann::ordered_json payload;
    if (!captured.codes) {
        payload["hotkey"] = nullptr;
        payload["error"] = "cancelled";
    } else {
        auto r = hotkey::hotkey_from_keys(*captured.codes);
        if (auto* h = std::get_if<hotkey::Hotkey>(&r)) {
            payload["hotkey"] = hotkey::hotkey_to_json(*h);
            payload["error"] = nullptr;
        } else {
            payload["hotkey"] = nullptr;
            payload["error"] = hotkey::hotkey_error_code(std::get<hotkey::HotkeyError>(r));
        }
    }
    emit_event("hotkey-captured", dump_compact(payload));
}

void DictationMachine::pill_click() {
    switch (pill_click_action_) {
        case PillClickAction::mic_privacy: services_.open_mic_privacy(); break;
        case PillClickAction::open_settings: services_.open_settings(); break;
        case PillClickAction::none: break;
    }
    // Must come after the switch, because hiding the pill clears the click action.
    hide_pill();
}

void DictationMachine::dictation_done(msg::Done done) {
    if (auto* ok = std::get_if<UtteranceSuccess>(&done.result)) {
        // The words are kept before the id is checked, so even a result that is no longer awaited
        // can be pasted later. An outcome with the reason "nothing" leaves the previous text in
        // place.
        if (ok->outcome.inserted || ok->outcome.reason != "nothing") {
            paste_last_text_ = ok->text;
            emit_event("history-changed", "null");
        }
    } else if (auto& kept = std::get<UtteranceFailure>(done.result).text; kept && !kept->empty()) {
        // A dictation that failed after its transcription keeps its words for paste-last.
        paste_last_text_ = *kept;
        emit_event("history-changed", "null");
    }
    // From here on only the transcription now awaited may change the phase, the tray and the pill.
    if (phase_ != Phase::transcribing || done.id != phase_id_) return;
    transcribing_cancel_.reset();
    emit_event("speech-status", "null");
    phase_ = Phase::idle;
    set_tray(TrayPhase::idle);
    if (auto* ok = std::get_if<UtteranceSuccess>(&done.result)) {
        show_insert_outcome(ok->outcome, done.mic_lost, done.uncleaned);
    } else {
        applog::log_line("dictation: transcription failed: " + std::get<UtteranceFailure>(done.result).error);
        show_error("transcribe_failed");
    }
}

void DictationMachine::history_changed() {
    std::optional<std::string> text;
    {
        auto db = state_->db.lock();
        text = last_transcript_text(*db);
    }
    // An empty history also clears the paste-last text, so deleted words cannot be pasted again.
    if (!text) {
        paste_last_text_.reset();
        return;
    }
    const state::Settings s = state::load_settings(*state_);
    // When dictations are not being saved, the newest stored transcript can be older than the last
    // dictation, so it must not replace the text held in memory.
    if (s.history_save && !s.incognito) paste_last_text_ = std::move(text);
}

// ---- the pill ----------------------------------------------------------------------------------

// Each state change is also logged (kind and a lost microphone, never text): what the pill showed
// is then known afterwards, to a user's report and to the tests that watch the program from outside.
void DictationMachine::emit_pill_state(const PillState& s) {
    applog::log_line("dictation: pill " + std::string(pill_kind_name(s.kind)) + (s.mic_lost ? " (mic lost)" : ""));
    emit_event_to("pill", "pill-state", pill_state_json(s));
}

void DictationMachine::show_pill(const PillState& s) {
    // The state is sent before the window is shown, so the window is not opened on the previous
    // state.
    emit_pill_state(s);
    services_.show_pill_window();
}

void DictationMachine::show_pill_for(const PillState& s, std::chrono::milliseconds ms) {
    show_pill(s);
    // Only idle_tick acts on this deadline, so a timed pill relies on the phase being idle.
    pill_hide_at_ = services_.now() + ms;
}

void DictationMachine::hide_pill() {
    pill_hide_at_.reset();
    pill_click_action_ = PillClickAction::none;
    services_.hide_pill_window();
    emit_pill_state(PillState::of(PillKind::idle));
}

// Can be called from any phase: it ends the host's recording mode and returns to idle, where the
// pill's deadline is watched. The click action is set before the pill appears, so a click finds it
// ready.
void DictationMachine::show_error(std::string_view text) {
    services_.set_host_recording(false);
    if (phase_ != Phase::idle) {
        phase_ = Phase::idle;
        set_tray(TrayPhase::idle);
    }
    const PillError e = pill_error_for(text);
    if (e.log_whole_text) applog::log_line("dictation: " + std::string(text));
    pill_click_action_ = e.action;
    show_pill_for(PillState::error_of(e.code), kErrorShownFor);
}

void DictationMachine::show_insert_outcome(const InsertOutcome& outcome, bool mic_lost, bool uncleaned) {
    const TimedPill t = pill_for_outcome(outcome, mic_lost, uncleaned);
    // Goes through show_error so that the pill gets that error's click action and duration.
    if (t.is_error) {
        show_error("clipboard_busy");
        return;
    }
    show_pill_for(t.state, t.shown_for);
}

void DictationMachine::set_tray(TrayPhase p) { services_.tray()->set_tray_state(p); }

// ---- the thread --------------------------------------------------------------------------------

struct DictationThread::Shared {
    // Held by both the thread and its owner, so the thread can still fulfil it after the
    // DictationThread object is gone.
    std::promise<void> ended;
};

std::unique_ptr<DictationThread> DictationThread::start(std::shared_ptr<state::AppState> state, Sender channel,
                                                        Services services, std::optional<std::string> paste_last_text) {
    std::unique_ptr<DictationThread> t(new DictationThread);
    t->shared_ = std::make_shared<Shared>();
    t->channel_ = channel;
    // The thread's function keeps the machine alive. Once start returns nothing else refers to it,
    // so it is destroyed with that function.
    auto machine = std::make_shared<DictationMachine>(std::move(state), std::move(channel), std::move(services),
                                                      std::move(paste_last_text));
    t->thread_ = spawn_named("dictation", [machine, shared = t->shared_] {
        machine->run();
        shared->ended.set_value();
    });
    return t;
}

DictationThread::~DictationThread() {
    // Destroying a joinable std::thread ends the program, so the thread is let go here. It is not
    // asked to stop; that takes a call to stop first.
    if (thread_.joinable()) thread_.detach();
}

bool DictationThread::stop(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) return true;
    auto ended = shared_->ended.get_future();
    // Shutdown queues behind messages already sent, and these are handled first within the same
    // timeout.
    channel_->send(msg::Shutdown{});
    if (ended.wait_for(timeout) != std::future_status::ready) {
        // Closing discards the remaining queue, so the detached thread leaves its loop at its next
        // receive. Joining here could block for as long as the handler that overran the timeout.
        channel_->close();
        thread_.detach();
        return false;
    }
    thread_.join();
    return true;
}

}  // namespace ov::dictation
