#pragma once
// Display names of keys for captured hotkeys: a key that types a character is named by that
// character in the user's first keyboard layout ("Ü" on a German board where a US board has
// ";"), every other key by its layout-independent name ("F5", "Space", "Page Up").

#include <cstdint>
#include <string>

namespace ov::platform::keyboard {

// Usable as the KeyNameFn of hotkey_from_keys. Connects to the display for the lookup; without
// one the layout-independent name is used.
std::string key_display_name(std::uint32_t vk);

// The character a keysym types, as UTF-8 upper case; empty for keysyms that type none.
std::string keysym_label(unsigned long keysym);

}  // namespace ov::platform::keyboard
