// Presses keys on the X server's own keyboard, as a person would: each argument is "down:KEYSYM",
// "up:KEYSYM", "tap:KEYSYM" or "sleep:MS" (for example down:Control_L down:Super_L up:Super_L
// up:Control_L).

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "hotkey/physical_keys.h"

int main(int argc, char** argv) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    {
        ov::test::PhysicalKeyboard kb(dpy);
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            const auto colon = a.find(':');
            if (colon == std::string::npos) return 2;
            const std::string verb = a.substr(0, colon), what = a.substr(colon + 1);
            if (verb == "sleep") {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(what)));
                continue;
            }
            const unsigned kc = kb.keycode(XStringToKeysym(what.c_str()));
            if (verb == "down") kb.down(kc);
            else if (verb == "up") kb.up(kc);
            else kb.tap(kc);
            XSync(dpy, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    XCloseDisplay(dpy);
    return 0;
}
