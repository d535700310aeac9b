#pragma once
// Whether the desktop session may take hotkeys now. On X11 the hook host sees every key, also
// while a screen locker covers the session; hotkeys must not act then.
//
// The session says so itself, and the guard follows what it says as it changes (nothing is asked
// per key press): logind's LockedHint of our session, the freedesktop and GNOME screen-saver
// services on the session bus, and the MIT screen saver of the X server. A key that wakes the
// screen counts as one pressed while it was locked or blank. Only on a bare desktop that offers
// none of the bus services does a locker show itself just by holding the keyboard: there the
// guard can probe for a grab held by another client (XGrabKeyboard, let go at once), which costs
// the window in front a focus change, so it is the last resort.

#include <memory>

namespace ov::platform::session {

enum class GrabState { free, held_elsewhere, unknown };

class SessionGuard {
public:
    virtual ~SessionGuard() = default;
    // Any thread, no round trip: locked or blanked now, or only a moment ago.
    virtual bool screen_locked() = 0;
    // Any thread: the session bus or logind offers a service that tells when the session is
    // locked or blanked; then screen_locked() is the whole answer and nothing needs probing.
    virtual bool lock_signals_on_bus() { return false; }
    // The probe (one thread at a time: the hotkey link's). Held elsewhere: a client other than
    // this connection holds the keyboard (which may also be the hook host's own grab of a
    // swallowed hotkey key while that key is down).
    virtual GrabState keyboard_grab() = 0;
    virtual bool any_key_down() = 0;
};

// None when there is no display to ask.
std::unique_ptr<SessionGuard> open_session_guard();

}  // namespace ov::platform::session
