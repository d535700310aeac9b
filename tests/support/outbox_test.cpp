// Support messages: the checks, the outbox order and its bounds, and the masked diagnostics.
#include <gtest/gtest.h>

#include "applog/log.h"
#include "support/outbox.h"
#include "support/service_fixture.h"
#include "app_config.h"

namespace ov::support {
namespace {

// A row with a null code must be accepted, any other must fail with exactly that code. The kind is
// matched by case, so "Problem" is refused, and blank text passes only when the last field,
// diagnostics, is true. A blank reply address is accepted like a missing one. The address limit
// lies between 250 + 4 = 254 characters, accepted, and 251 + 4 = 255, refused.
TEST(SupportChecks, FollowTheirOrder) {
    // Exactly 5000 characters are accepted. The row that adds one space has 5001 and is refused,
    // so the length is taken before outer blanks are trimmed.
    const std::string five_thousand(5000, 'x');
    // The last character takes four bytes in UTF-8, so this string is 5003 bytes long. Its row is
    // accepted, which pins that the limit counts characters and not bytes.
    const std::string astral = std::string(4999, 'x') + "\xF0\x9F\x98\x80";  // 5000 characters
    struct {
        SupportRequest request;
        const char* code;  // nullptr: accepted
    } cases[] = {
        {{"Problem", "text", std::nullopt, false}, "bad_message"},
        {{"feedback", " \n\t ", std::nullopt, false}, "empty_message"},
        {{"feedback", " \n\t ", std::nullopt, true}, nullptr},
        {{"problem", five_thousand, std::nullopt, false}, nullptr},
        {{"problem", five_thousand + " ", std::nullopt, false}, "message_too_long"},
        {{"problem", astral, std::nullopt, false}, nullptr},
        {{"problem", "t", std::string("   "), false}, nullptr},
        {{"problem", "t", std::string("a b@c"), false}, "bad_email"},
        {{"problem", "t", std::string("abc"), false}, "bad_email"},
        {{"problem", "t", std::string(250, 'a') + "@b.c", false}, nullptr},
        {{"problem", "t", std::string(251, 'a') + "@b.c", false}, "bad_email"},
    };
    for (const auto& c : cases) {
        const auto r = check_support_request(c.request);
        if (c.code) {
            // A fatal check, because the next line reads the error and a successful result has
            // none.
            ASSERT_FALSE(r.ok()) << c.request.kind << " " << c.request.text.size();
            EXPECT_EQ(r.error().code, c.code);
        } else {
            // The streamed part runs only when the check fails, so error() is not read from a
            // successful result.
            EXPECT_TRUE(r.ok()) << c.request.kind << " " << c.request.text.size() << " " << r.error().text();
        }
    }
}

// Adds nothing to the fixture. TEST_F takes the suite's name from the class, so the type exists to
// give these tests their own suite.
class Outbox : public ov::test::ServiceFixture {};

TEST_F(Outbox, AMessageIsStoredWhole_SentOnce_AndGone) {
    // Text and reply address come with outer blanks on purpose; the body checked below must hold
    // both trimmed.
    const auto sent = support_send_blocking(*state_, {"feedback", "  Hello  ", std::string(" me@x.org "), false});
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    EXPECT_TRUE(sent.value());
    const auto posted = service_.posted("/v1/messages");
    ASSERT_EQ(posted.size(), 1u);
    const json body = json::parse(posted[0].body);
    // Searching backwards from position 0 can only match at the start, so this is a "starts with"
    // test. It reads the raw text because the order of the keys can no longer be checked once the
    // body is parsed.
    EXPECT_EQ(posted[0].body.rfind(R"({"appVersion":")" + std::string(ov::config::identity().version) +
                                       R"(","diagnostics":null,"installId":)",
                                   0),
              0u);
    EXPECT_EQ(body["text"], "Hello");
    EXPECT_EQ(body["replyTo"], "me@x.org");
    EXPECT_EQ(body["kind"], "feedback");
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 0);
}

