#pragma once
// The foreground follower: the thread "foreground" follows every change of the window in front and
// keeps the last real application window (not one of the program's own, not a shell surface) in
// one process-wide slot, which paste-last brings back to the front.

#include <cstdint>
#include <functional>

#include "insert/target_window.h"

namespace ov::platform::insertion {
class Desktop;
}

namespace ov::insert {

// The last real target window; 0 until one was seen. Any thread, without a lock; a reader sees
// the old or the new id. Never cleared: a closed window's id stays until the next change, and its
// users check that it still exists.
WindowId last_target_window();

// Stores `window` when it qualifies: not 0, still there, not of `own_process_id`, not a shell
// surface. Any thread (the follower, and once the start-up sequence with the window then in front).
void remember_target_window(platform::insertion::Desktop& desktop, WindowId window, std::uint32_t own_process_id);

// Starts the thread "foreground" on the desktop's change events, after remembering the window in
// front now. Start-up thread; a second call while it runs does nothing. When the desktop cannot
// report changes, one log line ("insert: can't follow the foreground window") and no thread; the
// slot then keeps the start-up window. Never fails towards the caller.
void start_foreground_follower(platform::insertion::Desktop& desktop, std::uint32_t own_process_id);

// Ends and joins the follower thread; nothing when it does not run. Any thread but the follower.
void stop_foreground_follower();

// For tests: clears the slot.
void reset_last_target_window();

}  // namespace ov::insert
