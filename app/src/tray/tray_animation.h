#pragma once
// The tray's side of its animation and requests, for the tray's own code and its tests; the rest
// of the program uses tray_state.h.

#include "tray/tray_state.h"

namespace ov::tray {

// Any thread: one animation step (the next of the frames, wrapping after the last), shown on the
// main loop; nothing while idle. The tray's own timer calls it about ten times a second while
// recording or transcribing.
void advance_tray_frame();

// Any thread: the activity last reported; idle without a tray.
TrayActivity tray_activity();

// Main thread: hands a request to the dictation sink (dropped when none is set).
void send_tray_request(TrayRequest request);

}  // namespace ov::tray
