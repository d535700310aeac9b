// The start-up and setup commands against a real store: what each answers, and how setup_finish
// passes the page's choices on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/app_cmds.h"
#include "commands/started_hidden.h"
#include "state/app_state.h"
#include "state/store.h"

using namespace ov;
using namespace ov::commands;
using nlohmann::json;

namespace {

// Stands in for the running application: finish_setup only records its arguments, so a test can
// see what a command passed on. The fixed name and version let app_info's reply be compared as
// exact text.
struct RecordingApp : AppHandle {
    // One pair for each finish_setup call, the start choice first and the usage choice second.
    std::vector<std::pair<std::optional<bool>, std::optional<bool>>> finishes;
    std::string app_name() const override { return "Orvanta"; }
    std::string app_version() const override { return "0.1.0"; }
    void finish_setup(std::optional<bool> s, std::optional<bool> u) override { finishes.emplace_back(s, u); }
};

class AppCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/ov-cmds-XXXXXX";
        dir_ = mkdtemp(tmpl);
        auto store = state::open_app_store(state::StoreOptions{dir_ / "Orvanta"});
        // open_app_store gives either a store or an error text. Stopping here keeps the std::get
        // below from throwing on the wrong alternative, and GoogleTest then skips the test body.
        ASSERT_TRUE(std::holds_alternative<state::AppStore>(store)) << std::get<std::string>(store);
        states_.manage(state::make_app_state(std::move(std::get<state::AppStore>(store)), dir_ / "helpers"));
        register_app_commands(table_);
    }
    // Runs before the fixture's members are destroyed, so the directory goes while states_ still
    // exists.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Sends one command through the table and returns its reply. The callback writes to locals of
    // this function, so the command has to answer before dispatch returns; the count catches both
    // a missing and a second answer.
    Reply call(const std::string& name, json args = json::object()) {
        Reply out;
        int replies = 0;
        Call c;
        c.name = name;
        c.body = std::move(args);
        c.window_label = "main";
        c.app = &app_;
        c.states = &states_;
        c.respond = [&](Reply o) {
            out = std::move(o);
            ++replies;
        };
        // The failure text uses name because c has been moved from by then.
        EXPECT_TRUE(table_.dispatch(std::move(c))) << name;
        EXPECT_EQ(replies, 1);
        return out;
    }

    std::filesystem::path dir_;
    CommandTable table_;
    StateRegistry states_;
    RecordingApp app_;
};

}  // namespace

// Reading the flag and clearing it must be one step: if they were separate, two of the eight
// threads could both see true. Each thread has its own Call and Reply, while the table, states and
// app are shared.
TEST_F(AppCommands, StartHiddenAnswersTrueOnceEvenWhenAskedAtOnce) {
    commands::started_hidden_flag().store(true);
    std::atomic<int> trues{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 8; ++i) {
        askers.emplace_back([&] {
            if (json(call("start_hidden").value) == json(true)) ++trues;
        });
    }
    // The threads use trues and the fixture by reference, so all must end before the count is
    // read.
    for (auto& t : askers) t.join();
    EXPECT_EQ(trues.load(), 1);
    EXPECT_EQ(json(call("start_hidden").value), json(false));
}

// Each choice has three states. A missing argument and an explicit null both arrive as nullopt,
// while false arrives as false: {"usageData": false} gives the pair (nullopt, false).
TEST_F(AppCommands, SetupFinishPassesTheChoicesThroughUnchanged) {
    using Choice = std::optional<bool>;
    struct Case {
        json args;
        Choice start, usage;
    };
    const Case cases[] = {
        {json::object(), std::nullopt, std::nullopt},
        {json{{"usageData", nullptr}}, std::nullopt, std::nullopt},
        {json{{"usageData", false}}, std::nullopt, false},
        {json{{"startWithWindows", true}, {"usageData", true}}, true, true},
        {json{{"startWithWindows", false}}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so the size check below counts only this case's call.
        app_.finishes.clear();
        Reply out = call("setup_finish", c.args);
        EXPECT_TRUE(out.ok) << out.error;
        EXPECT_EQ(json(out.value), json(nullptr));
        ASSERT_EQ(app_.finishes.size(), 1u) << c.args.dump();
        EXPECT_EQ(app_.finishes[0].first, c.start) << c.args.dump();
        EXPECT_EQ(app_.finishes[0].second, c.usage) << c.args.dump();
    }
    app_.finishes.clear();
    // A string where a boolean is expected fails the whole command instead of being read as "no
    // choice".
    Reply bad = call("setup_finish", json{{"usageData", "no"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(app_.finishes.empty()) << "a mistyped choice never reaches the finish";
}

TEST_F(AppCommands, SettingsAnswerTheWholeRecordInOrder) {
    Reply out = call("settings");
    ASSERT_TRUE(out.ok) << out.error;
    std::vector<std::string> keys;
    for (auto& [k, v] : out.value.items()) keys.push_back(k);
    // Must stop the test on a mismatch, since keys[22] and back() below rely on the size.
    ASSERT_EQ(keys.size(), 29u);
    EXPECT_EQ(keys.front(), "hotkey");
    EXPECT_EQ(keys[22], "setupDone");
    EXPECT_EQ(keys.back(), "usageDefault");
    EXPECT_TRUE(out.value["mic"].is_null()) << "unset values are present as null";
    EXPECT_EQ(out.value["setupDone"], false);
}

TEST_F(AppCommands, AppInfoAndLanguages) {
    Reply info = call("app_info");
    ASSERT_TRUE(info.ok) << info.error;
    // Comparing the dumped text pins the order of the keys as well as their values. The data
    // directory is the path SetUp gave to the store.
    EXPECT_EQ(info.value.dump(),
              R"({"name":"Orvanta","version":"0.1.0","dataDir":")" + (dir_ / "Orvanta").string() + R"("})");

    Reply langs = call("languages");
    ASSERT_TRUE(langs.ok);
    ASSERT_EQ(langs.value.size(), 100u);
    EXPECT_EQ(langs.value.front().dump(), R"({"code":"en","name":"English"})");
    EXPECT_EQ(langs.value.back().dump(), R"({"code":"yue","name":"Cantonese"})");
}

// Builds the Call by hand because call() passes the filled registry. Dispatch still returns true,
// since the command is known; the failure travels in the reply.
TEST_F(AppCommands, CommandsThatNeedTheStateSayWhenItIsMissing) {
    StateRegistry empty;
    Reply out;
    Call c;
    c.name = "settings";
    c.app = &app_;
    c.states = &empty;
    c.respond = [&](Reply o) { out = std::move(o); };
    ASSERT_TRUE(table_.dispatch(std::move(c)));
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.error.find("not managed"), std::string::npos) << out.error;
}
