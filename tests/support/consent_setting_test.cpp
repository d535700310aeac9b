// The usage-data answer given on the Privacy tab (the usage_data setting) against a local data
// service, with background sending on as in the program: it goes out at once, as the setup
// wizard's answer does, and yes records "app_started" first.
#include <gtest/gtest.h>

#include <chrono>

#include "commands/settings.h"
#include "common/test_helpers.h"
#include "support/service_fixture.h"
#include "usage/usage_sync.h"

namespace ov::usage {
namespace {

using namespace std::chrono_literals;

class ConsentSetting : public ov::test::ServiceFixture {};

// Fault pinned: the setting only recorded the answer; it waited for the next two-minute pass and
// "app_started" for the next start of the program.
TEST_F(ConsentSetting, AnAnswerIsSentAtOnceAndYesRecordsTheStart) {
    enable_background_sending();
    ASSERT_FALSE(commands::set_setting(nullptr, state_, "usage_data", true));
    ASSERT_TRUE(service_.wait_for_posts("/v1/events", 1, ov::test::scaled(20000ms))) << "nothing was sent";
    const auto consent = service_.posted("/v1/consent");
    ASSERT_EQ(consent.size(), 1u);
    EXPECT_EQ(json::parse(consent[0].body)["usageData"], json(true));
    const json events = json::parse(service_.posted("/v1/events")[0].body)["events"];
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "app_started");
    // The pass ends once the batch is marked sent.
    EXPECT_TRUE(ov::test::wait_until(
        [&] { return count("SELECT COUNT(*) FROM usage_queue WHERE sent_at IS NULL") == 0; }, 10000ms));

    {
        auto db = state_->db.lock();
        db->exec("INSERT INTO usage_queue (name, at) VALUES ('dictation_done', '2026-01-01T00:00:00.000Z')");
    }
    ASSERT_FALSE(commands::set_setting(nullptr, state_, "usage_data", false));
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_queue WHERE sent_at IS NULL"), 0) << "no keeps no unsent event";
    ASSERT_TRUE(service_.wait_for_posts("/v1/consent", 2, ov::test::scaled(20000ms)));
    EXPECT_EQ(json::parse(service_.posted("/v1/consent")[1].body)["usageData"], json(false));
    EXPECT_TRUE(ov::test::wait_until([&] { return setting("consent_synced") == json(true); }, 10000ms));
    EXPECT_EQ(service_.posted("/v1/events").size(), 1u);
}

}  // namespace
}  // namespace ov::usage
