#pragma once
// Building the tray once at start-up, and what its menu items and its left click do. The
// application's part (settings, windows, navigation, quitting, device listing) comes in as
// TrayActions, so this code links neither the command layer nor the window shell.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/tray/tray.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::tray {

struct TrayActions {
    // Stores one setting as the Settings page would; none on success, else the refusal.
    std::function<std::optional<std::string>(std::string_view key, const nlohmann::json& value)> set_setting;
    std::function<void()> show_main_window;                  // the setup window while setup is open
    std::function<void(std::string_view)> navigate;          // "navigate" event with the route
    std::function<void()> quit;                              // ends the program with exit code 0
    std::function<std::vector<std::string>()> list_devices;  // input device names; empty: not filled
};

using OpenTray =
    std::function<std::unique_ptr<platform::tray::Tray>(platform::tray::TrayConfig, platform::tray::TrayEvents)>;

// Main thread, once. Builds the menu and the pictures, opens the tray through `open`, registers
// the tray record, fills the Style and Language submenus, and starts the thread that fills the
// Microphone submenu (later device changes come from the dictation thread's periodic check, through
// refresh_mic_menu). Returns the error that stops the start-up, or none.
std::optional<std::string> build_tray(std::shared_ptr<state::AppState> app, TrayActions actions, const OpenTray& open);

// Main thread: what choosing the menu item `id` does.
void on_tray_menu_event(const TrayActions& actions, std::string_view id);

}  // namespace ov::tray
