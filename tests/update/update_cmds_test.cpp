// The update commands as the pages call them: the status at once (also before the updater
// exists), a check that answers the status after it, and the install's bare error codes.
#include <gtest/gtest.h>

#include "commands/update_cmds.h"
#include "update/service_fixture.h"

namespace ov::commands {
namespace {

TEST(UpdateCommands, StatusCheckAndInstallReplies) {
    const std::string idle = R"({"state":"idle","version":null,"progress":null,"checkedAt":null})";
    EXPECT_EQ(update_status(nullptr).value.dump(), idle) << "before the updater is built";
    EXPECT_EQ(update_install(nullptr).error, "no_update");

    test::ServiceFixture f;
    update::UpdateService service(f.deps());
    EXPECT_EQ(update_status(&service).value.dump(), idle);
    f.server.put(
        "/updates/latest.json",
        nlohmann::json{{"version", "0.1.0"}, {"url", f.server.url("/p")}, {"size", 1}, {"signature", "x"}}.dump());
    auto checked = update_check(&service);
    ASSERT_TRUE(checked.ok);
    EXPECT_EQ(checked.value["state"], "upToDate");
    EXPECT_EQ(checked.value["checkedAt"], "2026-12-19T05:00:00.000Z");
    auto install = update_install(&service);
    EXPECT_FALSE(install.ok);
    EXPECT_EQ(install.error, "no_update") << "the bare code the page maps to its message";

    f.publish("0.2.0", test::good_entries("0.2.0"));
    install = update_install(&service);
    ASSERT_TRUE(install.ok) << install.error;
    EXPECT_TRUE(install.value.is_null());
    EXPECT_EQ(f.home.current(), "0.2.0");
}

}  // namespace
}  // namespace ov::commands
