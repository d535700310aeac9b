// The support and usage commands as the pages call them.
#include <future>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/state_registry.h"
#include "commands/support_cmds.h"
#include "support/service_fixture.h"
#include "app_config.h"

namespace ov::commands {
namespace {

class SupportCommands : public ov::test::ServiceFixture {
protected:
    // The base part must run first: it creates state_, and the registry would otherwise be handed
    // an empty pointer.
    void SetUp() override {
        ServiceFixture::SetUp();
        states_.manage(state_);
        register_support_commands(table_);
    }
    // Dispatches and waits for the one reply (async commands answer from the runtime).
    Reply call(const std::string& name, json args = json::object()) {
        // The responder shares ownership of the promise and the counter, so a reply that comes
        // after this function has returned still has valid objects to write to.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto replies = std::make_shared<std::atomic<int>>(0);
        Call c;
        c.name = name;
        c.body = std::move(args);
        c.window_label = "main";
        c.states = &states_;
        c.respond = [promise, replies](Reply r) {
            // fetch_add returns the count before the increment, so only the first reply fills the
            // promise. A second set_value would throw; this way an extra reply is just counted and
            // the check below can report it.
            if (replies->fetch_add(1) == 0) promise->set_value(std::move(r));
        };
        // The call is moved away here, so the failure message uses the name parameter and not
        // c.name.
        EXPECT_TRUE(table_.dispatch(std::move(c))) << name;
        auto future = promise->get_future();
        // Dispatching does not wait for an answer, so the wait has a limit, stretched by the test
        // time scale for slow machines.
        EXPECT_EQ(future.wait_for(ov::test::scaled(std::chrono::seconds(30))), std::future_status::ready) << name;
        Reply r = future.get();
        EXPECT_EQ(replies->load(), 1);
        return r;
    }

    CommandTable table_;
    StateRegistry states_;
};

TEST_F(SupportCommands, SupportSendStoresTheMessageSendsItOnceAndEmptiesTheOutbox) {
    // A null replyTo stands for no address and must pass the checks.
    const Reply sent = call("support_send",
                            {{"kind", "problem"}, {"text", "It stopped"}, {"replyTo", nullptr}, {"diagnostics", true}});
    ASSERT_TRUE(sent.ok) << sent.error;
    EXPECT_EQ(sent.value, nlohmann::ordered_json({{"sent", true}}));
    const auto posted = service_.posted("/v1/messages");
    ASSERT_EQ(posted.size(), 1u);
    const json body = json::parse(posted[0].body);
    EXPECT_EQ(body["text"], "It stopped");
    // In the posted body the summary is an object keyed by label, while the support_diagnostics
    // command gives it as an array of pairs.
    EXPECT_TRUE(body["diagnostics"]["summary"].is_object());
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 0);
}

TEST_F(SupportCommands, SupportSendRejectsWithTheBareCodeAndStoresNothing) {
    // The error is compared as a whole string, so the page receives just the code, with no text
    // around it.
    const Reply r = call("support_send", {{"kind", "other"}, {"text", "x"}, {"diagnostics", false}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "bad_message");
    const Reply e =
        call("support_send", {{"kind", "problem"}, {"text", "x"}, {"replyTo", "no-at"}, {"diagnostics", false}});
    EXPECT_EQ(e.error, "bad_email");
    // Both requests fail in the checks, which come before storing and sending, so neither the
    // table nor the service sees them.
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 0);
    EXPECT_TRUE(service_.posted().empty());
}

TEST_F(SupportCommands, SupportSendWhileTheServiceIsDownAnswersNotSent) {
    service_.script("/v1/messages", {503});
    const Reply r = call("support_send", {{"kind", "feedback"}, {"text", "later"}, {"diagnostics", false}});
    // A service that is down is no error for the page: the message is stored and will be tried
    // again, so the command succeeds and only "sent" is false.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, nlohmann::ordered_json({{"sent", false}}));
    // One counted attempt also proves that the row is still stored, since an empty table would
    // give -1.
    EXPECT_EQ(count("SELECT attempts FROM outbox"), 1);
}

TEST_F(SupportCommands, SupportDiagnosticsAnswersTheRowsAsPairsAndTheLogs) {
    const Reply r = call("support_diagnostics");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value["summary"].size(), 9u);
    // Rows are [label, value] arrays, which keep their order for the page whatever it does with
    // object keys.
    EXPECT_EQ(r.value["summary"][0],
              nlohmann::ordered_json::array({"App version", "Orvanta " + std::string(ov::config::identity().version)}));
    EXPECT_TRUE(r.value["logs"].is_string());
    // The answer keeps its keys in the order of insertion; with sorted keys "logs" would come
    // first.
    EXPECT_EQ(r.value.begin().key(), "summary");
}

TEST_F(SupportCommands, UsageRecentListsTheFiftyNewestWithTheirSentState) {
    {
        // The lock is confined to this block because the command dispatched below needs the
        // database too.
        auto db = state_->db.lock();
        for (int i = 1; i <= 60; ++i) {
            auto st = db->prepare("INSERT INTO usage_queue (name, at, props, sent_at) VALUES (?1, 'at', ?2, ?3)");
            st.bind(1, "e" + std::to_string(i));
            // The newest row gets props that are not JSON; the command must answer an empty object
            // for it and not fail.
            st.bind(2, std::string(i == 60 ? "broken" : R"({"n":1})"));
            if (i % 2 == 0) {
                st.bind(3, std::string("sent"));
            } else {
                // Binding null leaves the odd rows unsent, so sent and unsent rows alternate in
                // the list.
                st.bind(3, nullptr);
            }
            st.run();
        }
    }
    const Reply r = call("usage_recent");
    ASSERT_TRUE(r.ok);
    // Of 60 rows the 50 newest are listed, newest first: index 0 is e60, index 1 is e59 (odd, so
    // unsent), and index 49 is e(60 - 49) = e11.
    ASSERT_EQ(r.value.size(), 50u);
    EXPECT_EQ(r.value[0],
              nlohmann::ordered_json(
                  {{"name", "e60"}, {"at", "at"}, {"props", nlohmann::ordered_json::object()}, {"sent", true}}));
    EXPECT_EQ(r.value[1]["sent"], false);
    EXPECT_EQ(r.value[1]["props"], nlohmann::ordered_json({{"n", 1}}));
    EXPECT_EQ(r.value[49]["name"], "e11");
}

}  // namespace
}  // namespace ov::commands
