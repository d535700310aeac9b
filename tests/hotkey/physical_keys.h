#pragma once
// "Physical" key presses for tests: XTest events sent on behalf of the X server's own keyboard
// device ("Xvfb keyboard"), so they look like a real keyboard to XInput2 listeners and are not
// marked as synthesized the way XTestFakeKeyEvent (the XTEST device) is.

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <string>

namespace ov::test {

class PhysicalKeyboard {
public:
    // Opens the device on `dpy`; throws std::runtime_error when it is missing.
    explicit PhysicalKeyboard(Display* dpy, const std::string& device_name = "Xvfb keyboard");
    ~PhysicalKeyboard();
    PhysicalKeyboard(const PhysicalKeyboard&) = delete;
    PhysicalKeyboard& operator=(const PhysicalKeyboard&) = delete;

    void down(unsigned keycode);
    void up(unsigned keycode);
    void tap(unsigned keycode) {
        down(keycode);
        up(keycode);
    }
    // The keycode of a keysym on this server (throws when none).
    unsigned keycode(unsigned long keysym) const;

private:
    Display* dpy_;
    XDevice* device_ = nullptr;
};

}  // namespace ov::test
