#pragma once
// The main, setup and pill windows: their shapes, showing the right one, the setup window's
// creation and finish, theme and background colour, and fitting a restored main window back onto
// its monitor. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/webview/web_shell.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::shell {

platform::webview::WindowSpec main_window_spec();
platform::webview::WindowSpec setup_window_spec();
platform::webview::WindowSpec pill_window_spec();

// Background by the window's theme: dark (also when unknown) 21,22,24; light 245,244,236.
platform::webview::Rgba background_for(bool dark);
// "dark" -> dark, "light" -> light, anything else -> none (follow the system).
std::optional<bool> theme_choice(const std::string& theme);

// The open setup window's native handle (the process-wide pending setup window), or 0. Any
// thread may read it: insertion never pastes into this window.
std::uintptr_t pending_setup_window();
bool setup_window_pending();

void show_main_window();
// Builds the hidden setup window, colours and themes it, and records it as pending.
std::optional<std::string> open_setup_window(const std::shared_ptr<state::AppState>& state);
// The setup finish: the page's two choices (absent = not given; both absent = closed).
void finish_setup(const std::shared_ptr<state::AppState>& state, std::optional<bool> start_at_login,
                  std::optional<bool> usage_data);
void apply_theme(const std::string& theme);
void apply_window_background(platform::webview::WebWindow& w);
// Moves the main window into its monitor's work area when it does not lie wholly inside.
std::optional<std::string> fit_main_window(platform::webview::WebWindow& w);

}  // namespace ov::shell
