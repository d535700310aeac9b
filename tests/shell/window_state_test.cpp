// Window-state file: what is kept, what is dropped, and that a save never leaves half a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "shell/fit_window.h"
#include "shell/window_state.h"

using namespace ov::shell;

TEST(WindowStateFile, ParsesGoodEntriesAndDropsBadOnes) {
    const std::string text = R"({
    "main": {"width": 1000, "height": 700, "x": -20, "y": 30, "maximized": true, "decorations": false, "fullscreen": false},
    "bad_size": {"width": 0, "height": 700, "x": 0, "y": 0},
    "no_pos": {"width": 100, "height": 100},
    "wrong_type": {"width": "100", "height": 100, "x": 0, "y": 0},
    "huge": {"width": 100, "height": 100, "x": 99999999999, "y": 0},
    "not_object": 5
  })";
    WindowStates s = parse_window_states(text);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s["main"], (WindowState{-20, 30, 1000, 700, true, false, false}));
    EXPECT_TRUE(parse_window_states("{not json").empty());
    EXPECT_TRUE(parse_window_states("[]").empty());
    EXPECT_TRUE(parse_window_states("").empty());
}

TEST(WindowStateFile, SaveAndLoadRoundTripWithoutLeftovers) {
    char tmpl[] = "/tmp/ov-ws-XXXXXX";
    std::filesystem::path dir = mkdtemp(tmpl);
    auto file = dir / "com.example" / ".window-state.json";
    WindowStates states{{"main", {10, 20, 900, 600, false, false, false}}};
    ASSERT_TRUE(save_window_states(file, states));
    EXPECT_EQ(load_window_states(file), states);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(load_window_states(dir / "missing.json").empty());
    std::filesystem::remove_all(dir);
}

TEST(WindowStateFile, LivesInTheConfigFolderOfTheAppIdentifier) {
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(window_state_file("com.kelbrook.orvanta"), "/cfg/com.kelbrook.orvanta/.window-state.json");
    setenv("XDG_CONFIG_HOME", "relative", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(window_state_file("com.kelbrook.orvanta"), "/home/u/.config/com.kelbrook.orvanta/.window-state.json");
}

TEST(FitMainWindow, MovesAndShrinksOnlyWhatDoesNotFit) {
    const Rect work{0, 0, 1920, 1040};
    struct Case {
        Rect window;
        std::optional<Rect> expected;
    };
    const Case cases[] = {
        {{100, 100, 1120, 720}, std::nullopt},                 // inside: untouched
        {{0, 0, 1920, 1040}, std::nullopt},                    // exactly the work area
        {{-200, -50, 1120, 720}, Rect{400, 160, 1120, 720}},   // top-left corner off-screen: centred, same size
        {{1500, 900, 1120, 720}, Rect{400, 160, 1120, 720}},   // bottom-right off
        {{3000, 2000, 1120, 720}, Rect{400, 160, 1120, 720}},  // wholly off every screen
        // wider than the work area: 92 % of the width; height the smaller of its own and 92 %
        {{0, 0, 2500, 720}, Rect{77, 160, 1766, 720}},
        {{0, 0, 2500, 1000}, Rect{77, 42, 1766, 956}},  // fits in height but longer than 92 %: shortened too
        {{0, 0, 1000, 1200}, Rect{460, 42, 1000, 956}},
    };
    for (const auto& c : cases) {
        auto got = fit_into_work_area(c.window, work);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.window.x << "," << c.window.y;
        if (got) {
            EXPECT_EQ(*got, *c.expected) << got->x << "," << got->y << " " << got->width << "x" << got->height;
        }
    }
    // A work area that does not start at the origin (a second monitor, a top panel).
    auto got = fit_into_work_area({0, 0, 800, 600}, {1920, 30, 1280, 994});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Rect{1920 + 240, 30 + 197, 800, 600}));
}

// Fault pinned: the main window took the monitor of the still hidden window, not of its saved place (fae3d4e).
TEST(FitMainWindow, TheMonitorIsTheOneTheWindowOverlapsMost) {
    // Two monitors side by side; the main window is placed before it is shown, so its monitor is
    // found from its rectangle, not from where the display has it yet.
    const std::vector<Rect> monitors{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
    struct Case {
        Rect window;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {{100, 100, 1120, 720}, 0},
        {{2200, 300, 1120, 720}, 1},                 // wholly on the second monitor
        {{1500, 100, 1120, 720}, 1},                 // across both, mostly on the second
        {{1000, 100, 1120, 720}, 0},                 // across both, mostly on the first
        {{-1500, 100, 1120, 720}, std::nullopt},     // on none: the caller takes the primary
        {{1920 + 2560, 0, 100, 100}, std::nullopt},  // touching an edge is not lying on it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monitor_under(c.window, monitors), c.expected) << c.window.x << "," << c.window.y;
    }
    // On the second monitor and partly below it: fitted into the second monitor's work area.
    auto got = fit_into_work_area({2200, 1000, 1120, 720}, {1920, 0, 2560, 1400});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Rect{1920 + 720, 340, 1120, 720}));
}
