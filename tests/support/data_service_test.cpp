// The data-service client against a local HTTPS service with its own authority.
#include <gtest/gtest.h>

#include "support/data_service.h"
#include "support/https_service.h"
#include "app_config.h"

namespace ov::support {
namespace {

TEST(DataService, MapsEveryStatusClass) {
    ov::test::HttpsService service;
    const std::pair<int, PostOutcome> cases[] = {
        {200, PostOutcome::accepted},  {201, PostOutcome::accepted},  {204, PostOutcome::accepted},
        {400, PostOutcome::refused},   {401, PostOutcome::refused},   {404, PostOutcome::refused},
        {413, PostOutcome::refused},   {429, PostOutcome::temporary}, {500, PostOutcome::temporary},
        {503, PostOutcome::temporary}, {302, PostOutcome::temporary},
    };
    for (const auto& [status, outcome] : cases) {
        service.script("/v1/events", {status});
        EXPECT_EQ(post_json("/v1/events", "{}"), outcome) << status;
    }
}

// Fault pinned: a success reply with a body past the read bound counted as no answer, so an
// accepted batch or message was sent again on every pass.
TEST(DataService, OnlyTheStatusCountsWhateverTheSizeOfTheReply) {
    ov::test::HttpsService service;
    const std::string large(200 * 1024, 'x');
    struct Case {
        int status;
        bool chunked;
        PostOutcome outcome;
    };
    const Case cases[] = {
        {200, false, PostOutcome::accepted}, {201, true, PostOutcome::accepted},   {400, false, PostOutcome::refused},
        {413, true, PostOutcome::refused},   {503, false, PostOutcome::temporary}, {500, true, PostOutcome::temporary},
    };
    for (const auto& c : cases) {
        service.reply_body("/v1/events", large, c.chunked);
        service.script("/v1/events", {c.status});
        EXPECT_EQ(post_json("/v1/events", "{}"), c.outcome) << c.status << (c.chunked ? " chunked" : "");
    }
}

TEST(DataService, PostsTheBodyAsJsonWithTheUserAgentToOriginAndPath) {
    ov::test::HttpsService service;
    EXPECT_EQ(post_json("/v1/consent", R"({"a":1})"), PostOutcome::accepted);
    const auto posted = service.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].path, "/v1/consent");
    EXPECT_EQ(posted[0].body, R"({"a":1})");
    EXPECT_EQ(posted[0].content_type, "application/json");
    EXPECT_EQ(posted[0].user_agent, "Orvanta/" + std::string(ov::config::identity().version));
}

TEST(DataService, NoAnswerIsTemporary) {
    ov::test::HttpsService service;
    // A server the authority does not vouch for: the TLS handshake is refused.
    set_data_service_endpoint_for_tests({service.origin(), "/nonexistent/ca.pem", std::chrono::milliseconds(5000)});
    EXPECT_EQ(post_json("/v1/events", "{}"), PostOutcome::temporary);
    EXPECT_TRUE(service.posted().empty());
    // Nobody listening.
    set_data_service_endpoint_for_tests({"https://127.0.0.1:1", service.ca_file(), std::chrono::milliseconds(5000)});
    EXPECT_EQ(post_json("/v1/events", "{}"), PostOutcome::temporary);
    // A service that never answers, within a shortened limit.
    service.stall("/v1/events");
    set_data_service_endpoint_for_tests({service.origin(), service.ca_file(), std::chrono::milliseconds(300)});
    EXPECT_EQ(post_json("/v1/events", "{}"), PostOutcome::temporary);
}

}  // namespace
}  // namespace ov::support
