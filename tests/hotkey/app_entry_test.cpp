// Role selection: only an exact "--hotkey-host" in the first position makes the host.

#include <gtest/gtest.h>

#include "hotkey/app_entry.h"

namespace ov {

// The application role of this test program: records that it ran and what it got.
static int g_run_calls = 0;
static int g_run_argc = 0;
// Defining run here makes app_entry's call land in this test instead of starting the application.
// The 7 is easy to tell from the usual 0 or 1.
int shell::run(int argc, char**) {
    ++g_run_calls;
    g_run_argc = argc;
    return 7;
}

namespace {

TEST(ProcessRole, OnlyTheExactFlagInFirstPositionSelectsTheHost) {
    struct Case {
        std::vector<const char*> args;
        hotkey::ProcessRole role;
    };
    const std::vector<Case> cases = {
        {{"orvanta"}, hotkey::ProcessRole::application},
        {{"orvanta", "--hotkey-host"}, hotkey::ProcessRole::hotkey_host},
        {{"orvanta", "--hotkey-host", "--background", "x"}, hotkey::ProcessRole::hotkey_host},
        {{"orvanta", "--background", "--hotkey-host"}, hotkey::ProcessRole::application},
        {{"orvanta", "--HOTKEY-HOST"}, hotkey::ProcessRole::application},
        {{"orvanta", "--hotkey-host=1"}, hotkey::ProcessRole::application},
        {{"orvanta", "--hotkey"}, hotkey::ProcessRole::application},
        {{"orvanta", " --hotkey-host"}, hotkey::ProcessRole::application},
        {{"orvanta", ""}, hotkey::ProcessRole::application},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
        // These vectors have no closing null pointer, so the role must be decided within argc
        // alone.
        EXPECT_EQ(hotkey::select_process_role(static_cast<int>(c.args.size()), c.args.data()), c.role);
    }
    // With argc 0 there is no argv to read either, and the answer falls back to the application.
    EXPECT_EQ(hotkey::select_process_role(0, nullptr), hotkey::ProcessRole::application);
}

TEST(ProcessRole, TheApplicationRoleReturnsWhatRunReturns) {
    std::vector<char*> argv = {const_cast<char*>("orvanta"), const_cast<char*>("--background"), nullptr};
    EXPECT_EQ(hotkey::app_entry(2, argv.data()), 7);
    // Nothing resets this counter, so 1 holds for a single app_entry call in the process; another
    // test that calls it has to compare with the count before.
    EXPECT_EQ(g_run_calls, 1);
    EXPECT_EQ(g_run_argc, 2);
}

}  // namespace
}  // namespace ov
