// Keysyms and key positions to virtual-key codes (no X server needed).

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "platform/keyboard/key_names.h"
#include "platform/keyboard/x11_keymap.h"

namespace ov::platform::keyboard {
namespace {

// Several keysyms may share one code: both cases of a letter give the capital's code,
// ISO_Level3_Shift counts as the right Alt, and ISO_Left_Tab, which Shift+Tab produces, is still
// Tab. Function keys count up from 112, so F9 is 112 + 8 = 120. The result 0 means that the keysym
// has no code, as for Cyrillic and "ö".
TEST(X11Keymap, KeysymsGiveTheirVirtualKeyCodes) {
    const std::vector<std::pair<unsigned long, std::uint32_t>> cases = {
        {XK_a, 65},
        {XK_Z, 90},
        {XK_0, 48},
        {XK_9, 57},
        {XK_F1, 112},
        {XK_F9, 120},
        {XK_F24, 135},
        {XK_Control_L, 162},
        {XK_Control_R, 163},
        {XK_Shift_L, 160},
        {XK_Shift_R, 161},
        {XK_Alt_L, 164},
        {XK_Alt_R, 165},
        {XK_ISO_Level3_Shift, 165},
        {XK_Super_L, 91},
        {XK_Super_R, 92},
        {XK_Escape, 27},
        {XK_Tab, 9},
        {XK_ISO_Left_Tab, 9},
        {XK_Return, 13},
        {XK_KP_Enter, 13},
        {XK_space, 32},
        {XK_BackSpace, 8},
        {XK_Caps_Lock, 20},
        {XK_Prior, 33},
        {XK_Next, 34},
        {XK_End, 35},
        {XK_Home, 36},
        {XK_Left, 37},
        {XK_Up, 38},
        {XK_Right, 39},
        {XK_Down, 40},
        {XK_Insert, 45},
        {XK_Delete, 46},
        {XK_KP_0, 96},
        {XK_KP_9, 105},
        {XK_KP_Multiply, 106},
        {XK_KP_Add, 107},
        {XK_KP_Subtract, 109},
        {XK_KP_Decimal, 110},
        {XK_KP_Divide, 111},
        {XK_Num_Lock, 144},
        {XK_Scroll_Lock, 145},
        {XK_semicolon, 186},
        {XK_equal, 187},
        {XK_comma, 188},
        {XK_minus, 189},
        {XK_period, 190},
        {XK_slash, 191},
        {XK_grave, 192},
        {XK_bracketleft, 219},
        {XK_backslash, 220},
        {XK_bracketright, 221},
        {XK_apostrophe, 222},
        {XK_less, 226},
        {XK_Cyrillic_a, 0},
        {XK_odiaeresis, 0},
        {NoSymbol, 0},
    };
    for (const auto& [ks, vk] : cases) EXPECT_EQ(vk_from_keysym(ks), vk) << "keysym " << ks;
}

// The code follows from the place on the board, whatever the layout types there: 47, right of L,
// is 186. Letter and digit codes equal their ASCII values, hence 'Q' for 81. The rows test both
// ends of each run of keys; 9 (Escape) and 67 (F1) lie outside the block and give 0.
TEST(X11Keymap, PositionsOfTheMainBlockForNonLatinLayouts) {
    // X keycodes as Xorg's evdev rules number them.
    const std::vector<std::pair<unsigned, std::uint32_t>> cases = {
        {10, '1'}, {19, '0'}, {24, 'Q'}, {33, 'P'}, {38, 'A'}, {46, 'L'}, {52, 'Z'}, {58, 'M'},
        {20, 189}, {21, 187}, {34, 219}, {35, 221}, {47, 186}, {48, 222}, {49, 192}, {51, 220},
        {59, 188}, {60, 190}, {61, 191}, {94, 226}, {9, 0},    {67, 0},   {200, 0},
    };
    for (const auto& [kc, vk] : cases) EXPECT_EQ(vk_from_position(kc), vk) << "keycode " << kc;
}

// Keys that type no visible character give an empty label. "ß" and "÷" stay unchanged: taking 0x20
// off "÷" (0xF7), as for the letters around it, would give "×". Keysyms from 0x1000000 up carry a
// Unicode code point, so 0x10020AC is U+20AC; a surrogate (0xD800) and a value past 0x10FFFF give
// no label.
TEST(X11Keymap, KeysymLabelsAreTheCharactersInUpperCase) {
    const std::vector<std::pair<unsigned long, std::string>> cases = {
        {XK_a, "A"},
        {XK_semicolon, ";"},
        {XK_udiaeresis, "\xC3\x9C"},
        {XK_ssharp, "\xC3\x9F"},
        {XK_division, "\xC3\xB7"},
        {XK_Cyrillic_ef, ""},
        {0x10020AC, "\xE2\x82\xAC"},
        {XK_F5, ""},
        {XK_space, ""},
        {XK_Return, ""},
        {0x100D800, ""},
        {0x1110000, ""},
    };
    for (const auto& [ks, label] : cases) EXPECT_EQ(keysym_label(ks), label) << "keysym " << ks;
}

}  // namespace
}  // namespace ov::platform::keyboard
