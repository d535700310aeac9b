#pragma once
// The "dictation" thread: the one owner of the dictation state machine. It starts, stops and
// cancels recordings, owns the microphone that dictation uses, decides what the pill shows and
// for how long, and keeps the text that paste-last pastes. Everything else reaches it through
// the dictation channel.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "audio/mic.h"
#include "dictation/channel.h"
#include "dictation/pill_state.h"
#include "dictation/services.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::dictation {

// Written by the dictation thread after every pass: true while it is not idle. The updater reads it.
extern std::atomic<bool> dictation_busy;

enum class Phase : std::uint8_t { idle, recording, transcribing, pasting };

class DictationMachine {
public:
    using Clock = std::chrono::steady_clock;

    // Starting values: idle, no microphone, the given paste-last text.
    DictationMachine(std::shared_ptr<state::AppState> state, Sender sender, Services services,
                     std::optional<std::string> paste_last_text);
    ~DictationMachine();
    DictationMachine(const DictationMachine&) = delete;
    DictationMachine& operator=(const DictationMachine&) = delete;

    // One pass of the loop, split for tests: how long to wait, a message, the tick.
    std::chrono::nanoseconds receive_timeout() const;
    void handle(ToDictation message);
    void tick();

    // Thread body: passes until the channel is closed or Shutdown arrives; then closes the
    // microphone and returns.
    void run();

    // Dictation thread (and tests).
    Phase phase() const { return phase_; }
    std::uint64_t phase_id() const { return phase_id_; }
    bool mic_open() const { return mic_.has_value(); }
    const std::optional<std::string>& paste_last_text() const { return paste_last_text_; }
    std::optional<Clock::time_point> pill_hide_at() const { return pill_hide_at_; }
    PillClickAction pill_click_action() const { return pill_click_action_; }
    bool finished() const { return finished_; }

    // Pipeline threads started so far and not yet finished (tests wait on it).
    static int running_pipelines();
    // The same for paste threads.
    static int running_pastes();

private:
    friend struct MachineOps;
    void on_host_key(const hotkey::HostEvent& event);
    void start_recording(bool hold);
    void stop_recording();
    void cancel_recording(bool show);
    void keep_mic_ready();
    void start_paste(const std::optional<std::string>& text);
    void switch_language();
    void hotkey_captured(const hotkey::host_event::Captured& captured);
    void pill_click();
    void dictation_done(msg::Done done);
    void history_changed();
    void idle_tick();
    void recording_tick();
    void close_mic();
    void drop_stale_mic(const std::optional<std::string>& name);

    void emit_pill_state(const PillState& state);
    void show_pill(const PillState& state);
    void show_pill_for(const PillState& state, std::chrono::milliseconds ms);
    void hide_pill();
    void show_error(std::string_view text);
    void show_insert_outcome(const InsertOutcome& outcome, bool mic_lost, bool uncleaned);
    void set_tray(TrayPhase p);

    std::shared_ptr<state::AppState> state_;
    Sender sender_;
    DictationChannel* receiver_;
    Services services_;
    std::optional<audio::OpenMic> mic_;
    std::optional<std::string> paste_last_text_;
    Clock::time_point mic_last_used_;
    Clock::time_point last_device_poll_;
    std::optional<Clock::time_point> pill_hide_at_;
    std::optional<Clock::time_point> last_prune_;
    Phase phase_ = Phase::idle;
    Clock::time_point recording_start_{};
    std::uint64_t phase_id_ = 0;
    std::shared_ptr<std::atomic<bool>> transcribing_cancel_;
    bool hold_ = false;
    bool pill_shown_ = false;
    bool listening_shown_ = false;
    std::uint64_t next_id_ = 0;
    float peak_level_ = 0.0f;
    PillClickAction pill_click_action_ = PillClickAction::none;
    std::optional<std::string> keep_ready_error_;  // the last "can't keep ready" text logged
    bool finished_ = false;
};

// The running dictation thread: started once by the setup sequence, ended by `stop`.
class DictationThread {
public:
    // Starts the thread named "dictation"; throws std::system_error when it cannot be started.
    static std::unique_ptr<DictationThread> start(std::shared_ptr<state::AppState> state, Sender channel,
                                                  Services services, std::optional<std::string> paste_last_text);
    ~DictationThread();

    // Any thread but the dictation thread: sends Shutdown and waits at most `timeout` for the
    // thread to close its microphone and end. True when it ended in time (a thread that did not
    // is left detached).
    bool stop(std::chrono::milliseconds timeout);

private:
    DictationThread() = default;
    struct Shared;
    std::shared_ptr<Shared> shared_;
    Sender channel_;
    std::thread thread_;
};

}  // namespace ov::dictation
