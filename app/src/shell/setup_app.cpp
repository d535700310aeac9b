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
    if (auto err = s.create_pill_window()) return err;
    s.remember_target_window();
    s.start_foreground_follower();
    s.start_hotkey_link();
    s.read_paste_last_text();
    s.start_dictation();
    s.start_speech_check();
    if (auto err = s.build_tray()) return err;
    s.apply_hotkeys();
    if (!s.setup_done()) {
        if (auto err = s.open_setup_window()) return err;
    }
    s.apply_theme(s.current_theme());
    if (s.has_main_window()) {
        s.apply_main_background();
        if (!s.main_maximized()) {
            // A window we cannot place is a cosmetic problem; the program still starts.
            if (auto err = s.fit_main_window())
                s.log("startup: couldn't move the main window onto its monitor: " + *err);
        }
    }
    return std::nullopt;
}

}  // namespace ov::shell