// Writes one line with a path under the home folder and one with a user name, then reads the
// posted logs back to see both replaced by placeholders.
TEST_F(Outbox, TheDiagnosticsAttachedHoldNoHomePathOrUserName) {
    // The log's folder is the first test's in this process; it may have been removed since.
    std::filesystem::create_directories(applog::app_log_dir());
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    applog::log_line(std::string("speech: loading ") + home + "/.local/share/Orvanta/models/ggml-base.bin");
    ::setenv("USERNAME", "zorblax", 1);
    // USERNAME stays set until the send has returned, so the name is known both when this line is
    // written and when the diagnostics are gathered.
    applog::log_line("support: test line for zorblax");
    // The empty text is accepted because diagnostics are attached.
    const auto sent = support_send_blocking(*state_, {"problem", "", std::nullopt, true});
    ::unsetenv("USERNAME");
    ASSERT_TRUE(sent.ok());
    const auto posted = service_.posted("/v1/messages");
    ASSERT_EQ(posted.size(), 1u);
    const json body = json::parse(posted[0].body);
    const std::string text = body["diagnostics"]["logs"];
    EXPECT_NE(text.find("speech: loading <path>"), std::string::npos) << text;
    EXPECT_NE(text.find("test line for <user>"), std::string::npos) << text;
    EXPECT_EQ(text.find(home), std::string::npos);
    EXPECT_EQ(body["diagnostics"]["summary"]["App version"], "Orvanta " + std::string(ov::config::identity().version));
    EXPECT_EQ(body["text"], "");
}

TEST_F(Outbox, ATemporaryFailureKeepsTheMessageAndStopsThePass) {
    // Scripted answers are used up one per request. When none is left the service accepts, which
    // is why the last pass of this test succeeds without a script.
    service_.script("/v1/messages", {500});
    auto sent = support_send_blocking(*state_, {"problem", "first", std::nullopt, false});
    ASSERT_TRUE(sent.ok());
    EXPECT_FALSE(sent.value());
    // The row is still there with its failure counted. An empty outbox would give -1 here.
    EXPECT_EQ(count("SELECT attempts FROM outbox"), 1);
    service_.script("/v1/messages", {500});
    sent = support_send_blocking(*state_, {"problem", "second", std::nullopt, false});
    EXPECT_FALSE(sent.value());
    // The second message waited behind the first: only the first was tried, twice.
    const auto posted = service_.posted("/v1/messages");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(json::parse(posted[1].body)["text"], "first");
    // The result is false although both messages go out, so it must not be read as "sent" in the
    // way the value of support_send_blocking is.
    EXPECT_FALSE(send_outbox(*state_));  // both go now, oldest first
    const auto all = service_.posted("/v1/messages");
    // Posts 0 and 1 are the two failed tries of the first message, so this pass begins at index 2.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(json::parse(all[2].body)["text"], "first");
    EXPECT_EQ(json::parse(all[3].body)["text"], "second");
}

TEST_F(Outbox, ARefusedMessageIsDropped) {
    service_.script("/v1/messages", {400});
    const auto sent = support_send_blocking(*state_, {"problem", "x", std::nullopt, false});
    // A refusal also gives true: the value says that nothing is left waiting, not that the service
    // took the message.
    EXPECT_TRUE(sent.value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 0);
}

// Fault pinned: one message that keeps failing held up every later message for ever.
TEST_F(Outbox, AMessageThatKeepsFailingNoLongerHoldsUpNewerOnes) {
    service_.script("/v1/messages", {500});
    ASSERT_TRUE(support_send_blocking(*state_, {"problem", "stuck", std::nullopt, false}).ok());
    // Puts the waiting row at the limit directly, instead of running that many failing passes.
    exec("UPDATE outbox SET attempts = " + std::to_string(kStuckAttempts));
    // The answers are used in the order of sending: 200 goes to the newer message, 500 to the
    // stuck one. If the stuck one went first, it would take the 200 and the checks below would
    // fail.
    service_.script("/v1/messages", {200, 500});
    const auto sent = support_send_blocking(*state_, {"problem", "newer", std::nullopt, false});
    // The newer message did go out, but the stuck one remains, so the value describes the whole
    // outbox and not just the message handed in.
    EXPECT_FALSE(sent.value());
    const auto posted = service_.posted("/v1/messages");
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(json::parse(posted[1].body)["text"], "newer");
    EXPECT_EQ(json::parse(posted[2].body)["text"], "stuck");  // still tried, after it
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 1);
}

TEST_F(Outbox, TheSupportThreadWaitsThenPassesEveryTenMinutes) {
    {
        // The inner block ends the database lock before the loop starts, since the loop's pass has
        // to read the outbox itself.
        auto db = state_->db.lock();
        db->exec("INSERT INTO outbox (body, created_at) VALUES ('{}', 'now')");
    }
    std::vector<std::chrono::seconds> sleeps;
    // The callback takes the place of sleeping, and returning false ends the loop. The first call
    // (20 s) returns true and one pass runs; the second (600 s) returns false, so exactly one
    // message is posted.
    run_outbox_loop(state_, [&](std::chrono::seconds s) {
        sleeps.push_back(s);
        return sleeps.size() < 2;
    });
    EXPECT_EQ(sleeps, (std::vector<std::chrono::seconds>{std::chrono::seconds(20), std::chrono::seconds(600)}));
    EXPECT_EQ(service_.posted("/v1/messages").size(), 1u);
}

}  // namespace
}  // namespace ov::support
