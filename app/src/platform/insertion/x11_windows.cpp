// The window in front on X11 and what it is: EWMH _NET_ACTIVE_WINDOW (else the input focus climbed
// to its client window), WM_CLASS, _NET_WM_PID with /proc/<pid>/exe, _NET_WM_WINDOW_TYPE for shell
// surfaces, WM_STATE for minimised windows; app names from desktop files. Bringing a window back
// is an EWMH _NET_ACTIVE_WINDOW request as a pager (source 2) with the newest server time.

#include "platform/insertion/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>

#include "platform/insertion/x11_util.h"
#include "platform/keyboard/x11_foreground.h"

namespace ov::platform::insertion {
namespace {

// Answers questions about windows over one X connection and follows foreground changes over a
// second one. X11Windows guards its connection, and the desktop entries it loads on demand, with a
// mutex that each query holds from start to end. A watch gets its own display and an eventfd,
// because it blocks without a time limit and takes events off its queue; sharing the first
// connection would stall the queries. Its stop flag and the eventfd are what another thread uses
// to end the wait.
constexpr std::array<const char*, 11> kShellTypes = {
    "_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",        "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",  "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",       "_NET_WM_WINDOW_TYPE_COMBO",       "_NET_WM_WINDOW_TYPE_DND",
    "_NET_WM_WINDOW_TYPE_SPLASH",        "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE"};

std::string exe_of(std::uint32_t pid) {
    if (pid == 0) return {};
    char buf[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminator, so the string is built from the returned length. It fails for a
    // process that is gone or that we may not inspect, which gives an empty name.
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    // Linux adds this suffix once the running binary has been unlinked, as a package update does:
    // "/usr/bin/foo (deleted)" is cut to "/usr/bin/foo" and yields "foo".
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string local_host() {
    char buf[256] = {};
    // The last byte stays zero even if the name is cut, so the buffer always ends.
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

// Follows _NET_ACTIVE_WINDOW on its own display.
class X11ForegroundWatch final : public ForegroundWatch {
public:
    // Owns both the display and the eventfd from here on. The window in front now is the baseline,
    // so the first wait_change reports only a departure from it.
    X11ForegroundWatch(Display* dpy, int wake_fd) : dpy_(dpy), wake_fd_(wake_fd) {
        tracker_.start(dpy_, 0);
        XFlush(dpy_);
        last_ = tracker_.current();
    }
    // wait_change must have returned before this runs, since it uses both handles.
    ~X11ForegroundWatch() override {
        close_display(dpy_);
        close(wake_fd_);
    }

    // Returns at the first real change and leaves later events queued for the next call. Notices
    // that name the same window again are skipped.
    std::optional<WindowId> wait_change() override {
        while (!stopped_.load()) {
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (!tracker_.on_event(ev)) continue;
                const WindowId now = tracker_.current();
                if (now != last_) {
                    last_ = now;
                    return now;
                }
            }
            // The eventfd is never read, so after stop() it stays readable and a wait that begins
            // later returns at once too.
            wait_readable(dpy_, -1, wake_fd_);
        }
        return std::nullopt;
    }

    void stop() override {
        // Set before the write, so that the loop finds the flag when the eventfd wakes it. It is
        // never cleared: a stopped watch stays stopped.
        stopped_.store(true);
        const std::uint64_t one = 1;
        (void)!write(wake_fd_, &one, sizeof one);
    }

private:
    Display* dpy_;
    int wake_fd_;
    std::atomic<bool> stopped_{false};
    keyboard::ForegroundTracker tracker_;
    WindowId last_ = 0;
};

}  // namespace

// The window is never mapped, so it stays invisible. Without PropertyChangeMask server_time would
// get no event and run into its time limit.
X11Windows::X11Windows(Display* dpy) : dpy_(dpy) {
    time_window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, time_window_, PropertyChangeMask);
}

// Closing the connection also makes the server destroy time_window_.
X11Windows::~X11Windows() { close_display(dpy_); }

WindowId X11Windows::active_window() {
    std::lock_guard<std::mutex> guard(mutex_);
    return keyboard::x11_foreground_window(dpy_);
}

std::optional<WindowInfo> X11Windows::describe(WindowId window, bool full) {
    if (window == 0) return std::nullopt;
    std::lock_guard<std::mutex> guard(mutex_);
    const Window w = static_cast<Window>(window);
    XWindowAttributes attrs;
    // Fails when the window is gone; the quiet display turns that X error into a zero return.
    if (!XGetWindowAttributes(dpy_, w, &attrs)) return std::nullopt;
    WindowInfo info;
    info.window = window;
    std::string res_name;
    XClassHint hint{};
    if (XGetClassHint(dpy_, w, &hint)) {
        if (hint.res_class) info.window_class = hint.res_class;
        if (hint.res_name) res_name = hint.res_name;
        if (hint.res_class) XFree(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
    }
    auto pid = read_longs(dpy_, w, XInternAtom(dpy_, "_NET_WM_PID", False));
    if (pid.size() == 1) info.process_id = static_cast<std::uint32_t>(pid[0]);
    // A process id of another machine says nothing about ours.
    if (auto machine = read_property(dpy_, w, XA_WM_CLIENT_MACHINE); machine && machine->format == 8) {
        static const std::string host = local_host();
        // With the id cleared, exe_of gives an empty name instead of that of an unrelated local
        // process. If our own host name is unknown, the id is kept.
        if (!host.empty() && machine->bytes != host) info.process_id = 0;
    }
    // The property is a list of types, and one match anywhere in it is enough.
    for (auto type : read_longs(dpy_, w, XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False))) {
        for (const char* name : kShellTypes) {
            if (type == XInternAtom(dpy_, name, False)) info.shell_surface = true;
        }
    }
    // Not viewable counts as minimised: a restored window is only ready for keys once it is mapped.
    info.minimised = attrs.map_state != IsViewable;
    const Atom wm_state = XInternAtom(dpy_, "WM_STATE", False);
    // The first item of WM_STATE is the state. This check and the next can only add to the map
    // state's verdict, never take it back.
    if (auto state = read_longs(dpy_, w, wm_state); !state.empty() && state[0] == IconicState) info.minimised = true;
    const Atom hidden = XInternAtom(dpy_, "_NET_WM_STATE_HIDDEN", False);
    for (auto s : read_longs(dpy_, w, XInternAtom(dpy_, "_NET_WM_STATE", False))) {
        if (s == hidden) info.minimised = true;
    }
    if (full) {
        // Must come before app_name_for, which takes the executable name as one of its candidates.
        info.exe_name = exe_of(info.process_id);
        info.app_name = app_name_for(w, res_name, info.window_class, info.exe_name);
    }
    return info;
}

// Called with mutex_ held; locking it here again would deadlock. The lock also covers the
// first-use creation of entries_.
std::string X11Windows::app_name_for(Window w, const std::string& res_name, const std::string& res_class,
                                     const std::string& exe) {
    if (!entries_) entries_ = std::make_unique<DesktopEntries>(DesktopEntries::xdg_application_dirs());
    std::string app_id;
    if (auto id = read_property(dpy_, w, XInternAtom(dpy_, "_GTK_APPLICATION_ID", False)); id && id->format == 8)
        app_id = id->bytes;
    return entries_->name_for({app_id, res_class, res_name, exe});
}

void X11Windows::activate(WindowId window) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Window w = static_cast<Window>(window);
    // May wait up to half a second with the mutex held, and other queries wait with it.
    const Time now = server_time(dpy_, time_window_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.send_event = True;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager: the user asked for it
    // Window managers compare this time with the last user activity and may refuse a request that
    // looks older.
    ev.xclient.data.l[1] = static_cast<long>(now);
    ev.xclient.data.l[2] = 0;
    // Sent to the root with these masks, the event reaches the window manager. It is only a
    // request: nothing here tells whether the window came to the front.
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy_);
}

std::unique_ptr<ForegroundWatch> X11Windows::watch_foreground() {
    Display* dpy = open_quiet_display();
    if (!dpy) return nullptr;
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        close_display(dpy);
        return nullptr;
    }
    // The watch now owns both handles; until here each failure path had to release them itself.
    return std::make_unique<X11ForegroundWatch>(dpy, wake);
}

}  // namespace ov::platform::insertion
