// This file holds the X11 keymap: X keycodes to Windows virtual-key codes and back, from the
// keysym in group 0 or else the key's position on a standard board.
#include "platform/keyboard/x11_keymap.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace ov::platform::keyboard {

// Fills a table indexed by keycode with virtual-key codes and answers reverse lookups by scanning
// it. Loading tries the keysym first and falls back to the key's position only when the symbol has
// no code, recording which of the two decided. Zero means "no code" throughout, in both helper
// functions and in the table. Lookups reflect the last load, so a changed keyboard mapping needs
// another one.
std::uint32_t vk_from_keysym(unsigned long ks) {
    // Both letter cases fold to the uppercase code: XK_c gives 'A' + 2 = 67, the same as XK_C.
    if (ks >= XK_a && ks <= XK_z) return static_cast<std::uint32_t>('A' + (ks - XK_a));
    if (ks >= XK_A && ks <= XK_Z) return static_cast<std::uint32_t>('A' + (ks - XK_A));
    if (ks >= XK_0 && ks <= XK_9) return static_cast<std::uint32_t>('0' + (ks - XK_0));
    if (ks >= XK_F1 && ks <= XK_F24) return static_cast<std::uint32_t>(112 + (ks - XK_F1));
    if (ks >= XK_KP_0 && ks <= XK_KP_9) return static_cast<std::uint32_t>(96 + (ks - XK_KP_0));
    switch (ks) {
        case XK_BackSpace: return 8;
        case XK_Tab:
        case XK_ISO_Left_Tab: return 9;
        case XK_Clear:
        case XK_KP_Begin: return 12;
        case XK_Return:
        case XK_KP_Enter: return 13;
        case XK_Pause: return 19;
        case XK_Caps_Lock: return 20;
        case XK_Escape: return 27;
        case XK_space: return 32;
        // Keypad navigation symbols share the codes of the dedicated keys, so a reverse lookup can
        // return both keycodes.
        case XK_Prior:
        case XK_KP_Prior: return 33;
        case XK_Next:
        case XK_KP_Next: return 34;
        case XK_End:
        case XK_KP_End: return 35;
        case XK_Home:
        case XK_KP_Home: return 36;
        case XK_Left:
        case XK_KP_Left: return 37;
        case XK_Up:
        case XK_KP_Up: return 38;
        case XK_Right:
        case XK_KP_Right: return 39;
        case XK_Down:
        case XK_KP_Down: return 40;
        case XK_Print: return 44;
        case XK_Insert:
        case XK_KP_Insert: return 45;
        case XK_Delete:
        case XK_KP_Delete: return 46;
        case XK_Super_L: return 91;
        case XK_Super_R: return 92;
        case XK_Menu: return 93;
        case XK_KP_Multiply: return 106;
        case XK_KP_Add: return 107;
        case XK_KP_Separator: return 108;
        case XK_KP_Subtract: return 109;
        case XK_KP_Decimal: return 110;
        case XK_KP_Divide: return 111;
        case XK_Num_Lock: return 144;
        case XK_Scroll_Lock: return 145;
        // Left and right modifiers keep separate codes; the side-neutral 16, 17 and 18 are never
        // produced, so a reverse lookup of those finds nothing.
        case XK_Shift_L: return 160;
        case XK_Shift_R: return 161;
        case XK_Control_L: return 162;
        case XK_Control_R: return 163;
        case XK_Alt_L:
        case XK_Meta_L: return 164;
        // AltGr usually reports XK_ISO_Level3_Shift, which counts as the right Alt key here.
        case XK_Alt_R:
        case XK_Meta_R:
        case XK_ISO_Level3_Shift: return 165;
        case XK_semicolon:
        case XK_colon: return 186;
        case XK_equal:
        case XK_plus: return 187;
        case XK_comma: return 188;
        case XK_minus: return 189;
        case XK_period: return 190;
        case XK_slash: return 191;
        case XK_grave:
        case XK_asciitilde: return 192;
        case XK_bracketleft: return 219;
        case XK_backslash: return 220;
        case XK_bracketright: return 221;
        case XK_apostrophe: return 222;
        case XK_less:
        case XK_greater: return 226;
        default: return 0;
    }
}

