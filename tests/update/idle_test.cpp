// The X11 idle time in the private test desktop: readable, and reset by input.
#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/idle/idle.h"

namespace ov::platform::idle {
namespace {

TEST(X11Idle, ReadsTheIdleTimeAndInputResetsIt) {
    ASSERT_TRUE(available());
    auto source = open_idle();
    ASSERT_TRUE(source) << source.error().text();
    auto before = (*source)->idle_time();
    ASSERT_TRUE(before);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XTestFakeRelativeMotionEvent(d, 1, 1, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    auto after = (*source)->idle_time();
    ASSERT_TRUE(after);
    EXPECT_LT(after->count(), 1000) << "input just now";
}

}  // namespace
}  // namespace ov::platform::idle
