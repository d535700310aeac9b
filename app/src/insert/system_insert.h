#pragma once
// The program's text insertion on the X11 desktop: one process-wide Inserter on the X11 insertion
// facility, the foreground follower on it, and the clipboard hand-over at quit. Built only with
// the desktop.

#include <functional>

#include "insert/inserter.h"

namespace ov::insert {

// Whether the desktop offers what insertion needs (a display with XTest and XFixes). Any thread.
bool system_insertion_available();

// The process-wide inserter (created on first use; the setup window is read from the shell).
// Any thread. When the display cannot be opened, every insertion copies nothing and reports
// "clipboard_busy" (nothing is in front: describe_foreground gives none).
Inserter& system_inserter();

// Where the process-wide inserter reads the open setup window's id (0 when none). Call once at
// start-up, before the first insertion; without it no window counts as the setup window.
void set_setup_window_source(std::function<WindowId()> source);

// Start-up: remembers the window in front and starts the thread "foreground"; from then on typing
// notices name the process of their window. Never fails.
void start_system_follower();

// Quit: stops the follower and runs Inserter::finish_at_quit (the clipboard manager gets our
// clipboard). Main thread, after the last insertion.
void finish_system_insertion();

}  // namespace ov::insert
