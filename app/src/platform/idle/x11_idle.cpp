// The idle time on X11 from the MIT screen-saver extension, on a Display of the caller's own.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/idle/idle.h"

namespace ov::platform::idle {
namespace {

// Takes over the Display it is given and closes it when destroyed, so nobody else may close it.
class X11Idle final : public IdleSource {
public:
    explicit X11Idle(Display* d) : display_(d), info_(XScreenSaverAllocInfo()) {}
    ~X11Idle() override {
        if (info_) XFree(info_);
        XCloseDisplay(display_);
    }
    std::optional<std::chrono::milliseconds> idle_time() override {
        // info_ is null when its allocation failed; the source still exists then but never has a
        // time to give.
        if (!info_ || !XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info_)) return std::nullopt;
        // The extension reports the idle time in milliseconds, so no conversion is needed.
        return std::chrono::milliseconds(info_->idle);
    }

private:
    Display* display_;
    XScreenSaverInfo* info_;
};

}  // namespace

Result<std::unique_ptr<IdleSource>> open_idle() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return Error("no_display", "cannot open the X display");
    int event_base = 0, error_base = 0;
    if (!XScreenSaverQueryExtension(d, &event_base, &error_base)) {
        // No X11Idle owns the connection yet, so it has to be closed here.
        XCloseDisplay(d);
        return Error("unavailable", "the display has no screen-saver extension");
    }
    return std::unique_ptr<IdleSource>(std::make_unique<X11Idle>(d));
}

// Each call opens a connection to the X server, and the temporary result closes it again at once.
bool available() { return static_cast<bool>(open_idle()); }

}  // namespace ov::platform::idle
