#pragma once
// What the rest of the program tells the tray while it runs: the dictation state that drives the
// status line, the start item and the icon animation, the dictation hotkey's text, and where the
// tray's start and paste items send their requests. Every call here may come from any thread: it
// only records the change and queues the screen work on the main loop, never waiting for it.
// Without a tray (none registered yet, or the desktop has no tray host) each call does nothing.

#include <cstdint>
#include <functional>
#include <string>

namespace ov::tray {

// The tray's view of the dictation, as the dictation thread reports it.
enum class TrayActivity : std::uint8_t { idle = 0, recording = 1, transcribing = 2 };

// Any thread, never blocks. A change of activity restarts the animation at its first frame,
// sets the status text ("Orvanta: Ready" / "Orvanta: Listening" / "Orvanta: Transcribing") and
// the start item ("Start dictation" or, while recording, "Stop dictation", greyed while
// transcribing); back to idle the still icon returns at once. The same activity again changes
// nothing. The tray animates by itself (about ten frames a second) while not idle; nothing ticks
// while idle, so callers report changes only.
void set_tray_state(TrayActivity activity);

// Any thread, never blocks. The display text of the dictation hotkey ("Ctrl+Win"), shown as the
// start item's key text from now on.
void set_tray_hotkey_text(std::string text);

// What the tray's own items ask of the dictation thread.
enum class TrayRequest : std::uint8_t {
    toggle,      // "start": start a recording when idle, stop it while recording
    paste_last,  // "paste_last": paste the last transcript
};

// Receives the tray's requests on the main thread; must not block (it sends on the dictation
// channel). An empty function drops them.
using DictationSink = std::function<void(TrayRequest)>;

// Any thread. Set by the shell once the dictation channel exists; replaces any earlier sink.
void set_dictation_sink(DictationSink sink);

}  // namespace ov::tray
