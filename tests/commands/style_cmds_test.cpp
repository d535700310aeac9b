// The style commands against a real store: the limits, overrides of built-in styles, custom
// styles' order, reset, deleting the selected style, and the events after the lock.
#include <gtest/gtest.h>

#include "commands/settings.h"
#include "commands/style_cmds.h"
#include "page_cmds_fixture.h"
#include "state/settings.h"

using namespace ov;
using namespace ov::state;
using namespace ov::commands;
using nlohmann::json;

namespace {

// Settings commands sit in the same table because the delete tests select a style through
// set_setting. The helpers use non-fatal checks, so a failed command is reported and the test
// carries on with an empty result.
class StyleCommands : public test::PageCommands {
protected:
    void SetUp() override {
        PageCommands::SetUp();
        register_style_commands(table_);
        register_settings_commands(table_);
    }
    json list() {
        Reply r = call("styles");
        EXPECT_TRUE(r.ok) << r.error;
        // The reply keeps its keys in the order they were written, but this plain json sorts them.
        // A test of key order therefore has to read the reply itself.
        return json(r.value);
    }
    json find(const std::string& id) {
        for (const auto& s : list())
            if (s["id"] == id) return s;
        // Indexing this null by a key gives null again rather than throwing, so a missing style
        // shows up as a failed comparison with the expected text.
        return nullptr;
    }
    // A successful create leaves one styles-changed event waiting. Tests that check events
    // afterwards call take_events() first, so that only their own steps are counted.
    std::string create(const std::string& name, const std::string& prompt = "Do it.") {
        Reply r = call("style_create", {{"name", name}, {"prompt", prompt}});
        EXPECT_TRUE(r.ok) << r.error;
        return r.ok ? r.value.get<std::string>() : std::string();
    }
    // Counts characters, not bytes: é takes two bytes in UTF-8, so accented(40) is 80 bytes long
    // and would fail a 40-byte limit.
    std::string accented(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "é";
        return s;
    }
};

}  // namespace

TEST_F(StyleCommands, TheListStartsWithTheBuiltInsAndShowsEachKeyInOrder) {
    json l = list();
    ASSERT_EQ(l.size(), 5u);
    std::vector<std::string> order;
    for (const auto& s : l) order.push_back(s["id"]);
    EXPECT_EQ(order, (std::vector<std::string>{"verbatim", "clean", "email", "chat", "bullets"}));
    std::vector<std::string> keys;
    // Read from the reply directly, since list() would sort the keys. Index 1 is clean, the second
    // built-in.
    auto first = call("styles").value[1];
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "builtIn", "prompt", "defaultPrompt"}));
    EXPECT_TRUE(l[1]["name"].is_null());
    // With no override stored, the prompt in use is the default one. The null name goes with being
    // built in, as custom styles report theirs as text.
    EXPECT_EQ(l[1]["prompt"], l[1]["defaultPrompt"]);
}

// Names are trimmed before they are measured: 40 characters between blanks pass and 41 without any
// fail. Prompts are measured untrimmed, up to 4000, but one made of blanks alone is refused.
TEST_F(StyleCommands, CreateChecksNameAndPromptLimits) {
    struct Case {
        std::string name, prompt;
        bool ok;
    };
    // One short of the 4000 limit. With one blank after it the prompt is exactly 4000 and passes;
    // with two before it, it is 4001 and fails, although trimming would bring it back to 3999.
    const std::string p3999(3999, 'p');
    const std::vector<Case> cases = {
        {"  Tidy  ", "Do it.", true},
        {"  " + std::string(40, 'n') + "  ", "Do it.", true},
        {std::string(41, 'n'), "Do it.", false},
        {accented(40), "Do it.", true},  // characters, not bytes
        {accented(41), "Do it.", false},
        {" \t ", "Do it.", false},
        {"Name", " \n \n ", false},
        {"Name", p3999 + " ", true},
        {"Name", "  " + p3999, false},  // the limit counts the prompt as received
        {"Name", std::string(10000, 'p'), false},
    };
    for (const auto& c : cases) {
        Reply r = call("style_create", {{"name", c.name}, {"prompt", c.prompt}});
        EXPECT_EQ(r.ok, c.ok) << c.name.substr(0, 50);
        if (!c.ok) {
            EXPECT_EQ(r.error, "bad_style");
        }
        // event_names() also empties the queue, so each round sees only its own events: one for an
        // accepted style, none for a refused one.
        EXPECT_EQ(event_names(), c.ok ? std::vector<std::string>{"styles-changed"} : std::vector<std::string>{});
    }
    // Index 5 is the first place after the five built-ins, so this is the first accepted case,
    // stored without the blanks around its name.
    EXPECT_EQ(find(list()[5]["id"])["name"], "Tidy");
}

