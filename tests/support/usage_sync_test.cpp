// Sending usage data: consent once per answer, events in batches, and the "usage" thread.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_helpers.h"
#include "support/outbox.h"
#include "support/service_fixture.h"
#include "usage/usage.h"
#include "usage/usage_sync.h"
#include "app_config.h"

namespace ov::usage {
namespace {

class UsageSync : public ov::test::ServiceFixture {
protected:
    // Inserts rows directly, without track_usage, so events can be queued even while usage data is
    // off. sent_at is left out and so is null, which marks a row as unsent.
    void queue(int n, const char* props = "{}") {
        auto db = state_->db.lock();
        for (int i = 0; i < n; ++i) {
            auto st =
                db->prepare("INSERT INTO usage_queue (name, at, props) VALUES ('e', '2026-01-01T00:00:00.000Z', ?1)");
            st.bind(1, std::string(props));
            st.run();
        }
    }
    // Gives the number of events in each request so far, in the order in which the service
    // received them.
    std::vector<std::size_t> batch_sizes() {
        std::vector<std::size_t> sizes;
        for (const auto& p : service_.posted("/v1/events")) sizes.push_back(json::parse(p.body)["events"].size());
        return sizes;
    }
};

// 250 events go out as 100, 100 and 50. Of the sent rows the newest 200 are kept, so ids 1 to 50
// are deleted and the smallest id left is 51.
TEST_F(UsageSync, DrainsTheQueueInBatchesOfAHundredAndKeepsTheNewestSentRows) {
    put("usage_data", true);
    queue(250);
    sync_usage(*state_);
    EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_queue WHERE sent_at IS NULL"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_queue"), 200);
    EXPECT_EQ(count("SELECT MIN(id) FROM usage_queue"), 51);
}

TEST_F(UsageSync, AFullLastBatchEndsWithoutAnEmptyRequest) {
    put("usage_data", true);
    // Exactly one full batch. Its size does not tell whether more rows wait, so the pass has to
    // find the queue empty and stop without posting an empty list.
    queue(100);
    sync_usage(*state_);
    EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{100}));
}

TEST_F(UsageSync, RefusedBatchesCountAsSentTemporaryOnesStay) {
    put("usage_data", true);
    queue(3);
    service_.script("/v1/events", {503});
    sync_usage(*state_);
    // After a 503 the three rows are still unsent and wait for the next pass.
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_queue WHERE sent_at IS NULL"), 3);
    service_.script("/v1/events", {400});
    sync_usage(*state_);
    // A 400 would come again for the same rows, so they are marked as sent and cannot block later
    // events.
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_queue WHERE sent_at IS NULL"), 0);
    sync_usage(*state_);
    EXPECT_EQ(batch_sizes().size(), 2u);  // the refused batch is not sent again
}

TEST_F(UsageSync, TheBodyListsEventsInOrderWithDamagedPropsAsEmptyObjects) {
    put("usage_data", true);
    queue(1, R"({"b":2,"a":1})");
    // Props that cannot be parsed must not lose the event or stop the batch; the event is sent
    // with an empty object.
    queue(1, "not json");
    sync_usage(*state_);
    const auto posted = service_.posted("/v1/events");
    ASSERT_EQ(posted.size(), 1u);
    const json body = json::parse(posted[0].body);
    // A "starts with" test on the raw text, as in the outbox tests: it pins the order of the keys,
    // with "at" first in each event.
    EXPECT_EQ(posted[0].body.rfind(
                  R"({"appVersion":")" + std::string(ov::config::identity().version) + R"(","events":[{"at":)", 0),
              0u)
        << posted[0].body;
    EXPECT_EQ(body["events"][0]["props"], json({{"a", 1}, {"b", 2}}));
    EXPECT_EQ(body["events"][1]["props"], json::object());
    EXPECT_EQ(body["installId"], setting("install_id"));
}

