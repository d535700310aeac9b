#pragma once
// The mark on every key event the program synthesizes (text insertion, the dummy key), so that
// the keyboard hook leaves them alone. On Windows it travels in the event's extra-information
// field. On X11 there is no such field: everything the program synthesizes goes through XTest,
// and the hook treats every event from an XTEST device as synthesized instead.

#include <cstdint>

namespace ov::hotkey {

inline constexpr std::uint32_t KEY_MARKER = 0x4F564B4D;  // "OVKM"

}  // namespace ov::hotkey
