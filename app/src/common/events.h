#pragma once
// Events from native code to the pages. The shell installs the sink; every other area only emits.
// Callable from any thread, never blocks on the pages; without a sink an event is dropped.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

using EventSink = std::function<void(std::optional<std::string> label, std::string event, std::string payload_json)>;

// To every window.
void emit_event(std::string_view event, std::string payload_json);
// To the window with this label only.
void emit_event_to(std::string_view label, std::string_view event, std::string payload_json);
// Replaces the sink (an empty function removes it).
void set_event_sink(EventSink sink);

}  // namespace ov
