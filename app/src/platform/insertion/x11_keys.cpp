// XTest key events for insertion.

#include "platform/insertion/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

#include <chrono>
#include <map>
#include <thread>

#include "common/unicode.h"
#include "platform/insertion/x11_util.h"

namespace ov::platform::insertion {
namespace {

// Virtual-key codes of the modifiers, in the order they are reported, with their keysyms.
struct ModifierKey {
    std::uint32_t vk;
    KeySym sym;
};
constexpr ModifierKey kModifiers[] = {{162, XK_Control_L}, {163, XK_Control_R}, {164, XK_Alt_L},  {165, XK_Alt_R},
                                      {160, XK_Shift_L},   {161, XK_Shift_R},   {91, XK_Super_L}, {92, XK_Super_R}};

// How long clients get to take the keys typed with a mapping before it changes again.
constexpr std::chrono::milliseconds kRemapSettleMs{100};

KeySym keysym_for(char32_t c) {
    if (c == U'\n') return XK_Return;
    if (c == U'\t') return XK_Tab;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
    return static_cast<KeySym>(0x01000000u | c);
}

}  // namespace

X11Keys::X11Keys(Display* dpy) : dpy_(dpy) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    xtest_ = XTestQueryExtension(dpy_, &event_base, &error_base, &major, &minor);
}

X11Keys::~X11Keys() {
    for (KeyCode kc : mapped_) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(dpy_, kc, 2, none, 1);
    }
    XSync(dpy_, False);
    close_display(dpy_);
}

KeyCode X11Keys::keycode_of_vk(std::uint32_t vk) {
    for (const auto& m : kModifiers) {
        if (m.vk != vk) continue;
        KeyCode kc = XKeysymToKeycode(dpy_, m.sym);
        if (!kc && m.sym == XK_Alt_R) kc = XKeysymToKeycode(dpy_, XK_ISO_Level3_Shift);
        return kc;
    }
    return 0;
}

std::vector<std::uint32_t> X11Keys::held_modifiers() {
    std::lock_guard<std::mutex> guard(mutex_);
    char keys[32] = {};
    XQueryKeymap(dpy_, keys);
    std::vector<std::uint32_t> held;
    for (const auto& m : kModifiers) {
        const KeyCode kc = keycode_of_vk(m.vk);
        if (kc && (keys[kc / 8] & (1 << (kc % 8)))) held.push_back(m.vk);
    }
    return held;
}

void X11Keys::release_keys(const std::vector<std::uint32_t>& keys, bool dummy_first) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!xtest_) return;
    if (dummy_first) {
        const KeyCode dummy = spare_keycode();
        if (dummy) {
            XTestFakeKeyEvent(dpy_, dummy, True, CurrentTime);
            XTestFakeKeyEvent(dpy_, dummy, False, CurrentTime);
        }
    }
    for (auto vk : keys) {
        if (const KeyCode kc = keycode_of_vk(vk)) XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
    }
    XSync(dpy_, False);
}

Result<void> X11Keys::send_paste(PasteKeys keys) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!xtest_) return Error("paste_failed", "XTest is missing");
    const KeyCode mod = XKeysymToKeycode(dpy_, keys == PasteKeys::ctrl_v ? XK_Control_L : XK_Shift_L);
    const KeyCode key = XKeysymToKeycode(dpy_, keys == PasteKeys::ctrl_v ? XK_v : XK_Insert);
    if (!mod || !key) return Error("paste_failed", "the keyboard has no key for the paste");
    // Whatever went down goes up again, also when a later event fails.
    std::vector<KeyCode> down;
    bool ok = true;
    for (KeyCode kc : {mod, key}) {
        if (!XTestFakeKeyEvent(dpy_, kc, True, CurrentTime)) {
            ok = false;
            break;
        }
        down.push_back(kc);
    }
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
        if (!XTestFakeKeyEvent(dpy_, *it, False, CurrentTime)) ok = false;
    }
    XSync(dpy_, False);
    if (!ok) return Error("paste_failed", "XTest sent " + std::to_string(down.size()) + "/2 keys down");
    return {};
}

KeyCode X11Keys::spare_keycode() {
    int min_kc = 0, max_kc = 0, per = 0;
    XDisplayKeycodes(dpy_, &min_kc, &max_kc);
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    if (!map) return 0;
    KeyCode spare = 0;
    // From the top: the low keycodes are the physical keys.
    for (int kc = max_kc; kc >= min_kc && !spare; --kc) {
        bool empty = true;
        for (int j = 0; j < per; ++j) {
            if (map[(kc - min_kc) * per + j] != NoSymbol) empty = false;
        }
        if (empty) spare = static_cast<KeyCode>(kc);
    }
    XFree(map);
    return spare;
}

