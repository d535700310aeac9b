#pragma once
// Bringing the tray menu in line with the stored settings: the paste and incognito items, the
// start item's hotkey text, and the Style, Language and Microphone submenus. Each call reads the
// settings (and styles) on the calling thread, which must not hold the database lock, and queues
// the menu change on the main loop without waiting for it. Before the tray exists each does
// nothing.

#include <optional>
#include <string>
#include <vector>

namespace ov::tray {

// Any thread. Paste item's key text from `paste_hotkey`, incognito check from `incognito`.
void refresh_tray_items();
// Any thread. The tray's part of applying the hotkeys: the start item's key text from `hotkey`,
// then refresh_tray_items.
void refresh_tray_hotkeys();
// Any thread. Rebuilds the Style submenu and its label.
void refresh_style_menu();
// Any thread. Rebuilds the Language submenu and its label and the codes behind its items.
void refresh_language_menu();
// Any thread. With a device list: rebuilds the Microphone submenu from it unless it equals the
// list the submenu was built from. Without one: rebuilds from the stored list (the choice
// changed). The items and the entries behind them are replaced together on the main loop.
void refresh_mic_menu(std::optional<std::vector<std::string>> devices);

}  // namespace ov::tray
