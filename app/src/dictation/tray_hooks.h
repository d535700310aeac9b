#pragma once
// What the dictation thread tells the tray: its state (idle, recording, transcribing), one frame
// of the busy animation, and a fresh microphone list. The tray implements it; without a tray the
// default does nothing. Calls come from the dictation thread: an implementation posts its GTK work
// to the main loop and never waits for it.

#include <memory>
#include <string>
#include <vector>

namespace ov::dictation {

enum class TrayPhase : int { idle = 0, recording = 1, transcribing = 2 };

class TrayHooks {
public:
    virtual ~TrayHooks() = default;
    virtual void set_tray_state(TrayPhase) {}
    virtual void advance_tray_frame() {}
    virtual void refresh_mic_menu(const std::vector<std::string>& /*names*/) {}
};

// Any thread. Replaces the process's tray hooks (null puts the no-op default back).
void set_tray_hooks(std::shared_ptr<TrayHooks> hooks);
// Any thread: the current hooks, never null.
std::shared_ptr<TrayHooks> tray_hooks();

}  // namespace ov::dictation