// Each row is a run of consecutive keycodes, so the offset from its first key indexes the string:
// keycode 26 gives kRowQ[2], 'E' (69). The range checks keep the index inside the string.
std::uint32_t vk_from_position(unsigned kc) {
    // Main block of a standard board by evdev position (X keycode = evdev code + 8).
    static constexpr const char* kRowDigits = "1234567890";
    static constexpr const char* kRowQ = "QWERTYUIOP";
    static constexpr const char* kRowA = "ASDFGHJKL";
    static constexpr const char* kRowZ = "ZXCVBNM";
    if (kc >= 10 && kc <= 19) return static_cast<std::uint32_t>(kRowDigits[kc - 10]);
    if (kc >= 24 && kc <= 33) return static_cast<std::uint32_t>(kRowQ[kc - 24]);
    if (kc >= 38 && kc <= 46) return static_cast<std::uint32_t>(kRowA[kc - 38]);
    if (kc >= 52 && kc <= 58) return static_cast<std::uint32_t>(kRowZ[kc - 52]);
    switch (kc) {
        case 20: return 189;
        case 21: return 187;
        case 34: return 219;
        case 35: return 221;
        case 47: return 186;
        case 48: return 222;
        case 49: return 192;
        case 51: return 220;
        case 59: return 188;
        case 60: return 190;
        case 61: return 191;
        case 94: return 226;
        default: return 0;
    }
}

void X11Keymap::load(Display* dpy) {
    // Cleared first so that keycodes outside the server's range, or dropped since an earlier load,
    // read as unmapped.
    vk_.fill(0);
    by_symbol_.fill(false);
    dummy_ = 0;
    int min_kc = 8, max_kc = 255;
    XDisplayKeycodes(dpy, &min_kc, &max_kc);
    // The 256 limit matches the array sizes and what a KeyCode can hold.
    for (int kc = min_kc; kc <= max_kc && kc < 256; ++kc) {
        const auto code = static_cast<KeyCode>(kc);
        KeySym base = XkbKeycodeToKeysym(dpy, code, 0, 0);
        KeySym shifted = XkbKeycodeToKeysym(dpy, code, 0, 1);
        std::uint32_t v = 0;
        // Keypad digits sit on the second level (the first is the navigation meaning).
        if (shifted >= XK_KP_0 && shifted <= XK_KP_9) v = vk_from_keysym(shifted);
        else if (shifted == XK_KP_Decimal) v = vk_from_keysym(shifted);
        // Keypad 7 has already become 103 from XK_KP_7; its base symbol XK_KP_Home would have made
        // it 36, the same as Home. Other keys go by their unshifted symbol.
        if (v == 0) v = vk_from_keysym(base);
        // Must be recorded before the positional fallback, which would otherwise count as a symbol
        // match.
        by_symbol_[static_cast<std::size_t>(kc)] = v != 0;
        // A key without a base symbol gets no positional code, so the dummy keycode stays at 0.
        if (v == 0 && base != NoSymbol) v = vk_from_position(static_cast<unsigned>(kc));
        vk_[static_cast<std::size_t>(kc)] = v;

        // A key counts as empty only if all 16 group and level combinations are, since some carry
        // symbols only on later ones.
        bool any_symbol = false;
        for (int group = 0; group < 4 && !any_symbol; ++group)
            for (int level = 0; level < 4 && !any_symbol; ++level)
                any_symbol = XkbKeycodeToKeysym(dpy, code, group, level) != NoSymbol;
        if (!any_symbol) dummy_ = static_cast<unsigned>(kc);  // the highest one wins
    }
}

// Results are in ascending keycode order. On a German board 189 gives 20 (by place) and 61 (by
// symbol), which named_by_symbol tells apart.
std::vector<unsigned> X11Keymap::keycodes_of(std::uint32_t vk) const {
    std::vector<unsigned> out;
    // Zero marks unmapped entries, so searching for it would return every unused keycode.
    if (vk == 0) return out;
    for (unsigned kc = 0; kc < vk_.size(); ++kc)
        if (vk_[kc] == vk) out.push_back(kc);
    return out;
}

}  // namespace ov::platform::keyboard
