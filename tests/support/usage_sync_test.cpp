// Sending usage data: consent once per answer, events in batches, and the "usage" thread.
#include <thread>

#include <gtest/gtest.h>

#include "support/service_fixture.h"
#include "usage/usage.h"
#include "usage/usage_sync.h"

namespace ov::usage {
namespace {

class UsageSync : public ov::test::ServiceFixture {
protected:
    void queue(int n, const char* props = "{}") {
        auto db = state_->db.lock();
        for (int i = 0; i < n; ++i) {
            auto st =
                db->prepare("INSERT INTO usage_queue (name, at, props) VALUES ('e', '2026-01-01T00:00:00.000Z', ?1)");
            st.bind(1, std::string(props));
            st.run();
        }
    }
    std::vector<std::size_t> batch_sizes() {
        std::vector<std::size_t> sizes;
        for (const auto& p : service_.posted("/v1/events")) sizes.push_back(json::parse(p.body)["events"].size());
        return sizes;
    }
};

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
    queue(100);
    sync_usage(*state_);
    EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{100}));
}

TEST_F(UsageSync, RefusedBatchesCountAsSentTemporaryOnesStay) {
    put("usage_data", true);
    queue(3);
    service_.script("/v1/events", {503});
    sync_usage(*state_);
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_queue WHERE sent_at IS NULL"), 3);
    service_.script("/v1/events", {400});
    sync_usage(*state_);
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_queue WHERE sent_at IS NULL"), 0);
    sync_usage(*state_);
    EXPECT_EQ(batch_sizes().size(), 2u);  // the refused batch is not sent again
}

TEST_F(UsageSync, TheBodyListsEventsInOrderWithDamagedPropsAsEmptyObjects) {
    put("usage_data", true);
    queue(1, R"({"b":2,"a":1})");
    queue(1, "not json");
    sync_usage(*state_);
    const auto posted = service_.posted("/v1/events");
    ASSERT_EQ(posted.size(), 1u);
    const json body = json::parse(posted[0].body);
    EXPECT_EQ(posted[0].body.rfind(R"({"appVersion":"0.1.0","events":[{"at":)", 0), 0u) << posted[0].body;
    EXPECT_EQ(body["events"][0]["props"], json({{"a", 1}, {"b", 2}}));
    EXPECT_EQ(body["events"][1]["props"], json::object());
    EXPECT_EQ(body["installId"], setting("install_id"));
}

TEST_F(UsageSync, AnAnswerIsSentUntilAcceptedAndNoDeletesTheUnsentEvents) {
    put("usage_data", true);
    queue(2);
    exec("UPDATE usage_queue SET sent_at = 'x' WHERE id = 1");
    put("usage_data", false);
    answer_consent(state_, false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_queue"), 1);  // the sent row stays
    service_.script("/v1/consent", {503});
    sync_usage(*state_);
    EXPECT_EQ(setting("consent_synced"), json(false));
    sync_usage(*state_);
    EXPECT_EQ(setting("consent_synced"), json(true));
    const auto posted = service_.posted("/v1/consent");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(json::parse(posted[1].body)["usageData"], json(false));
    EXPECT_TRUE(service_.posted("/v1/events").empty());
    sync_usage(*state_);
    EXPECT_EQ(service_.posted("/v1/consent").size(), 2u);  // accepted once: not sent again
}

// Fault pinned: an answer given while the previous one was being sent was never sent.
TEST_F(UsageSync, AnAnswerGivenWhileTheLastOneIsSentIsSentToo) {
    put("usage_data", true);
    answer_consent(state_, true);
    service_.hold("/v1/consent");
    std::thread first([&] { sync_usage(*state_); });
    ASSERT_TRUE(service_.wait_for_posts("/v1/consent", 1, ov::test::scaled(std::chrono::milliseconds(10000))));
    put("usage_data", false);
    answer_consent(state_, false);
    sync_usage(*state_);  // finds the first pass running and returns at once
    service_.release_held();
    first.join();
    const auto posted = service_.posted("/v1/consent");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(json::parse(posted[1].body)["usageData"], json(false));
    EXPECT_EQ(setting("consent_synced"), json(true));
}

TEST_F(UsageSync, TheUsageThreadWaitsThenPassesEveryTwoMinutes) {
    put("usage_data", true);
    std::vector<std::chrono::seconds> sleeps;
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
    for (const char* key : {"os", "gpu", "ramGb", "cpuThreads", "compute", "model"})
        EXPECT_TRUE(event["props"].contains(key)) << key;
    EXPECT_EQ(event["props"]["compute"], "cpu");
}

TEST_F(UsageSync, NothingIsQueuedOrSentWhileUsageDataIsOff) {
    {
        auto db = state_->db.lock();
        usage::track_usage(*db, "dictation_done", json::object());
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_queue"), 0);
    queue(1);
    sync_usage(*state_);
    EXPECT_TRUE(service_.posted().empty());
}

}  // namespace
}  // namespace ov::usage
