#pragma once
// The shell facilities pages may call through the bridge (each checked against the window's
// grants first): operations on the caller's own window, events, the snap-layout facility in its
// fallback form, application information and window-state.
#include "shell/bridge.h"

namespace ov::shell {

void add_shell_facilities(Bridge& bridge);

// Routes ov::emit_event / emit_event_to to the pages: posted to the main loop, never waiting.
void install_page_event_sink();

}  // namespace ov::shell
