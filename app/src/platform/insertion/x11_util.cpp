// Xlib helpers of the insertion backend.

#include "platform/insertion/x11_util.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <chrono>
#include <mutex>
#include <cstring>
#include <set>

namespace ov::platform::insertion {
namespace {

// Lets all X connections share the one error handler Xlib keeps per process. Opening a display
// puts it in a set; the handler drops errors of listed displays and passes the rest to the handler
// installed before. The mutex guards the set and that saved handler. The property reads rely on
// this: when a window vanishes, the Xlib call returns a failure, which becomes an empty result.
std::mutex g_displays_mutex;
std::set<Display*> g_quiet_displays;
XErrorHandler g_previous_handler = nullptr;
std::once_flag g_handler_once;

int on_x_error(Display* dpy, XErrorEvent* e) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_displays_mutex);
        if (g_quiet_displays.count(dpy)) return 0;  // a window gone while we looked at it
        previous = g_previous_handler;
    }
    return previous ? previous(dpy, e) : 0;
}

}  // namespace

Display* open_quiet_display() {
    // Once per process: a second XSetErrorHandler would return on_x_error itself as the previous
    // handler, and an error on an unlisted display would then recurse without end.
    std::call_once(g_handler_once, [] {
        XInitThreads();
        XErrorHandler previous = XSetErrorHandler(on_x_error);
        std::lock_guard<std::mutex> guard(g_displays_mutex);
        g_previous_handler = previous;
    });
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    std::lock_guard<std::mutex> guard(g_displays_mutex);
    g_quiet_displays.insert(dpy);
    return dpy;
}

void close_display(Display* dpy) {
    if (!dpy) return;
    XCloseDisplay(dpy);
    // Taken off the list only after XCloseDisplay, whose final sync can still deliver errors.
    std::lock_guard<std::mutex> guard(g_displays_mutex);
    g_quiet_displays.erase(dpy);
}

std::optional<Property> read_property(Display* dpy, Window w, Atom prop, bool remove) {
    Property out;
    long offset = 0;  // in 32-bit units
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, prop, offset, 1 << 20, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) != Success) {
            return std::nullopt;
        }
        if (type == None) {
            if (data) XFree(data);
            return std::nullopt;
        }
        const std::size_t bytes = count * bytes_per_item(format);
        if (data) out.bytes.append(reinterpret_cast<const char*>(data), bytes);
        if (data) XFree(data);
        out.type = type;
        out.format = format;
        out.items += count;
        if (after == 0) break;
        // The offset counts 32-bit units whatever the format: 4194304 items of format 8 advance it
        // by 4194304 * 8 / 32 = 1048576.
        offset += static_cast<long>(count * static_cast<unsigned long>(format) / 32);
    }
    if (remove) XDeleteProperty(dpy, w, prop);
    return out;
}

std::vector<unsigned long> read_longs(Display* dpy, Window w, Atom prop) {
    auto p = read_property(dpy, w, prop);
    std::vector<unsigned long> out;
    if (!p || p->format != 32) return out;
    out.resize(p->items);
    for (unsigned long i = 0; i < p->items; ++i) {
        long v = 0;
        // Xlib stores each 32-bit item in a long, so item i starts at i * sizeof(long). memcpy
        // avoids assuming that the string's buffer is aligned for long.
        std::memcpy(&v, p->bytes.data() + i * sizeof(long), sizeof(long));
        out[i] = static_cast<unsigned long>(v);
    }
    return out;
}

bool wait_readable(Display* dpy, int timeout_ms, int wake_fd) {
    // Events already in Xlib's queue no longer make the socket readable, so poll alone could sleep
    // on them. XPending also flushes requests whose answers we are about to wait for.
    if (XPending(dpy) > 0) return true;
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int n = poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
    return n > 0;
}

Time server_time(Display* dpy, Window w) {
    const Atom prop = XInternAtom(dpy, "_OV_TIMESTAMP", False);
    unsigned char nothing = 0;
    XChangeProperty(dpy, w, prop, XA_STRING, 8, PropModeAppend, &nothing, 0);
    XFlush(dpy);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (;;) {
        XEvent ev;
        if (XCheckTypedWindowEvent(dpy, w, PropertyNotify, &ev)) {
            if (ev.xproperty.atom == prop) return ev.xproperty.time;
            continue;
        }
        // Measured from a fixed deadline, so early wake-ups do not extend the wait; less than a
        // millisecond left rounds to 0 and gives up.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return CurrentTime;
        wait_readable(dpy, static_cast<int>(left.count()));
    }
}

}  // namespace ov::platform::insertion