// A row damaged outside the program (text that is not UTF-8) made the body's writer throw.
TEST(UsageBody, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
    // The byte ff cannot occur in UTF-8, and c3 begins a two-byte character that the text ends
    // before completing. Each must become U+FFFD, the bytes ef bf bd. No state is needed, so this
    // is a plain TEST.
    const std::string body = events_body("id", {{1, "dictation\xff_done", "2026-01-01T00:00:00.000Z\xc3", "{}"}});
    const json parsed = json::parse(body);
    EXPECT_EQ(parsed["events"][0]["name"], "dictation\xef\xbf\xbd_done");
    EXPECT_EQ(parsed["events"][0]["at"], "2026-01-01T00:00:00.000Z\xef\xbf\xbd");
}

TEST_F(UsageSync, AnAnswerIsSentUntilAcceptedAndNoDeletesTheUnsentEvents) {
    put("usage_data", true);
    queue(2);
    // Marks the first of the two rows as sent by hand, so the test can tell which of them the
    // refusal deletes.
    exec("UPDATE usage_queue SET sent_at = 'x' WHERE id = 1");
    // The setting is stored before answer_consent is called, in the same order as in the next
    // test.
    put("usage_data", false);
    answer_consent(state_, false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_queue"), 1);  // the sent row stays
    service_.script("/v1/consent", {503});
    sync_usage(*state_);
    // A temporary failure leaves the answer marked as not synced, and that mark makes the next
    // pass send it again.
    EXPECT_EQ(setting("consent_synced"), json(false));
    sync_usage(*state_);
    EXPECT_EQ(setting("consent_synced"), json(true));
    const auto posted = service_.posted("/v1/consent");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(json::parse(posted[1].body)["usageData"], json(false));
    // With usage data off a pass still sends the consent answer, but no events.
    EXPECT_TRUE(service_.posted("/v1/events").empty());
    sync_usage(*state_);
    EXPECT_EQ(service_.posted("/v1/consent").size(), 2u);  // accepted once: not sent again
}

// Fault pinned: an answer given while the previous one was being sent was never sent.
TEST_F(UsageSync, AnAnswerGivenWhileTheLastOneIsSentIsSentToo) {
    put("usage_data", true);
    answer_consent(state_, true);
    // The service receives the request but withholds its answer, which keeps the first pass in the
    // middle of sending.
    service_.hold("/v1/consent");
    // Needs a thread of its own, because the pass blocks until the held answer is released.
    std::thread first([&] { sync_usage(*state_); });
    // Waits until the first answer is on its way. Changing the setting earlier could let the first
    // pass read the new answer, and the overlap would not be tested.
    ASSERT_TRUE(service_.wait_for_posts("/v1/consent", 1, ov::test::scaled(std::chrono::milliseconds(10000))));
    put("usage_data", false);
    answer_consent(state_, false);
    sync_usage(*state_);  // finds the first pass running and returns at once
    service_.release_held();
    // Once released, the first pass must notice that the answer has changed and post again before
    // it ends. The join makes sure that this second post is in the list read below.
    first.join();
    const auto posted = service_.posted("/v1/consent");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(json::parse(posted[1].body)["usageData"], json(false));
    // The mark is set only for the newest answer: the reply to the first post must not mark the
    // second answer as synced.
    EXPECT_EQ(setting("consent_synced"), json(true));
}

TEST_F(UsageSync, TheUsageThreadWaitsThenPassesEveryTwoMinutes) {
    put("usage_data", true);
    std::vector<std::chrono::seconds> sleeps;
    // The callback records each wait and ends the loop at the third, so passes run after the 15 s
    // wait and after the first 120 s wait.
    run_usage_loop(state_, [&](std::chrono::seconds s) {
        sleeps.push_back(s);
        return sleeps.size() < 3;
    });
    EXPECT_EQ(sleeps, (std::vector<std::chrono::seconds>{std::chrono::seconds(15), std::chrono::seconds(120),
                                                         std::chrono::seconds(120)}));
    // "app_started" was queued and went out on the first pass.
    const auto posted = service_.posted("/v1/events");
    ASSERT_FALSE(posted.empty());
    const json event = json::parse(posted[0].body)["events"][0];
    EXPECT_EQ(event["name"], "app_started");
    // Only the presence of these props is checked, as their values depend on the machine running
    // the test.
    for (const char* key : {"os", "gpu", "ramGb", "cpuThreads", "compute", "model"})
        EXPECT_TRUE(event["props"].contains(key)) << key;
    EXPECT_EQ(event["props"]["compute"], "cpu");
}

// Fault pinned: with a service that is never reached the unsent events piled up without end.
TEST_F(UsageSync, WithoutANetworkTheNewestEventsAreKeptAndSupportMessagesAreAll) {
    put("usage_data", true);
    // Support messages the user wrote, more than the events kept: none may go.
    const std::int64_t messages = kUnsentEventsKept + 50;
    // The recursive query counts from 1 to the wanted number, so a single statement inserts all
    // the messages.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(messages) +
         ") INSERT INTO outbox (body, created_at) SELECT '{}', '2026-01-01T00:00:00.000Z' FROM n");
    // Sends now go to a local port and not to the fixture's service, so no pass succeeds; the last
    // check confirms that the service received nothing.
    support::set_data_service_endpoint_for_tests(
        {"https://127.0.0.1:1", service_.ca_file(), std::chrono::milliseconds(5000)});

    // Start-ups, each with its "app_started" and its pass, and dictations in between.
    const int startups = 24, dictations = 99;
    std::int64_t queued = 0, dropped_at_last_pass = 0;
    // Events beyond the limit so far, and 0 while the queue still fits: with 3 more queued than
    // are kept it gives 3.
    const auto dropped_so_far = [&] { return std::max<std::int64_t>(0, queued - kUnsentEventsKept); };
    for (int i = 0; i < startups; ++i) {
        testing::internal::CaptureStderr();
        // Returns true for the 15 s wait only, so the loop runs one pass and ends at the 120 s
        // wait.
        run_usage_loop(state_, [](std::chrono::seconds s) { return s.count() == 15; });
        support::send_outbox(*state_);
        // Counts the "app_started" that the loop has just queued. It must be added before the
        // comparison below, because that event can itself push out an old one.
        ++queued;
        const std::string log = testing::internal::GetCapturedStderr();
        // One line for each pass that follows drops, none for the others.
        const int lines = ov::test::count_of(log, "usage: dropped the ");
        // Dictations queued after the previous pass may have dropped rows, and this pass reports
        // them. Without new drops since then it must stay silent.
        EXPECT_EQ(lines, dropped_so_far() > dropped_at_last_pass ? 1 : 0) << "start-up " << i << ": " << log;
        dropped_at_last_pass = dropped_so_far();
        for (int d = 0; d < dictations; ++d) {
            // The lock is taken anew for each event and is free again before the next start-up's
            // pass.
            auto db = state_->db.lock();
            track_usage(*db, "dictation_done", json{{"n", queued}});
            ++queued;
        }
    }
    ASSERT_GT(queued, kUnsentEventsKept);
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_queue WHERE sent_at IS NULL"), kUnsentEventsKept);
    // Ids run from 1 to queued without gaps, so the rows kept are the last kUnsentEventsKept ids,
    // ending at queued.
    EXPECT_EQ(count("SELECT MIN(id) FROM usage_queue"), queued - kUnsentEventsKept + 1);  // the oldest went
    EXPECT_EQ(count("SELECT MAX(id) FROM usage_queue"), queued);
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), messages);
    EXPECT_TRUE(service_.posted().empty());
}

// The setting is not touched here, so this also pins that a new store has usage data off.
TEST_F(UsageSync, NothingIsQueuedOrSentWhileUsageDataIsOff) {
    {
        auto db = state_->db.lock();
        usage::track_usage(*db, "dictation_done", json::object());
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_queue"), 0);
    // This row gets past track_usage, so the test shows that sending checks the setting as well as
    // queueing.
    queue(1);
    sync_usage(*state_);
    EXPECT_TRUE(service_.posted().empty());
}

}  // namespace
}  // namespace ov::usage
