#pragma once
// Monitors and their work areas (the part of the screen not taken by panels), in physical pixels.
// The Linux backend lists the X server's RandR monitors (also those that share one output, as when
// one screen is split in two) and takes each one's work area and scale from GDK (which reads the
// window manager's _NET_WORKAREA) where GDK knows the monitor.
#include <optional>
#include <vector>

namespace ov::platform::monitors {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Monitor {
    ScreenRect bounds;
    ScreenRect work_area;
    int scale = 1;  // device pixels per logical pixel
    bool primary = false;
};

// The monitor a native window lies on (the one that holds its centre, else the one it overlaps
// most, else the nearest); none when the window is not realised. `native_window` is the backend's toplevel handle (a
// GtkWindow* here).
std::optional<Monitor> monitor_of_window(void* native_window);
// The primary monitor, else the first one; none when the display has no monitor.
std::optional<Monitor> primary_monitor();
std::vector<Monitor> all_monitors();

}  // namespace ov::platform::monitors
