#include "shell/app_windows.h"

#include <atomic>

#include "app_config.h"
#include "applog/log.h"
#include "platform/texts/texts.h"
#include "common/events.h"
#include "shell/fit_window.h"
#include "platform/monitors/monitors.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "state/sign_in_start.h"
#include "usage/usage.h"
#include "usage/usage_sync.h"

namespace ov::shell {

using platform::webview::WebShell;
using platform::webview::WebWindow;
using platform::webview::WindowSpec;

namespace {
// Written on the main thread only; read by insertion from its own thread.
std::atomic<bool> g_setup_pending{false};
std::atomic<std::uintptr_t> g_setup_handle{0};
}  // namespace

// The main window's shape comes from the application's configuration.
platform::webview::WindowSpec main_window_spec() {
    const auto& m = config::main_window();
    platform::webview::WindowSpec s;
    s.label = std::string(m.label);
    s.page = "/" + std::string(m.page);
    s.title = std::string(m.title);
    s.width = m.width;
    s.height = m.height;
    s.min_width = m.min_width;
    s.min_height = m.min_height;
    s.decorations = m.decorations;
    s.resizable = m.resizable;
    s.center = m.center;
    s.background = {m.background.r, m.background.g, m.background.b, m.background.a};
    return s;
}

platform::webview::WindowSpec setup_window_spec() {
    platform::webview::WindowSpec s;
    s.label = "setup";
    s.page = "/setup.html";
    s.title = "Orvanta setup";
    s.width = 760;
    s.height = 540;
    s.decorations = false;
    s.resizable = false;
    s.maximizable = false;
    s.center = true;
    s.background = {21, 22, 24, 255};
    return s;
}

platform::webview::WindowSpec pill_window_spec() {
    platform::webview::WindowSpec s;
    s.label = "pill";
    s.page = "/pill.html";
    s.title = "Orvanta";
    s.width = 300;
    s.height = 72;
    s.decorations = false;
    s.resizable = false;
    s.maximizable = false;
    s.transparent = true;
    s.keep_above = true;
    s.skip_taskbar = true;
    s.takes_focus = false;
    s.center = false;
    s.background = {21, 22, 24, 255};  // used only where the screen cannot show transparency
    // The pill is wanted for a dictation, not at start: its page waits for the main window's.
    s.page_when_needed = true;
    return s;
}

platform::webview::Rgba background_for(bool dark) {
    return dark ? platform::webview::Rgba{21, 22, 24, 255} : platform::webview::Rgba{245, 244, 236, 255};
}

std::optional<bool> theme_choice(const std::string& theme) {
    if (theme == "dark") return true;
    if (theme == "light") return false;
    return std::nullopt;
}

bool setup_window_pending() { return g_setup_pending.load(); }
std::uintptr_t pending_setup_window() { return g_setup_handle.load(); }

void show_main_window() {
    auto& shell = platform::webview::WebShell::get();
    platform::webview::WebWindow* target = nullptr;
    if (g_setup_pending.load()) target = shell.find("setup");
    if (!target) target = shell.find("main");
    if (!target) return;
    target->unminimize();
    target->show();
    target->present();
}

std::optional<std::string> open_setup_window(const std::shared_ptr<state::AppState>& state) {
    std::string error;
    platform::webview::WebWindow* w = platform::webview::WebShell::get().create_window(setup_window_spec(), &error);
    if (!w) return error;
    apply_window_background(*w);
    apply_theme(state::load_settings(*state).theme);
    // Without a native handle the window still works; insertion just cannot recognise it.
    g_setup_handle.store(w->native_handle());
    g_setup_pending.store(true);
    return std::nullopt;
}

void finish_setup(const std::shared_ptr<state::AppState>& state, std::optional<bool> start_at_login,
                  std::optional<bool> usage_data) {
    if (start_at_login) {
        if (auto err = state::set_start_with_windows(*start_at_login))
            applog::log_line(std::string(platform::texts::platform_text(
                                 platform::texts::PlatformText::sign_in_start_change_failed)) +
                             *err);
    }
    std::string how = "closed";
    if (usage_data) {
        {
            auto db = state->db.lock();
            try {
                state::put_setting(*db, "usage_data", *usage_data);
            } catch (const std::exception&) {
                // ignored: the consent below still records the answer
            }
        }
        usage::answer_consent(state, *usage_data);
        how = "done";
    }
    {
        auto db = state->db.lock();
        usage::track_usage(*db, "setup_finished", json{{"how", how}});
    }
    {
        auto db = state->db.lock();
        try {
            state::put_setting(*db, "setup_done", true);
        } catch (const std::exception& e) {
            applog::log_line(std::string("setup: couldn't save setup_done: ") + e.what());
        }
    }
    g_setup_pending.store(false);
    g_setup_handle.store(0);
    emit_event("settings-changed", "null");
    platform::webview::WebShell::get().destroy_window("setup");
    show_main_window();
}

void apply_theme(const std::string& theme) {
    // GTK's dark preference is one setting for the whole program; the pages' prefers-color-scheme
    // follows it in every window.
    platform::webview::WebShell::get().set_theme(theme_choice(theme));
}

void apply_window_background(platform::webview::WebWindow& w) { w.set_background(background_for(w.dark_theme())); }

std::optional<std::string> fit_main_window(platform::webview::WebWindow& w) {
    auto outer = w.outer_rect();
    if (!outer) return std::string("the main window's position is not known");
    // The monitor is chosen by the window's own rectangle: a hidden window, as at start, is not yet
    // where window-state persistence has placed it, so the display cannot say which monitor it is on.
    const auto monitors = platform::monitors::all_monitors();
    std::vector<Rect> bounds;
    for (const auto& m : monitors) bounds.push_back({m.bounds.x, m.bounds.y, m.bounds.width, m.bounds.height});
    std::optional<platform::monitors::Monitor> monitor;
    if (auto i = monitor_under({outer->x, outer->y, outer->width, outer->height}, bounds)) monitor = monitors[*i];
    if (!monitor) monitor = platform::monitors::primary_monitor();
    if (!monitor) return std::nullopt;
    const auto& wa = monitor->work_area;
    auto fitted = fit_into_work_area(Rect{outer->x, outer->y, outer->width, outer->height},
                                     Rect{wa.x, wa.y, wa.width, wa.height});
    if (!fitted) return std::nullopt;
    if (fitted->width != outer->width || fitted->height != outer->height) {
        if (!w.resize_outer(fitted->width, fitted->height)) return std::string("couldn't resize the main window");
    }
    if (!w.move_outer(fitted->x, fitted->y)) return std::string("couldn't move the main window");
    return std::nullopt;
}

}  // namespace ov::shell
