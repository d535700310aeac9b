// This file holds the Linux backend of the monitors facility: GDK's monitors (XRandR and the
// window manager's work area) in physical pixels.
#include "platform/monitors/monitors.h"

#include <gtk/gtk.h>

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
}  // namespace

std::optional<Monitor> monitor_of_window(void* native_window) {
    auto* widget = static_cast<GtkWidget*>(native_window);
    if (!widget) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(widget);
    if (!gw) return std::nullopt;
    GdkDisplay* display = gdk_window_get_display(gw);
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
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        out.push_back(describe(gdk_display_get_monitor(display, i), display));
    }
    return out;
}

}  // namespace ov::platform::monitors
