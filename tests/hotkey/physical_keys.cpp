/*
 * Finds an X input device by name, opens it and sends XTest key events in its name. The
 * constructor either leaves device_ open or throws, so the other methods use it unchecked. The
 * Display is borrowed: it must stay open until the destructor has closed the device on it.
 */
#include "hotkey/physical_keys.h"

#include <X11/extensions/XTest.h>

#include <stdexcept>

namespace ov::test {

PhysicalKeyboard::PhysicalKeyboard(Display* dpy, const std::string& device_name) : dpy_(dpy) {
    int count = 0;
    XDeviceInfo* list = XListInputDevices(dpy_, &count);
    XID id = 0;
    bool found = false;
    for (int i = 0; i < count; ++i) {
        if (list[i].name && device_name == list[i].name && list[i].use == IsXExtensionKeyboard) {
            id = list[i].id;
            found = true;
            break;
        }
    }
    // The list owns the name strings, so it is freed only after the search; the id was copied out.
    if (list) XFreeDeviceList(list);
    if (!found) throw std::runtime_error("no input device named \"" + device_name + "\"");
    device_ = XOpenDevice(dpy_, id);
    if (!device_) throw std::runtime_error("cannot open the input device \"" + device_name + "\"");
}

PhysicalKeyboard::~PhysicalKeyboard() {
    if (device_) XCloseDevice(dpy_, device_);
}

void PhysicalKeyboard::down(unsigned keycode) {
    XTestFakeDeviceKeyEvent(dpy_, device_, keycode, True, nullptr, 0, CurrentTime);
    // Without the flush the event could wait in Xlib's output buffer.
    XFlush(dpy_);
}

void PhysicalKeyboard::up(unsigned keycode) {
    XTestFakeDeviceKeyEvent(dpy_, device_, keycode, False, nullptr, 0, CurrentTime);
    XFlush(dpy_);
}

unsigned PhysicalKeyboard::keycode(unsigned long keysym) const {
    const KeyCode kc = XKeysymToKeycode(dpy_, keysym);
    if (kc == 0) throw std::runtime_error("no keycode for keysym " + std::to_string(keysym));
    return kc;
}

}  // namespace ov::test
