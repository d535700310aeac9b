// The start-up sequence: the order of its steps, which failures stop it, and the started-hidden
// flag it sets.
#include <gtest/gtest.h>

#include <set>

#include "commands/started_hidden.h"
#include "shell/setup_app.h"

using namespace ov::shell;

namespace {

// Records every step; the fixture decides the answers and which steps fail.
struct Recorder : SetupSteps {
    // Names in the order the steps ran. Tests compare the whole list, so an extra, missing or
    // moved step fails them.
    std::vector<std::string> calls;
    // Matched against the full recorded name. An entry matters only for steps that return step()'s
    // result; the void and bool steps drop it, so naming one of those here changes nothing.
    std::set<std::string> failing;
    // With these defaults a run takes the longest path, the one kFirstStart lists; each test flips
    // only the answers it is about.
    bool done = false, hidden_once = false, maximized = false, main_exists = true;
    std::string theme = "system";
    std::vector<std::string> logged;
    bool start_line_hidden = false;

    // The name is recorded before the failure check, so a failing step still appears as the last
    // entry in calls. up_to() relies on this by including the step it is given.
    std::optional<std::string> step(const std::string& name) {
        calls.push_back(name);
        if (failing.count(name)) return name + " failed";
        return std::nullopt;
    }
    void refresh_start_at_login() override { step("refresh_start_at_login"); }
    std::optional<std::string> open_store() override { return step("open_store"); }
    bool take_start_hidden_once() override {
        step("take_start_hidden_once");
        return hidden_once;
    }
    void log_start_line(bool h) override {
        step("log_start_line");
        start_line_hidden = h;
    }
    std::optional<std::string> build_app_state() override { return step("build_app_state"); }
    void start_background_services() override { step("start_background_services"); }
    std::optional<std::string> create_pill_window() override { return step("create_pill_window"); }
    void remember_target_window() override { step("remember_target_window"); }
    void start_foreground_follower() override { step("start_foreground_follower"); }
    void start_hotkey_link() override { step("start_hotkey_link"); }
    void read_paste_last_text() override { step("read_paste_last_text"); }
    void start_dictation() override { step("start_dictation"); }
    void start_speech_check() override { step("start_speech_check"); }
    std::optional<std::string> build_tray() override { return step("build_tray"); }
    void apply_hotkeys() override { step("apply_hotkeys"); }
    bool setup_done() override {
        step("setup_done");
        return done;
    }
    std::optional<std::string> open_setup_window() override { return step("open_setup_window"); }
    std::string current_theme() override {
        step("current_theme");
        return theme;
    }
    // The theme is joined to the name, so comparing the order also checks that the value from
    // current_theme() was passed on.
    void apply_theme(const std::string& t) override { step("apply_theme:" + t); }
    bool has_main_window() override {
        step("has_main_window");
        return main_exists;
    }
    void apply_main_background() override { step("apply_main_background"); }
    bool main_maximized() override {
        step("main_maximized");
        return maximized;
    }
    std::optional<std::string> fit_main_window() override { return step("fit_main_window"); }
    // Kept apart from calls, so a logged message can't disturb a comparison of the order.
    void log(const std::string& line) override { logged.push_back(line); }
};

// clang-format off
const std::vector<std::string> kFirstStart = {
    "refresh_start_at_login",
    "open_store",
    "take_start_hidden_once",
    "log_start_line",
    "build_app_state",
    "start_background_services",
    "start_speech_check",
    "remember_target_window",
    "start_foreground_follower",
    "start_hotkey_link",
    "read_paste_last_text",
    "start_dictation",
    "create_pill_window",
    "build_tray",
    "apply_hotkeys",
    "setup_done",
    "open_setup_window",
    "current_theme",
    "apply_theme:system",
    "has_main_window",
    "apply_main_background",
    "main_maximized",
    "fit_main_window",
};
// clang-format on

std::vector<std::string> without(std::vector<std::string> v, const std::string& name) {
    // Removes every equal entry and leaves the list as it is when the name isn't in it.
    std::erase(v, name);
    return v;
}

// The part of kFirstStart up to and including `last`: "build_app_state" gives the first five
// names. A name that isn't in the list gives the whole list.
std::vector<std::string> up_to(const std::string& last) {
    std::vector<std::string> v;
    for (const auto& s : kFirstStart) {
        v.push_back(s);
        if (s == last) break;
    }
    return v;
}

class SetupOrder : public ::testing::Test {
protected:
    // The flag is shared by the whole process and outlives a test, so a true left by an earlier
    // one would otherwise show up here.
    void SetUp() override { ov::commands::started_hidden_flag().store(false); }
    Recorder r;
};

}  // namespace

