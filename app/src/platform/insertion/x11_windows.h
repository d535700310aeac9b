#pragma once
// Windows on X11 for insertion: the window in front, its description (class, process, executable,
// application name; never its title), bringing a window to the front, and the follower's change
// events. Internal to the X11 insertion backend.

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <optional>

#include "platform/insertion/desktop_entries.h"
#include "platform/insertion/insertion.h"

namespace ov::platform::insertion {

class X11Windows {
public:
    // Takes ownership of `dpy` (from open_quiet_display).
    explicit X11Windows(Display* dpy);
    ~X11Windows();

    WindowId active_window();
    std::optional<WindowInfo> describe(WindowId window, bool full);
    void activate(WindowId window);
    std::unique_ptr<ForegroundWatch> watch_foreground();

private:
    std::string app_name_for(Window w, const std::string& res_name, const std::string& res_class,
                             const std::string& exe);

    std::mutex mutex_;
    Display* dpy_;
    Window time_window_ = None;  // ours, for server timestamps
    std::unique_ptr<DesktopEntries> entries_;
};

}  // namespace ov::platform::insertion
