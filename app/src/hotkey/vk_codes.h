#pragma once
// Key identity in the core is the Windows virtual-key code, whatever the platform. These are the
// codes the hotkey logic names; the platform backends translate their own key codes to them.

#include <cstdint>

namespace ov::hotkey::vk {

inline constexpr std::uint32_t kBackspace = 8;
inline constexpr std::uint32_t kTab = 9;
inline constexpr std::uint32_t kEnter = 13;
inline constexpr std::uint32_t kShift = 16;
inline constexpr std::uint32_t kControl = 17;
inline constexpr std::uint32_t kMenu = 18;  // Alt
inline constexpr std::uint32_t kPause = 19;
inline constexpr std::uint32_t kCapsLock = 20;
inline constexpr std::uint32_t kEscape = 27;
inline constexpr std::uint32_t kSpace = 32;
inline constexpr std::uint32_t kPageUp = 33;
inline constexpr std::uint32_t kPageDown = 34;
inline constexpr std::uint32_t kEnd = 35;
inline constexpr std::uint32_t kHome = 36;
inline constexpr std::uint32_t kLeft = 37;
inline constexpr std::uint32_t kUp = 38;
inline constexpr std::uint32_t kRight = 39;
inline constexpr std::uint32_t kDown = 40;
inline constexpr std::uint32_t kPrintScreen = 44;
inline constexpr std::uint32_t kInsert = 45;
inline constexpr std::uint32_t kDelete = 46;
inline constexpr std::uint32_t k0 = 48;
inline constexpr std::uint32_t kA = 65;
inline constexpr std::uint32_t kLWin = 91;
inline constexpr std::uint32_t kRWin = 92;
inline constexpr std::uint32_t kApps = 93;
inline constexpr std::uint32_t kNumpad0 = 96;
inline constexpr std::uint32_t kMultiply = 106;
inline constexpr std::uint32_t kAdd = 107;
inline constexpr std::uint32_t kSeparator = 108;
inline constexpr std::uint32_t kSubtract = 109;
inline constexpr std::uint32_t kDecimal = 110;
inline constexpr std::uint32_t kDivide = 111;
inline constexpr std::uint32_t kF1 = 112;
inline constexpr std::uint32_t kF4 = 115;
inline constexpr std::uint32_t kF24 = 135;
inline constexpr std::uint32_t kNumLock = 144;
inline constexpr std::uint32_t kScrollLock = 145;
inline constexpr std::uint32_t kLShift = 160;
inline constexpr std::uint32_t kRShift = 161;
inline constexpr std::uint32_t kLControl = 162;
inline constexpr std::uint32_t kRControl = 163;
inline constexpr std::uint32_t kLMenu = 164;
inline constexpr std::uint32_t kRMenu = 165;
inline constexpr std::uint32_t kOem1 = 186;       // ;:
inline constexpr std::uint32_t kOemPlus = 187;    // =+
inline constexpr std::uint32_t kOemComma = 188;   // ,<
inline constexpr std::uint32_t kOemMinus = 189;   // -_
inline constexpr std::uint32_t kOemPeriod = 190;  // .>
inline constexpr std::uint32_t kOem2 = 191;       // /?
inline constexpr std::uint32_t kOem3 = 192;       // `~
inline constexpr std::uint32_t kOem4 = 219;       // [{
inline constexpr std::uint32_t kOem5 = 220;       // \|
inline constexpr std::uint32_t kOem6 = 221;       // ]}
inline constexpr std::uint32_t kOem7 = 222;       // '"
inline constexpr std::uint32_t kOem8 = 223;
inline constexpr std::uint32_t kOem102 = 226;  // the extra key beside left Shift on ISO boards
// Unassigned: the dummy key sent after a matched combination holding Alt or Win.
inline constexpr std::uint32_t kDummy = 232;

// Modifier bits, combined into a 4-bit mask.
inline constexpr std::uint8_t kBitCtrl = 1;
inline constexpr std::uint8_t kBitAlt = 2;
inline constexpr std::uint8_t kBitShift = 4;
inline constexpr std::uint8_t kBitWin = 8;

// The bit of a modifier code (16, 17, 18, 91, 92, 160-165); 0 for an ordinary key.
constexpr std::uint8_t modifier_bit(std::uint32_t code) {
    switch (code) {
        case kControl:
        case kLControl:
        case kRControl: return kBitCtrl;
        case kMenu:
        case kLMenu:
        case kRMenu: return kBitAlt;
        case kShift:
        case kLShift:
        case kRShift: return kBitShift;
        case kLWin:
        case kRWin: return kBitWin;
        default: return 0;
    }
}

constexpr bool is_modifier(std::uint32_t code) { return modifier_bit(code) != 0; }

}  // namespace ov::hotkey::vk
