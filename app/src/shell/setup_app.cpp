#include "shell/setup_app.h"

#include <algorithm>

#include "commands/started_hidden.h"

namespace ov::shell {

bool has_background_flag(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--background") != args.end();
}

std::optional<std::string> setup_app(SetupSteps& s, const std::vector<std::string>& args) {
    if (has_background_flag(args)) commands::started_hidden_flag().store(true);
    s.refresh_start_at_login();
    if (auto err = s.open_store()) return err;
    if (s.take_start_hidden_once()) commands::started_hidden_flag().store(true);
    s.log_start_line(commands::started_hidden_flag().load());
    if (auto err = s.build_app_state()) return err;
    s.start_background_services();
    // The dictation path first: the speech model and the hotkeys are what a start at sign-in waits
    // for, and none of it needs a window (what it shows is posted to this thread, which runs it
    // once the sequence is done). The model's load takes longest, so its check starts first. The
    // pill's web view is the first one, and building the web context with it takes long.
    s.start_speech_check();
    s.remember_target_window();
    s.start_foreground_follower();
    s.start_hotkey_link();
    s.read_paste_last_text();
    s.start_dictation();
    if (auto err = s.create_pill_window()) return err;
    if (auto err = s.build_tray()) return err;
    s.apply_hotkeys();
    if (!s.setup_done()) {
        if (auto err = s.open_setup_window()) return err;
    }
    s.apply_theme(s.current_theme());
    place_main_window(s);
    return std::nullopt;
}

void place_main_window(SetupSteps& s) {
    if (!s.has_main_window()) return;
    s.apply_main_background();
    if (s.main_maximized()) return;
    // A window we cannot place is a cosmetic problem; the program still starts.
    if (auto err = s.fit_main_window()) s.log("startup: couldn't move the main window onto its monitor: " + *err);
}

}  // namespace ov::shell
