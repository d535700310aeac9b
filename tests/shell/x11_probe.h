#pragma once
// Looking at the program's windows from outside, the way a user's desktop sees them: toplevels
// found by their role (the window label), whether they are mapped, where they are, their pixels.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/time_scale.h"

namespace ov::test {

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class X11Probe {
public:
    X11Probe() : dpy_(XOpenDisplay(nullptr)) {
        // Windows come and go while we look at them; a vanished window is not an error here.
        previous_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~X11Probe() {
        if (dpy_) XCloseDisplay(dpy_);
        XSetErrorHandler(previous_);  // the handler is process-wide: give it back
    }
    bool ok() const { return dpy_ != nullptr; }
    Display* display() const { return dpy_; }

    // The client window whose WM_WINDOW_ROLE is `role` and whose _NET_WM_PID is `pid`.
    std::optional<Window> find(const std::string& role, long pid) {
        XSync(dpy_, False);
        return search(DefaultRootWindow(dpy_), role, pid);
    }

    bool viewable(Window w) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy_, w, &a)) return false;
        return a.map_state == IsViewable;
    }

    Geometry geometry(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy_, w, &a);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }

    // As if the user pressed the window's close control.
    void close(Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, w, False, NoEventMask, &ev);
        XFlush(dpy_);
    }

    void move_resize(Window w, int x, int y, int width, int height) {
        XMoveResizeWindow(dpy_, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFlush(dpy_);
    }

    // Share of the window's on-screen pixels that have exactly this colour, and how many distinct
    // colours it shows (1 means a blank window).
    struct Pixels {
        double share = 0;
        int distinct = 0;
    };
    Pixels sample(Window w, unsigned char r, unsigned char g, unsigned char b) {
        Geometry geo = geometry(w);
        XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), geo.x, geo.y, static_cast<unsigned>(geo.width),
                                static_cast<unsigned>(geo.height), AllPlanes, ZPixmap);
        Pixels out;
        if (!img) return out;
        long total = 0, match = 0;
        std::optional<unsigned long> first;
        bool varied = false;
        for (int yy = 0; yy < geo.height; yy += 3) {
            for (int xx = 0; xx < geo.width; xx += 3) {
                unsigned long p = XGetPixel(img, xx, yy);
                ++total;
                unsigned pr = (p >> 16) & 0xff, pg = (p >> 8) & 0xff, pb = p & 0xff;
                if (pr == r && pg == g && pb == b) ++match;
                if (!first) first = p;
                else if (*first != p) varied = true;
            }
        }
        XDestroyImage(img);
        out.share = total ? double(match) / double(total) : 0;
        if (std::getenv("OV_TEST_DEBUG")) {
            std::fprintf(stderr, "sample %dx%d+%d+%d first=%06lx share=%.2f\n", geo.width, geo.height, geo.x, geo.y,
                         first.value_or(0), out.share);
        }
        out.distinct = varied ? 2 : 1;
        return out;
    }

private:
    std::optional<std::string> text_property(Window w, const char* name) {
        Atom atom = XInternAtom(dpy_, name, True);
        if (atom == None) return std::nullopt;
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, w, atom, 0, 256, False, AnyPropertyType, &type, &format, &n, &after, &data) !=
                Success ||
            !data) {
            return std::nullopt;
        }
        std::string s(reinterpret_cast<char*>(data), n);
        XFree(data);
        return s;
    }
    std::optional<long> pid_of(Window w) {
        Atom atom = XInternAtom(dpy_, "_NET_WM_PID", True);
        if (atom == None) return std::nullopt;
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) != Success ||
            !data || n == 0) {
            if (data) XFree(data);
            return std::nullopt;
        }
        long pid = *reinterpret_cast<long*>(data);
        XFree(data);
        return pid;
    }
    std::optional<Window> search(Window w, const std::string& role, long pid) {
        auto r = text_property(w, "WM_WINDOW_ROLE");
        if (r && *r == role && pid_of(w) == pid) return w;
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, w, &root, &parent, &kids, &n)) return std::nullopt;
        std::optional<Window> found;
        for (unsigned i = 0; i < n && !found; ++i) found = search(kids[i], role, pid);
        if (kids) XFree(kids);
        return found;
    }

    Display* dpy_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// Polls `pred` until it holds or the deadline passes. The default allows for a program start and
// its first page on a starved machine (WebKit's processes share the CPU with the whole suite).
inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + ov::test::scaled(limit);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

}  // namespace ov::test
