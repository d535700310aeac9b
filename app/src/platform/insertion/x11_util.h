#pragma once
// Small Xlib helpers shared by the insertion backend: an error handler that keeps a vanished
// window from ending the program (errors on other displays go to the handler that was there
// before, GDK's), property reads, and a server timestamp.

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::platform::insertion {

// Opens a display on $DISPLAY whose protocol errors are ignored; null when there is none.
// The caller closes it with close_display.
Display* open_quiet_display();
void close_display(Display* dpy);

// A whole property: its type, format (8, 16, 32) and bytes (32-bit items as longs, as Xlib gives
// them). None when it is missing or the window is gone.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    std::string bytes;
};
std::optional<Property> read_property(Display* dpy, Window w, Atom prop, bool remove = false);

// The property as 32-bit values (atoms, windows, cardinals); empty when missing or of another format.
std::vector<unsigned long> read_longs(Display* dpy, Window w, Atom prop);

// Bytes per item of a property format as Xlib keeps them in memory.
inline std::size_t bytes_per_item(int format) {
    return format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
}

// The server's current time, read from a PropertyNotify of a zero-length append to `w`, which
// must select PropertyChangeMask. CurrentTime when no event comes within a short bound.
Time server_time(Display* dpy, Window w);

// Waits up to `timeout_ms` for the X connection (or `wake_fd`, when >= 0) to become readable.
// True when there may be events.
bool wait_readable(Display* dpy, int timeout_ms, int wake_fd = -1);

}  // namespace ov::platform::insertion
