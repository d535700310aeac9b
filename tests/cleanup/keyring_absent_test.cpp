// The key store in a session without a Secret Service, and with a bus that never answers: every
// call ends within its deadline, reads give "no key", writes report a failure.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "common/time_scale.h"
#include "platform/credentials/key_store.h"

namespace ov::cleanup {
namespace {

using namespace std::chrono_literals;

TEST(KeyringAbsent, NoBusReadsAsNoKey) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvanta-test-bus", 1);
    platform::credentials::SecretServiceKeyStore store;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.available());
    EXPECT_EQ(store.read("Orvanta/openai"), std::nullopt);
    auto written = store.write("Orvanta/openai", "sk-never-stored");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().text().find("sk-never-stored"), std::string::npos);
    EXPECT_EQ(platform::credentials::key_store_write_failure(written.error().detail).rfind("failed: keyring error ", 0),
              0u);
    EXPECT_FALSE(store.remove("Orvanta/openai").ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, ov::test::scaled(3s));
}

TEST(KeyringAbsent, SilentBusEndsAtTheDeadline) {
    // A socket that accepts connections (through the kernel's backlog) and never says a word.
    auto dir = std::filesystem::temp_directory_path() / ("ov-silent-bus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "bus").string();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 16), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

    platform::credentials::SecretServiceKeyStore store({300ms, 300ms, 300ms});
    auto timed = [](auto fn) {
        auto start = std::chrono::steady_clock::now();
        fn();
        return std::chrono::steady_clock::now() - start;
    };
    EXPECT_LT(timed([&] { EXPECT_FALSE(store.available()); }), ov::test::scaled(2s));
    EXPECT_LT(timed([&] { EXPECT_EQ(store.read("Orvanta/openai"), std::nullopt); }), ov::test::scaled(2s));
    EXPECT_LT(timed([&] {
                  auto written = store.write("Orvanta/openai", "sk");
                  ASSERT_FALSE(written.ok());
                  // The deadline, or the bus connection an earlier call gave up on failing at once: it is
                  // shared, so either may answer first; what counts is that the call ends in time.
                  EXPECT_TRUE(written.error().code == platform::credentials::kKeyStoreTimeout ||
                              written.error().code == platform::credentials::kKeyStoreFailed)
                      << written.error().text();
              }),
              ov::test::scaled(2s));
    EXPECT_LT(timed([&] { EXPECT_FALSE(store.remove("Orvanta/openai").ok()); }), ov::test::scaled(2s));
    ::close(fd);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ov::cleanup
