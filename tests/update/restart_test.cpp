// Coming up after a restart, seen with the program's own single-instance code: a child that
// claims the instance and takes a connection comes up; one that ends first does not.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "common/temp_dir.h"
#include "common/time_scale.h"
#include "shell/single_instance.h"
#include "update/restart.h"

namespace ov::update {
namespace {

std::chrono::milliseconds scaled_ms(int ms) {
    return std::chrono::milliseconds(static_cast<long>(ms * test::time_scale()));
}

TEST(RestartComingUp, SeenOnTheProgramsOwnInstanceSocket) {
    struct Case {
        const char* what;
        bool accepts;  // takes one connection as the program's main loop does, then ends
        std::string error;
    };
    const std::vector<Case> cases = {
        {"claims and answers", true, ""},
        {"claims, then ends without answering", false, "exited"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const auto paths = shell::instance_paths(dir.path(), "com.kelbrook.orvanta");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto claim = shell::InstanceClaim::claim(paths);
            if (!claim.owner) ::_exit(10);
            if (c.accepts) {
                // As the program's main loop: waits for a connection, then reads the frame (none
                // comes) and closes it.
                pollfd p{claim.owner->listen_fd(), POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(scaled_ms(30000).count())) != 1) ::_exit(11);
                (void)claim.owner->accept_one(scaled_ms(10000));
            }
            ::_exit(0);
        }
        auto up = wait_until_up(pid, paths.socket, scaled_ms(30000));
        if (c.error.empty()) {
            EXPECT_TRUE(up) << c.what << ": " << up.error().text();
        } else {
            ASSERT_FALSE(up) << c.what;
            EXPECT_EQ(up.error().code, c.error) << c.what;
            EXPECT_EQ(up.error().detail, "it exited with status 0") << c.what;
        }
    }
}

TEST(RestartComingUp, AProgramThatCannotStartIsReportedAtOnce) {
    auto started = spawn_detached("/nonexistent/orvanta", {"--background"});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, "spawn_failed");
    EXPECT_EQ(started.error().detail, "/nonexistent/orvanta: No such file or directory");
}

}  // namespace
}  // namespace ov::update
