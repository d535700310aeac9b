#pragma once
// The one tray record of the process: the backend showing the icon, the pictures, and what the
// menu's changing parts stand on, each part under its own lock. Built and registered once by
// build_tray; everything that updates the tray finds it here, and does nothing before then.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "platform/tray/tray.h"
#include "tray/menu_model.h"
#include "tray/tray_state.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::tray {

// The animation: what the icon shows and which frame it showed last.
struct Animation {
    TrayActivity activity = TrayActivity::idle;
    std::size_t frame = 0;
};

// The Microphone submenu as it stands: the device list it was built from and the entry behind
// each item by position ("mic:N"); no entries means it was never built.
struct MicMenuState {
    std::vector<std::string> devices;
    std::vector<std::optional<std::string>> entries;
};

struct TrayState {
    std::shared_ptr<state::AppState> app;        // settings and styles are read through it
    std::unique_ptr<platform::tray::Tray> view;  // main thread only, except view->post
    std::vector<platform::tray::Icon> frames;
    platform::tray::Icon idle_icon;

    // Lock order: animation before hotkey_text; none of them is held while waiting for anything.
    Guarded<Animation> animation;
    Guarded<std::string> hotkey_text{default_hotkey_text()};
    Guarded<std::vector<std::string>> languages;  // the codes behind "lang:N"; main thread writes
    Guarded<MicMenuState> microphones;            // main thread writes
};

// Any thread. Makes `tray` the process's tray record (a second call replaces the first; tests
// unregister with none).
void register_tray(std::shared_ptr<TrayState> tray);
// Any thread. The registered record, or none before build_tray.
std::shared_ptr<TrayState> find_tray();

}  // namespace ov::tray
