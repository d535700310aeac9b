// Asking the sound server for its default microphone when it cannot answer: the question is asked
// on the dictation thread before every recording, so it must give up rather than wait. Fault
// pinned: a sound server that takes the connection and then says nothing must not hang the caller.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "common/temp_dir.h"
#include "common/time_scale.h"
#include "platform/audio/pulse_default_source.h"

namespace ov::platform::audio::pulse {
namespace {

using namespace std::chrono_literals;

// The question, asked on a thread of its own; none also when it is still waiting after `allowed`.
std::optional<std::optional<DefaultSource>> ask_within(std::chrono::seconds allowed) {
    auto answer = std::async(std::launch::async, [] { return default_source(); });
    if (answer.wait_for(ov::test::scaled(allowed)) != std::future_status::ready) {
        // It is stuck: leave it behind (the process ends with the test).
        new auto(std::move(answer));
        return std::nullopt;
    }
    return answer.get();
}

TEST(PulseDefaultSource, AServerThatNeverAnswersGivesNone) {
    // A socket that takes connections (in its backlog) and never says a word.
    ov::test::TempDir dir;
    const std::string path = (dir.path() / "native").string();
    const int silent = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(silent, 8), 0);
    setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);

    const auto first = ask_within(20s);
    ASSERT_TRUE(first) << "the question waits for ever on a silent server";
    EXPECT_FALSE(*first);
    // Asked again (the next recording): none again, the caller going on with what SDL knows.
    const auto again = ask_within(20s);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    close(silent);
}

}  // namespace
}  // namespace ov::platform::audio::pulse
