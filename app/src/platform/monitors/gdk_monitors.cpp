// This file holds the Linux backend of the monitors facility: the X server's RandR monitors,
// with GDK's work area and scale where GDK knows the monitor, in physical pixels.
#include "platform/monitors/monitors.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace ov::platform::monitors {

namespace {

Monitor describe(GdkMonitor* m, GdkDisplay* display) {
    Monitor out;
    GdkRectangle geo, work;
    gdk_monitor_get_geometry(m, &geo);
    gdk_monitor_get_workarea(m, &work);
    out.scale = gdk_monitor_get_scale_factor(m);
    const int s = out.scale;
    out.bounds = {geo.x * s, geo.y * s, geo.width * s, geo.height * s};
    out.work_area = {work.x * s, work.y * s, work.width * s, work.height * s};
    out.primary = gdk_display_get_primary_monitor(display) == m;
    return out;
}

std::vector<Monitor> gdk_monitors(GdkDisplay* display) {
    std::vector<Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        out.push_back(describe(gdk_display_get_monitor(display, i), display));
    }
    return out;
}

bool same_rect(const ScreenRect& a, const ScreenRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::optional<ScreenRect> intersection(const ScreenRect& a, const ScreenRect& b) {
    const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) return std::nullopt;
    return ScreenRect{left, top, right - left, bottom - top};
}

// The window manager's work area of the current desktop (_NET_WORKAREA); none without one.
std::optional<ScreenRect> ewmh_work_area(Display* dpy, Window root) {
    auto cardinals = [&](const char* name, std::vector<long>& values) {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, root, XInternAtom(dpy, name, False), 0, 4096, False, XA_CARDINAL, &type, &format,
                               &n, &after, &data) != Success)
            return false;
        if (data && format == 32) {
            const long* v = reinterpret_cast<const long*>(data);
            values.assign(v, v + n);
        }
        if (data) XFree(data);
        return !values.empty();
    };
    std::vector<long> area, desktop;
    if (!cardinals("_NET_WORKAREA", area) || area.size() < 4) return std::nullopt;
    std::size_t d = 0;
    if (cardinals("_NET_CURRENT_DESKTOP", desktop) && (desktop[0] + 1) * 4 <= static_cast<long>(area.size()))
        d = static_cast<std::size_t>(desktop[0]);
    return ScreenRect{static_cast<int>(area[d * 4]), static_cast<int>(area[d * 4 + 1]),
                      static_cast<int>(area[d * 4 + 2]), static_cast<int>(area[d * 4 + 3])};
}

// GDK builds its list from the RandR outputs, so a monitor without an output of its own (one
// screen split in two with `xrandr --setmonitor NAME GEOMETRY none`) is missing from it, and a
// window on it counts as being on its neighbour. The X server's list of RandR monitors has them
// all: each is taken as GDK describes it when GDK has a monitor of that geometry, otherwise with
// the window manager's work area on it and the display's scale.
std::vector<Monitor> randr_monitors(GdkDisplay* display, const std::vector<Monitor>& known) {
    std::vector<Monitor> out;
    if (!GDK_IS_X11_DISPLAY(display)) return out;
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(dpy, &event_base, &error_base) || !XRRQueryVersion(dpy, &major, &minor) ||
        major * 100 + minor < 105)
        return out;
    const Window root = DefaultRootWindow(dpy);
    gdk_x11_display_error_trap_push(display);
    int n = 0;
    XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &n);
    const auto work = ewmh_work_area(dpy, root);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (!list) return out;
    const int scale = known.empty() ? 1 : known.front().scale;
    for (int i = 0; i < n; ++i) {
        const ScreenRect bounds{list[i].x, list[i].y, list[i].width, list[i].height};
        if (bounds.width <= 0 || bounds.height <= 0) continue;
        auto same =
            std::find_if(known.begin(), known.end(), [&](const Monitor& m) { return same_rect(m.bounds, bounds); });
        if (same != known.end()) {
            out.push_back(*same);
            continue;
        }
        Monitor m;
        m.bounds = bounds;
        m.work_area = bounds;
        if (work)
            if (auto inside = intersection(bounds, *work)) m.work_area = *inside;
        m.scale = scale > 0 ? scale : 1;
        m.primary = list[i].primary != 0;
        out.push_back(m);
    }
    XRRFreeMonitors(list);
    // Every monitor GDK knows stays in the list, whatever RandR says.
    for (const auto& k : known) {
        if (std::none_of(out.begin(), out.end(), [&](const Monitor& m) { return same_rect(m.bounds, k.bounds); }))
            out.push_back(k);
    }
    return out;
}

std::vector<Monitor> monitors_of(GdkDisplay* display) {
    auto known = gdk_monitors(display);
    auto all = randr_monitors(display, known);
    return all.empty() ? known : all;
}

}  // namespace

std::optional<Monitor> monitor_of_window(void* native_window) {
    auto* widget = static_cast<GtkWidget*>(native_window);
    if (!widget) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(widget);
    if (!gw) return std::nullopt;
    GdkDisplay* display = gdk_window_get_display(gw);
    // The monitor that holds the window's centre, from the whole list.
    GdkRectangle frame;
    gdk_window_get_frame_extents(gw, &frame);
    const int s = std::max(1, gdk_window_get_scale_factor(gw));
    const int cx = (frame.x + frame.width / 2) * s, cy = (frame.y + frame.height / 2) * s;
    for (const auto& m : monitors_of(display)) {
        const auto& b = m.bounds;
        if (cx >= b.x && cx < b.x + b.width && cy >= b.y && cy < b.y + b.height) return m;
    }
    GdkMonitor* m = gdk_display_get_monitor_at_window(display, gw);
    if (!m) return std::nullopt;
    return describe(m, display);
}

std::optional<Monitor> primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return std::nullopt;
    return describe(m, display);
}

std::vector<Monitor> all_monitors() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    return monitors_of(display);
}

}  // namespace ov::platform::monitors
