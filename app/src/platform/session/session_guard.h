#pragma once
// Whether the desktop session may take hotkeys now. On X11 the hook host sees every key, also
// while a screen locker covers the session; hotkeys must not act then. A locked or blanked screen
// (the MIT screen saver is on) or another client's active keyboard grab (every screen locker
// holds one) blocks them.
//
// Linux/X11: its own display connections; the saver's state and its notifications (a key that
// wakes the screen is still one pressed while it was on), a momentary
// XGrabKeyboard for a grab held by somebody else, XQueryKeymap for keys held down.

#include <memory>

namespace ov::platform::session {

enum class GrabState { free, held_elsewhere, unknown };

class SessionGuard {
public:
    virtual ~SessionGuard() = default;
    // Any one thread at a time (the hotkey link's).
    virtual bool screen_locked() = 0;
    // Held elsewhere: a client other than this connection holds the keyboard (which may also be
    // the hook host's own short grab of a swallowed hotkey key while it is down).
    virtual GrabState keyboard_grab() = 0;
    virtual bool any_key_down() = 0;
};

// None when there is no display to ask.
std::unique_ptr<SessionGuard> open_session_guard();

}  // namespace ov::platform::session
