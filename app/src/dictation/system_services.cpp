// The dictation thread's Services on this desktop.

#include "dictation/system_services.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include <cmath>

#include "cleanup/run_cleanup.h"
#include "cleanup/warmup.h"
#include "commands/settings.h"
#include "dictation/cue_sounds.h"
#include "dictation/sound_settings.h"
#ifdef OV_HAVE_INSERTION
#include "dictation/system_insertion.h"
#endif
#include "hotkey/hotkey_link.h"
#include "platform/audio/audio_host.h"
#include "platform/keyboard/x11_foreground.h"
#include "platform/monitors/monitors.h"
#include "platform/webview/web_shell.h"
#include "speech/speech_client.h"
#include "state/app_state.h"

namespace ov::dictation {
namespace {

using platform::webview::WebShell;

// The centre of a top-level window in root coordinates; none when it cannot be asked.
std::optional<std::pair<int, int>> window_centre(Display* dpy, std::int64_t window) {
    if (window == 0) return std::nullopt;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, static_cast<Window>(window), &a)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The x and y in the attributes are relative to the parent, which may be a window manager's
    // frame, so the window's own origin is translated to the root instead. An origin of (100, 50)
    // and a size of 800 by 600 give the centre (500, 350).
    if (!XTranslateCoordinates(dpy, static_cast<Window>(window), a.root, 0, 0, &x, &y, &child)) return std::nullopt;
    return std::make_pair(x + a.width / 2, y + a.height / 2);
}

// Falls back to the primary monitor when the display is not X11, no window is in front, or the
// window's centre lies on none of the monitors.
std::optional<platform::monitors::Monitor> monitor_in_front() {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        Display* dpy = GDK_DISPLAY_XDISPLAY(display);
        // The window in front belongs to another program and can vanish between the calls. Without
        // the trap, the resulting X error would reach GDK's handler, which ends the process.
        gdk_x11_display_error_trap_push(display);
        auto centre = window_centre(dpy, platform::keyboard::x11_foreground_window(dpy));
        gdk_x11_display_error_trap_pop_ignored(display);
        if (centre) {
            for (const auto& m : platform::monitors::all_monitors()) {
                const auto& b = m.bounds;
                // The right and bottom edges are exclusive, so a centre at x = 1920 between two
                // side-by-side monitors belongs to the right one only.
                if (centre->first >= b.x && centre->first < b.x + b.width && centre->second >= b.y &&
                    centre->second < b.y + b.height)
                    return m;
            }
        }
    }
    return platform::monitors::primary_monitor();
}

}  // namespace

// Does nothing when the shell has no "pill" window. When no monitor is found, the window is still
// shown, just not moved.
void place_and_show_pill() {
    platform::webview::WebWindow* w = platform::webview::WebShell::get().find("pill");
    if (!w) return;
    if (auto m = monitor_in_front()) {
        const double scale = m->scale > 0 ? m->scale : 1;
        // The nominal 300 by 72 size is scaled to the monitor. At scale 1.5 it is 450 by 108, so
        // in a work area of 1920 by 1040 at the origin the pill goes to x = 735, y = 932.
        const int width = static_cast<int>(std::lround(300 * scale));
        const int height = static_cast<int>(std::lround(72 * scale));
        const auto& work = m->work_area;
        const int x = work.x + (work.width - width) / 2;
        const int y = work.y + work.height - height;
        w->move_outer(x, y);
    }
    // The window does not accept the focus: showing it leaves the user's window focused.
    w->show();
}

void hide_pill_window() {
    if (platform::webview::WebWindow* w = platform::webview::WebShell::get().find("pill")) w->hide();
}

// Fills the table with small functions that look up what they need when called. Apart from
// set_setting, those that need the application state take it from their caller.
Services system_dictation_services(const std::shared_ptr<state::AppState>& app) {
    Services s;
    // A plain pointer: the audio host is not owned by the Services.
    s.audio = &platform::audio::system_audio_host();
#ifdef OV_HAVE_INSERTION
    s.insertion = system_insertion();
#endif
    // Asks for the hooks at each call, so a tray registered after start-up is picked up.
    s.tray = [] { return tray_hooks(); };
    s.set_host_recording = [](bool on) { hotkey::send_to_host(hotkey::RecordingMsg{on}); };
    s.play_start_cue = [] { play_start_cue(); };
    s.play_stop_cue = [] { play_stop_cue(); };
    // Only posts the work, because windows may be touched on the main loop alone; the caller does
    // not wait for the pill to appear.
    s.show_pill_window = [] { platform::webview::WebShell::post([] { place_and_show_pill(); }); };
    s.hide_pill_window = [] { platform::webview::WebShell::post([] { hide_pill_window(); }); };
    s.open_mic_privacy = [] { (void)open_sound_settings(); };
    s.transcribe = [](state::AppState& st, std::span<const float> samples, const std::filesystem::path& model,
                      const std::optional<std::filesystem::path>& vad, const std::string& language,
                      const std::optional<std::string>& prompt) {
        return speech::transcribe_clip(st, samples, model, vad, language, prompt);
    };
    s.read_cleanup_key = [](cleanup::CleanupJob& job) { cleanup::read_job_key(job); };
    s.cleanup = [](const cleanup::CleanupJob& job, std::string_view text, const std::atomic<bool>* cancel) {
        return cleanup::run_cleanup(job, text, cancel);
    };
    s.cleanup_job = [](state::AppState& st) { return cleanup::cleanup_job_for_dictation(st); };
    s.start_warmup = [](std::string model, std::string address) {
        cleanup::start_cleanup_warmup(std::move(model), std::move(address));
    };
    // The language switch stores its setting as the page would, follow-ups included.
    std::weak_ptr<state::AppState> weak = app;
    // The weak pointer keeps this function from prolonging the state's life. The reference
    // argument is ignored since commands::set_setting is given shared ownership, which lock
    // provides for the length of the call. Once the state is gone, the caller gets an error text
    // instead.
    s.set_setting = [weak](state::AppState&, std::string_view key, const nlohmann::json& value) {
        auto strong = weak.lock();
        if (!strong) return std::optional<std::string>("failed: shutting down");
        return commands::set_setting(nullptr, strong, key, value);
    };
    s.prune_history = [](state::AppState& st) { commands::prune_history(st); };
    return s;
}

}  // namespace ov::dictation
