// The host started where there is no desktop to hook: it says why on standard error and ends with
// exit code 0 (the application then starts it again later), and it writes nothing to its output;
// the hook itself answers that it is unavailable.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "hotkey/host_process_client.h"
#include "platform/keyboard/keyboard_hook.h"

namespace ov::hotkey {
namespace {

using namespace std::chrono_literals;

TEST(HostWithoutDisplay, EndsWithExitCodeZeroAndSaysWhy) {
    const char* program = std::getenv("OV_HOTKEY_HOST");
    ASSERT_NE(program, nullptr);
    unsetenv("DISPLAY");
    const std::string err_path = ::testing::TempDir() + "hotkey-host-no-display.err";
    std::remove(err_path.c_str());
    test::HostProcess host(program, err_path);
    host.send(R"({"hold":true})");
    EXPECT_EQ(host.read_line(5s), std::nullopt);
    EXPECT_EQ(host.wait_exit(5s), 0);
    std::ifstream in(err_path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("hotkey host: cannot install the keyboard hook: cannot open the X display"),
              std::string::npos)
        << text.str();
}

TEST(HostWithoutDisplay, TheHookIsUnavailableAndOpeningItSaysWhy) {
    unsetenv("DISPLAY");
    EXPECT_FALSE(platform::keyboard::keyboard_hook_available());
    auto hook = platform::keyboard::open_keyboard_hook([](std::string_view) {});
    ASSERT_FALSE(hook.ok());
    EXPECT_EQ(hook.error(), Error("no_display", "cannot open the X display"));
}

}  // namespace
}  // namespace ov::hotkey
