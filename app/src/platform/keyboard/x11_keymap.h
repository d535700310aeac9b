#pragma once
// X keycodes <-> Windows virtual-key codes. A keycode's identity comes from its keysym in group 0
// (so the letter a user sees on the key, in the first layout), with the key's position on a
// standard board as the fallback for layouts whose group 0 is not Latin. One virtual-key code can
// sit on several keycodes.

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <vector>

namespace ov::platform::keyboard {

// The virtual-key code of a keysym; 0 when it has none.
std::uint32_t vk_from_keysym(unsigned long keysym);
// The virtual-key code by position (evdev keycodes + 8, as Xorg and Xvfb use); 0 when unknown.
std::uint32_t vk_from_position(unsigned keycode);

class X11Keymap {
public:
    // Reads the server's current keyboard mapping.
    void load(Display* dpy);

    // 0 when the keycode has no virtual-key code.
    std::uint32_t vk_of(unsigned keycode) const { return keycode < 256 ? vk_[keycode] : 0; }
    // Every keycode that gives this virtual-key code (empty for none).
    std::vector<unsigned> keycodes_of(std::uint32_t vk) const;
    // Whether the keycode's code comes from what it types rather than from where it sits (two
    // keys can share a code: on a German board "-" by its symbol and "ß" by its place).
    bool named_by_symbol(unsigned keycode) const { return keycode < 256 && by_symbol_[keycode]; }
    // A keycode with no keysym at all, for the dummy key; 0 when there is none.
    unsigned dummy_keycode() const { return dummy_; }

private:
    std::array<std::uint32_t, 256> vk_{};
    std::array<bool, 256> by_symbol_{};
    unsigned dummy_ = 0;
};

}  // namespace ov::platform::keyboard