TEST_F(SetupOrder, FirstStartRunsEveryStepInOrderAndOpensTheSetupWindow) {
    EXPECT_EQ(setup_app(r, {"orvanta"}), std::nullopt);
    EXPECT_EQ(r.calls, kFirstStart);
    EXPECT_FALSE(ov::commands::started_hidden_flag().load());
    EXPECT_FALSE(r.start_line_hidden);
}

TEST_F(SetupOrder, SetupDoneSkipsTheSetupWindowAndMaximisedSkipsTheFit) {
    r.done = true;
    r.maximized = true;
    r.theme = "dark";
    EXPECT_EQ(setup_app(r, {"orvanta"}), std::nullopt);
    // main_maximized stays in the list: the question is still asked, and only the fit after it is
    // left out. That takes the 23 steps down to 21.
    auto expected = without(without(kFirstStart, "open_setup_window"), "fit_main_window");
    std::replace(expected.begin(), expected.end(), std::string("apply_theme:system"), std::string("apply_theme:dark"));
    EXPECT_EQ(r.calls, expected);
}

TEST_F(SetupOrder, FailuresThatStopTheStartUp) {
    for (const char* step :
         {"open_store", "build_app_state", "create_pill_window", "build_tray", "open_setup_window"}) {
        // A new recorder for each step, because calls from the previous round would otherwise pile
        // up.
        Recorder rec;
        rec.failing = {step};
        auto err = setup_app(rec, {"orvanta"});
        // Must stop the test here, since the next line dereferences err.
        ASSERT_TRUE(err) << step;
        EXPECT_EQ(*err, std::string(step) + " failed");
        EXPECT_EQ(rec.calls, up_to(step)) << "nothing runs after " << step;
    }
}

TEST_F(SetupOrder, AFailedFitIsLoggedAndTheStartGoesOn) {
    r.failing = {"fit_main_window"};
    EXPECT_EQ(setup_app(r, {"orvanta"}), std::nullopt);
    // Exactly one line is expected in the whole run, and the check guards the index below.
    ASSERT_EQ(r.logged.size(), 1u);
    EXPECT_NE(r.logged[0].find("fit_main_window failed"), std::string::npos);
}

TEST_F(SetupOrder, NoMainWindowSkipsItsSteps) {
    r.main_exists = false;
    EXPECT_EQ(setup_app(r, {"orvanta"}), std::nullopt);
    // As the last call, it shows that the background, maximised and fit steps did not follow.
    EXPECT_EQ(r.calls.back(), "has_main_window");
}

TEST_F(SetupOrder, StartedHiddenByExactBackgroundFlagOrTheOneShotSetting) {
    struct Case {
        std::vector<std::string> args;
        bool once;
        bool hidden;
    };
    // The flag counts at any position after the program name but must match in full and in case.
    // The last row has no flag, so only the one-shot setting can hide the start.
    const Case cases[] = {
        {{"orvanta", "--background"}, false, true},    {{"orvanta", "x", "--background", "y"}, false, true},
        {{"orvanta", "--background=1"}, false, false}, {{"orvanta", "--backgroundx"}, false, false},
        {{"orvanta", "--Background"}, false, false},   {{"orvanta"}, true, true},
    };
    for (const auto& c : cases) {
        // SetUp() runs once per test, not per row, so a true from the row before has to be cleared
        // here.
        ov::commands::started_hidden_flag().store(false);
        Recorder rec;
        rec.hidden_once = c.once;
        ASSERT_EQ(setup_app(rec, c.args), std::nullopt);
        EXPECT_EQ(ov::commands::started_hidden_flag().load(), c.hidden) << c.args.back();
        EXPECT_EQ(rec.start_line_hidden, c.hidden) << "the start line says how the program was started";
    }
}