TEST_F(StyleCommands, NewStylesComeLastAndTheFirstGetsPositionOneEvenWithOverrides) {
    // An override is a row of the same styles table. Saving one first shows that it does not use
    // up a position: the first custom style must still get 1.
    ASSERT_TRUE(call("style_save", {{"id", "email"}, {"prompt", "Formal."}}).ok);
    std::string a = create("<b>A</b><script>alert(1)</script>");
    std::string b = create("B");
    {
        // The block ends the statement and then the database lock before list() runs the next
        // command. Keeping the lock beyond this point would hold it across that call.
        auto db = state_->db.lock();
        state::Statement st = db->prepare("SELECT sort FROM styles WHERE id = ?1");
        st.bind(1, a);
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.column_int64(0), 1);
    }
    json l = list();
    ASSERT_EQ(l.size(), 7u);
    EXPECT_EQ(l[5]["id"], a);
    // Markup in a name comes back unchanged, as plain text, so whatever displays the name has to
    // escape it.
    EXPECT_EQ(l[5]["name"], "<b>A</b><script>alert(1)</script>");
    EXPECT_EQ(l[6]["id"], b);
    EXPECT_EQ(l[2]["prompt"], "Formal.");
}

TEST_F(StyleCommands, SavingABuiltInStoresOrRemovesItsOverrideAndRefusesVerbatim) {
    // Keeps the default text from before the first save, to compare with once the override is
    // gone.
    json clean = find("clean");
    // A null name counts as no name given, and the prompt is stored without the blanks around it.
    ASSERT_TRUE(call("style_save", {{"id", "clean"}, {"name", nullptr}, {"prompt", "  Short.  "}}).ok);
    EXPECT_EQ(find("clean")["prompt"], "Short.");
    EXPECT_TRUE(find("clean")["name"].is_null());
    // The default text again, with blanks around it, removes the override.
    ASSERT_TRUE(
        call("style_save", {{"id", "clean"}, {"prompt", "\n " + clean["defaultPrompt"].get<std::string>()}}).ok);
    EXPECT_EQ(find("clean")["prompt"], clean["defaultPrompt"]);
    // Zero rows shows that the override was deleted, not stored again with the default text. No
    // custom style exists here, so the table holds nothing else.
    EXPECT_EQ(state_->db.lock()->query_int("SELECT COUNT(*) FROM styles"), 0);
    // A given name must be valid, and is then ignored.
    EXPECT_TRUE(call("style_save", {{"id", "email"}, {"name", "Mail"}, {"prompt", "X."}}).ok);
    EXPECT_TRUE(find("email")["name"].is_null());
    EXPECT_EQ(test::error_of(call("style_save", {{"id", "email"}, {"name", "  "}, {"prompt", "X."}})), "bad_style");
    EXPECT_EQ(test::error_of(call("style_save", {{"id", "verbatim"}, {"prompt", "X."}})), "bad_style");
    // Two saves of clean and one of email make three events; the two refused saves add none.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"styles-changed", "styles-changed", "styles-changed"}));
}

TEST_F(StyleCommands, SavingACustomStyleNeedsItsRow) {
    std::string id = create("Mine", "One.");
    take_events();
    // Without a name the save changes the prompt alone, so the style is still called Mine.
    ASSERT_TRUE(call("style_save", {{"id", id}, {"prompt", "Two."}}).ok);
    EXPECT_EQ(find(id)["name"], "Mine");
    ASSERT_TRUE(call("style_save", {{"id", id}, {"name", " Ours "}, {"prompt", "Three."}}).ok);
    EXPECT_EQ(find(id)["name"], "Ours");
    EXPECT_EQ(find(id)["prompt"], "Three.");
    EXPECT_EQ(test::error_of(call("style_save", {{"id", "no-such-id"}, {"prompt", "X."}})), "bad_style");
    // One character over the limit of 4000, which holds for saving as it does for creating.
    EXPECT_EQ(test::error_of(call("style_save", {{"id", id}, {"prompt", std::string(4001, 'x')}})), "bad_style");
    EXPECT_EQ(event_names(), (std::vector<std::string>{"styles-changed", "styles-changed"}));
}

