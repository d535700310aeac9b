#pragma once
// The dictation thread's Services on this desktop: the system's microphones, text insertion, the
// hook host's recording flag, the cue sounds, the pill window (placed and shown from the GTK main
// loop, never taking the focus), the sound settings, the speech worker, cleanup and settings.
// Built only with the desktop.

#include <memory>

#include "dictation/services.h"

namespace ov::state {
struct AppState;
}

namespace ov::dictation {

// Start-up thread. `open_settings` (main window on the settings page) is the shell's to fill in.
Services system_dictation_services(const std::shared_ptr<state::AppState>& app);

// Main thread: centres the pill at the bottom of the work area of the monitor that holds the
// window in front (the primary monitor when there is none) and shows it without activating it.
void place_and_show_pill();
// Main thread.
void hide_pill_window();

}  // namespace ov::dictation
