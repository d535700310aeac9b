/*
 * Pins down the built-in configuration: which window may use which operation, the program's
 * identity, the main window, the content policy, the updater settings and the window icons. The
 * grants go through window_may with a table of window, operation and expected answer; the other
 * values are mostly compared with literals, so a deliberate change of the configuration needs the
 * same change here. The tests share no state and can run in any order. The icons are judged by the
 * start of their PNG data alone, without decoding an image.
 */
#include "app_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

using ov::config::window_may;

// Label and operation reach window_may exactly as written, which is what lets the rows try a
// capital letter, a trailing space or an empty label.
struct GrantCase {
    const char* label;
    const char* operation;
    bool allowed;
};

// Who may do what through the shell's facilities.
TEST(AppConfigGrants, WindowsGetExactlyTheirGrants) {
    // Grants belong to a pair of window and operation: window:show is true for main and setup but
    // false for pill. A new grant therefore needs its own row for each window it concerns.
    const GrantCase cases[] = {
        {"main", "window:show", true},
        {"main", "window:minimize", true},
        {"main", "window:toggle_maximize", true},
        {"main", "window:close", true},
        {"main", "window:start_dragging", true},
        {"main", "window:set_fullscreen", true},
        {"main", "window:is_maximized", true},
        {"main", "window-state:save_state", true},
        {"main", "snap:update_snap_bounds", true},
        {"main", "snap:detach_snap_bounds", true},
        {"setup", "window:show", true},
        {"setup", "window:minimize", true},
        {"setup", "window:start_dragging", true},
        {"setup", "event:listen", true},
        // The pill listens to events and may drop snap bounds; every window operation is refused.
        {"pill", "event:listen", true},
        {"pill", "event:unlisten", true},
        {"pill", "snap:detach_snap_bounds", true},
        {"pill", "snap:update_snap_bounds", false},
        {"pill", "window:minimize", false},
        {"pill", "window:show", false},
        {"pill", "window:available_monitors", false},
        {"pill", "window:start_dragging", false},
        // Nobody may create, move, resize or re-style windows, nor drive the updater directly.
        {"main", "window:set_size", false},
        {"main", "window:set_position", false},
        {"main", "window:set_always_on_top", false},
        {"main", "window:set_decorations", false},
        {"main", "window:create", false},
        {"main", "app:exit", false},
        {"main", "updater:check", false},
        {"setup", "updater:install", false},
        {"main", "updater:download_and_install", false},
        // Unknown windows and near-miss spellings get nothing.
        {"other", "event:listen", false},
        {"", "window:show", false},
        {"Main", "window:show", false},
        {"main", "window:show ", false},
        {"main", "window:", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_may(c.label, c.operation), c.allowed) << c.label << " " << c.operation;
    }
}

TEST(AppConfigGrants, FacilityNamesAreTellableFromPageCommands) {
    EXPECT_TRUE(ov::config::is_facility_operation("window:show"));
    EXPECT_TRUE(ov::config::is_facility_operation("snap:detach_snap_bounds"));
    EXPECT_FALSE(ov::config::is_facility_operation("pill_click"));
    // A facility operation needs text on both sides of the colon, so a bare ":show" or "window:"
    // doesn't count as one.
    EXPECT_FALSE(ov::config::is_facility_operation(":show"));
    EXPECT_FALSE(ov::config::is_facility_operation("window:"));
    // Being known is separate from being granted: updater:check is known here, yet the table above
    // refuses it to main. window:set_size has the right form but isn't known at all.
    EXPECT_TRUE(ov::config::is_known_operation("updater:check"));
    EXPECT_FALSE(ov::config::is_known_operation("window:set_size"));
}

TEST(AppConfig, IdentityWindowAndPolicy) {
    const auto& id = ov::config::identity();
    EXPECT_EQ(id.identifier, "com.kelbrook.orvanta");
    EXPECT_EQ(id.product_name, "Orvanta");
    EXPECT_EQ(id.version, "0.1.0");
    // Ties the three numbers to the version text: 0 * 10000 + 1 * 100 + 0 = 100. A version 0.2.0
    // would give 200, so both lines change together.
    EXPECT_EQ(id.version_major * 10000 + id.version_minor * 100 + id.version_patch, 100);

    const auto& w = ov::config::main_window();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.width, 1120);
    EXPECT_EQ(w.height, 720);
    EXPECT_EQ(w.min_width, 860);
    EXPECT_EQ(w.min_height, 560);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.center);
    EXPECT_EQ(w.background.r, 21);
    EXPECT_EQ(w.background.g, 22);
    EXPECT_EQ(w.background.b, 24);
    EXPECT_EQ(w.background.a, 255);

    const std::string csp(ov::config::base_content_security_policy());
    // Fault pinned: the pages could connect to "ipc:" and http://ipc.localhost, which this
    // platform's bridge never uses; they reach nothing but their own origin.
    EXPECT_EQ(csp,
              "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:");
    // The script directive is appended later, together with the script hashes. If the base already
    // had one, the appended one would be ignored, because browsers honour only the first of two
    // equal directives.
    EXPECT_EQ(csp.find("script-src"), std::string::npos);

    const auto& u = ov::config::updater();
    // Stops the test on a wrong count, since the next lines read the first element.
    ASSERT_EQ(u.endpoints.size(), 1u);
    EXPECT_TRUE(u.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(u.endpoints[0].ends_with("/updates/latest.json"));
    EXPECT_TRUE(u.require_signed_version);
    EXPECT_EQ(u.install_mode, "passive");
}

}  // namespace

namespace {

TEST(AppConfig, WindowIconsArePngImagesOfTheirSize) {
    const auto icons = ov::config::window_icons();
    ASSERT_EQ(icons.size(), 3u);
    int last = 0;
    for (const auto& icon : icons) {
        // Sizes have to rise strictly, and the first has to be above 0; two icons of one size
        // fail.
        EXPECT_GT(icon.size, last);
        last = icon.size;
        // The reads below go up to index 23, so a shorter image must end the test here.
        ASSERT_GT(icon.png.size(), 24u);
        const unsigned char sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        EXPECT_TRUE(std::equal(std::begin(sig), std::end(sig), icon.png.begin()));
        // PNG stores its numbers with the high byte first: the bytes 0, 0, 1, 0 give 256.
        const auto be32 = [&](size_t at) {
            return (icon.png[at] << 24) | (icon.png[at + 1] << 16) | (icon.png[at + 2] << 8) | icon.png[at + 3];
        };
        // After the 8 signature bytes come the first chunk's length and type, 4 bytes each, so the
        // width starts at 16 and the height at 20. Both equal the stated size, so the icons are
        // square.
        EXPECT_EQ(be32(16), icon.size);
        EXPECT_EQ(be32(20), icon.size);
    }
}

}  // namespace