Result<void> X11Keys::type_text(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!xtest_) return Error("type_failed", "XTest is missing");
    if (scalar_count(text) > kMaxTypedChars) return Error("type_failed", "the text is too long to type");
    const KeyCode shift = XKeysymToKeycode(dpy_, XK_Shift_L);
    int min_kc = 0, max_kc = 0, per = 0;
    XDisplayKeycodes(dpy_, &min_kc, &max_kc);
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    if (!map) return Error("type_failed", "the keyboard mapping cannot be read");
    // The keysym at level 1 or 2 of the first group of some keycode.
    std::map<KeySym, std::pair<KeyCode, bool>> direct;
    for (int kc = max_kc; kc >= min_kc; --kc) {
        for (int level = 0; level < std::min(per, 2); ++level) {
            const KeySym s = map[(kc - min_kc) * per + level];
            const bool ours = std::find(mapped_.begin(), mapped_.end(), static_cast<KeyCode>(kc)) != mapped_.end();
            if (s != NoSymbol && !ours) direct[s] = {static_cast<KeyCode>(kc), level == 1};
        }
    }
    // Keycodes without symbols, from the top (the low ones are the physical keys); the top-most
    // stays the dummy key.
    std::vector<KeyCode> spares;
    for (int kc = max_kc; kc >= min_kc; --kc) {
        bool empty = true;
        for (int j = 0; j < per; ++j) {
            if (map[(kc - min_kc) * per + j] != NoSymbol) empty = false;
        }
        if (empty) spares.push_back(static_cast<KeyCode>(kc));
    }
    XFree(map);
    if (!spares.empty()) spares.erase(spares.begin());
    // Keycodes we mapped for an earlier text are spare again (their keys were taken long since).
    spares.insert(spares.begin(), mapped_.begin(), mapped_.end());

    std::vector<KeySym> syms;
    for (std::size_t pos = 0; pos < text.size();) syms.push_back(keysym_for(decode_utf8(text, pos)));

    // Typed in chunks: the characters the layout lacks get spare keycodes, all mapped before the
    // chunk is typed; a client reads a key with the mapping it has when it gets to the key, so a
    // mapping changes only after the clients had time to take the keys typed with it.
    bool ok = true;
    std::string failure;
    std::vector<KeyCode> used;
    std::size_t i = 0;
    while (ok && i < syms.size()) {
        std::map<KeySym, KeyCode> assigned;
        std::size_t end = i;
        for (; end < syms.size(); ++end) {
            if (direct.count(syms[end]) || assigned.count(syms[end])) continue;
            if (assigned.size() == spares.size()) break;
            assigned[syms[end]] = spares[assigned.size()];
        }
        if (end == i) {
            failure = "no spare keycode for a character the layout lacks";
            ok = false;
            break;
        }
        if (!assigned.empty()) {
            if (!used.empty()) std::this_thread::sleep_for(kRemapSettleMs);
            for (const auto& [sym, kc] : assigned) {
                KeySym both[2] = {sym, sym};
                XChangeKeyboardMapping(dpy_, kc, 2, both, 1);
                if (std::find(used.begin(), used.end(), kc) == used.end()) used.push_back(kc);
            }
            XSync(dpy_, False);
        }
        for (; ok && i < end; ++i) {
            KeyCode kc = 0;
            bool need_shift = false;
            if (auto it = direct.find(syms[i]); it != direct.end()) {
                kc = it->second.first;
                need_shift = it->second.second;
            } else {
                kc = assigned[syms[i]];
            }
            if (need_shift && !(shift && XTestFakeKeyEvent(dpy_, shift, True, CurrentTime))) {
                failure = "XTest refused a key";
                ok = false;
                break;
            }
            const bool down = XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
            const bool up = XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
            if (need_shift && !XTestFakeKeyEvent(dpy_, shift, False, CurrentTime)) ok = false;
            if (!down || !up) ok = false;
            if (!ok) failure = "XTest refused a key";
        }
        XSync(dpy_, False);
    }
    // The mapping stays until the keycodes are needed again or the program ends: a client that
    // gets to the last keys late still reads them right.
    for (KeyCode kc : used) {
        if (std::find(mapped_.begin(), mapped_.end(), kc) == mapped_.end()) mapped_.push_back(kc);
    }
    XSync(dpy_, False);
    if (!ok) return Error("type_failed", failure);
    return {};
}

}  // namespace ov::platform::insertion