// Resetting is harmless to repeat. The second chat has no override left, verbatim cannot have one
// and the last id does not exist, yet each of the four calls succeeds and sends its event.
TEST_F(StyleCommands, ResetAlwaysAnswersNullAndEmits) {
    ASSERT_TRUE(call("style_save", {{"id", "chat"}, {"prompt", "Casual."}}).ok);
    take_events();
    for (std::string id : {"chat", "chat", "verbatim", "nothing-here"}) {
        EXPECT_TRUE(call("style_reset", {{"id", id}}).ok) << id;
    }
    EXPECT_EQ(find("chat")["prompt"], find("chat")["defaultPrompt"]);
    EXPECT_EQ(event_names().size(), 4u);
}

TEST_F(StyleCommands, DeletingTheSelectedStyleFallsBackToCleanBeforeStylesChanged) {
    std::string id = create("Mine");
    // The style must be the selected one, or deleting it would leave the setting alone and no
    // settings-changed would be expected.
    ASSERT_TRUE(call("set_setting", {{"key", "style"}, {"value", id}}).ok);
    take_events();
    EXPECT_EQ(test::error_of(call("style_delete", {{"id", "clean"}})), "bad_style");
    EXPECT_EQ(test::error_of(call("style_delete", {{"id", "no-such-id"}})), "bad_style");
    // Built-ins and unknown ids are refused before anything is announced.
    EXPECT_TRUE(event_names().empty());
    ASSERT_TRUE(call("style_delete", {{"id", id}}).ok);
    EXPECT_EQ(state::load_settings(*state_).style, "clean");
    // The order matters: the setting already points at clean when pages hear that the list has
    // changed.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"settings-changed", "styles-changed"}));
    EXPECT_EQ(list().size(), 5u);
}

// Regression: a failed fallback of the style setting used to leave the pages showing a style
// whose row was already gone, because styles-changed was not sent.
TEST_F(StyleCommands, AFailedSettingFallbackStillSendsStylesChanged) {
    std::string id = create("Mine");
    ASSERT_TRUE(call("set_setting", {{"key", "style"}, {"value", id}}).ok);
    take_events();
    // Both triggers are needed to block the write whether it updates a row or inserts one. They
    // are added after set_setting, which would otherwise fail too.
    exec(
        "CREATE TRIGGER no_settings BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'settings locked'); END;"
        "CREATE TRIGGER no_new_settings BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'settings locked'); END");
    // The reply reports the failed fallback even though the style is gone: five entries remain and
    // styles-changed is still sent, without settings-changed.
    Reply r = call("style_delete", {{"id", id}});
    EXPECT_EQ(test::error_of(r), "failed: settings locked");
    EXPECT_EQ(event_names(), std::vector<std::string>{"styles-changed"});
    EXPECT_EQ(list().size(), 5u);
}

TEST_F(StyleCommands, DatabaseFailuresAnswerFailedWithoutAnEvent) {
    exec("DROP TABLE styles");
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // database's own wording open.
    EXPECT_EQ(test::error_of(call("styles")).rfind("failed: ", 0), 0u);
    EXPECT_EQ(test::error_of(call("style_create", {{"name", "A"}, {"prompt", "B"}})).rfind("failed: ", 0), 0u);
    EXPECT_EQ(test::error_of(call("style_save", {{"id", "clean"}, {"prompt", "B"}})).rfind("failed: ", 0), 0u);
    EXPECT_EQ(test::error_of(call("style_reset", {{"id", "clean"}})).rfind("failed: ", 0), 0u);
    EXPECT_EQ(test::error_of(call("style_delete", {{"id", "x"}})).rfind("failed: ", 0), 0u);
    EXPECT_TRUE(event_names().empty());
}

TEST_F(StyleCommands, TryRefusesBlankInstructionsOrTextAsATask) {
    EXPECT_EQ(test::error_of(call("style_try", {{"instructions", " "}, {"text", "hello"}})), "bad_style");
    EXPECT_EQ(test::error_of(call("style_try", {{"instructions", "Tidy."}, {"text", "\n"}})), "bad_style");
    // A missing argument is a different error from a blank one: its text has to name the argument.
    EXPECT_NE(test::error_of(call("style_try", {{"text", "hello"}})).find("instructions"), std::string::npos);
}
