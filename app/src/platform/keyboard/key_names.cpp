// This file holds the display names of keys on X11: the character a key types in the first
// keyboard layout (through XKB), else the fixed name of its virtual-key code.
#include "platform/keyboard/key_names.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "hotkey/hotkey_record.h"
#include "platform/keyboard/x11_keymap.h"

namespace ov::platform::keyboard {
namespace {

std::string utf8(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Keys named by the character they type: letters, digits and the punctuation keys.
bool types_a_character(std::uint32_t vk) {
    return (vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90) || (vk >= 186 && vk <= 192) || (vk >= 219 && vk <= 223) ||
           vk == 226;
}

}  // namespace

std::string keysym_label(unsigned long ks) {
    std::uint32_t cp = 0;
    if ((ks >= 0x21 && ks <= 0x7E) || (ks >= 0xA1 && ks <= 0xFF)) {
        cp = static_cast<std::uint32_t>(ks);  // Latin-1 keysyms are their code points
    } else if ((ks & 0xFF000000ul) == 0x01000000ul) {
        cp = static_cast<std::uint32_t>(ks & 0x00FFFFFFul);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    } else {
        return {};
    }
    if (cp >= 'a' && cp <= 'z') cp -= 0x20;
    else if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) cp -= 0x20;  // à..þ -> À..Þ
    return utf8(cp);
}

std::string key_display_name(std::uint32_t vk) {
    if (!types_a_character(vk)) return hotkey::default_key_name(vk);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return hotkey::default_key_name(vk);
    X11Keymap map;
    map.load(dpy);
    // A key that has the code by what it types names it best; one that has it by its place
    // only where no other does.
    std::string name;
    for (const bool by_symbol : {true, false}) {
        for (unsigned kc : map.keycodes_of(vk)) {
            if (map.named_by_symbol(kc) != by_symbol) continue;
            name = keysym_label(XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(kc), 0, 0));
            if (!name.empty()) break;
        }
        if (!name.empty()) break;
    }
    XCloseDisplay(dpy);
    return name.empty() ? hotkey::default_key_name(vk) : name;
}

}  // namespace ov::platform::keyboard
