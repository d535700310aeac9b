#pragma once
// Synthesized keys on X11 for insertion, all through XTest (the keyboard hook knows XTest events
// as the program's own): the paste key, held modifiers read with XQueryKeymap and released, and
// typing a text, with a spare keycode remapped for characters the layout lacks. Internal to the
// X11 insertion backend.

#include <X11/Xlib.h>

#include <mutex>
#include <vector>

#include "platform/insertion/insertion.h"

namespace ov::platform::insertion {

class X11Keys {
public:
    // Takes ownership of `dpy` (from open_quiet_display).
    explicit X11Keys(Display* dpy);
    ~X11Keys();

    bool xtest_present() const { return xtest_; }
    std::vector<std::uint32_t> held_modifiers();
    void release_keys(const std::vector<std::uint32_t>& keys, bool dummy_first);
    Result<void> send_paste(PasteKeys keys);
    Result<void> type_text(const std::string& text);

private:
    KeyCode keycode_of_vk(std::uint32_t vk);
    KeyCode spare_keycode();

    std::mutex mutex_;
    Display* dpy_;
    bool xtest_ = false;
    std::vector<KeyCode> mapped_;  // spare keycodes holding characters of earlier texts
};

// Longest text typed key by key; longer ones are not typed (they would take minutes).
inline constexpr std::size_t kMaxTypedChars = 20000;

}  // namespace ov::platform::insertion
