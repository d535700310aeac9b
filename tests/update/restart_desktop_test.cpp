// The real program, started as an update starts the new version, is seen to come up on its
// single-instance socket (its main loop takes the probe's connection and closes it).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "common/test_helpers.h"
#include "common/time_scale.h"
#include "update/restart.h"

namespace ov::update {
namespace {
namespace fs = std::filesystem;

std::chrono::milliseconds scaled_ms(int ms) {
    return std::chrono::milliseconds(static_cast<long>(ms * test::time_scale()));
}

// A user on whose machine the program never ran; the started program inherits these folders.
struct UserDirs {
    fs::path root;
    UserDirs() {
        char tmpl[] = "/tmp/ov-restart-XXXXXX";
        root = ::mkdtemp(tmpl);
        for (const char* d : {"data", "config", "run", "cache"}) fs::create_directories(root / d);
        fs::permissions(root / "run", fs::perms::owner_all);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    }
    ~UserDirs() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path socket() const { return root / "run/com.kelbrook.orvanta-si.sock"; }
};

TEST(RestartDesktop, TheProgramComesUpOnItsInstanceSocket) {
    const char* build = std::getenv("OV_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    const fs::path program = fs::path(build) / "bin/orvanta";
    UserDirs dirs;
    auto pid = spawn_detached(program, {"--background"});
    ASSERT_TRUE(pid) << pid.error().text();
    auto up = wait_until_up(*pid, dirs.socket(), scaled_ms(60000));
    EXPECT_TRUE(up) << up.error().text();
    if (!up) return;        // wait_until_up has ended and reaped it
    ::kill(*pid, SIGTERM);  // the program's quit path
    int status = 0;
    if (!test::wait_until([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; },
                          std::chrono::milliseconds(15000))) {
        ::kill(*pid, SIGKILL);
        ::waitpid(*pid, &status, 0);
        ADD_FAILURE() << "the program did not quit on SIGTERM";
    }
}

}  // namespace
}  // namespace ov::update
