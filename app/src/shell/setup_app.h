#pragma once
// The start-up sequence the shell runs once on the main thread when its loop is ready. Each step
// is one call on SetupSteps, so the order can be checked on its own; AppSetupSteps (run.cpp) is
// the program's real implementation.
#include <optional>
#include <string>
#include <vector>

namespace ov::shell {

class SetupSteps {
public:
    virtual ~SetupSteps() = default;
    virtual void refresh_start_at_login() = 0;            // Run-entry refresh (logged on failure)
    virtual std::optional<std::string> open_store() = 0;  // data folder, database, log folder
    virtual bool take_start_hidden_once() = 0;            // one-shot hidden start left by an update
    virtual void log_start_line(bool started_hidden) = 0;
    virtual std::optional<std::string> build_app_state() = 0;  // paths, AppState, registered
    virtual void start_background_services() = 0;              // "support", "usage", "update"
    virtual std::optional<std::string> create_pill_window() = 0;
    virtual void remember_target_window() = 0;
    virtual void start_foreground_follower() = 0;
    virtual void start_hotkey_link() = 0;  // with the dictation channel's sender
    virtual void read_paste_last_text() = 0;
    virtual void start_dictation() = 0;  // then registers the Dictation state
    virtual void start_speech_check() = 0;
    virtual std::optional<std::string> build_tray() = 0;
    virtual void apply_hotkeys() = 0;
    virtual bool setup_done() = 0;  // loads the settings
    virtual std::optional<std::string> open_setup_window() = 0;
    virtual std::string current_theme() = 0;  // loads the settings again
    virtual void apply_theme(const std::string& theme) = 0;
    virtual bool has_main_window() = 0;
    virtual void apply_main_background() = 0;
    virtual bool main_maximized() = 0;  // a failed query answers false
    virtual std::optional<std::string> fit_main_window() = 0;
    virtual void log(const std::string& line) = 0;
};

// True when an argument is exactly "--background".
bool has_background_flag(const std::vector<std::string>& args);

// Runs the steps in order; returns the error that stops the start-up, or none. Sets the
// process-wide started-hidden flag from the arguments and the one-shot setting.
std::optional<std::string> setup_app(SetupSteps& steps, const std::vector<std::string>& args);

// The sequence's last step: the main window, when there is one, gets its background and, unless
// maximised, is moved onto its monitor. Also for a main window created after the sequence.
void place_main_window(SetupSteps& steps);

}  // namespace ov::shell
