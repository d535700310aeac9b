// The hotkey link's restart policy with the real times, scaled by the harness's factor: a host
// that stops at once is started again after 1 s, after the sixth quick stop in a row only after
// 30 s, and one run of 10 s or more brings the wait back to 1 s. The stand-in host is a shell
// that counts its starts in a file and, at its seventh start, runs for longer than a quick run.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "common/time_scale.h"
#include "hotkey/hotkey_link.h"

namespace ov::hotkey {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

TEST(HotkeyLinkRestart, OneSecondThenThirtyAfterSixQuickStopsThenOneAgainAfterALongRun) {
    const LinkOptions defaults;
    ASSERT_EQ(defaults.wait_after_stop, 1s);
    ASSERT_EQ(defaults.wait_after_many_stops, 30s);
    ASSERT_EQ(defaults.short_run, 10s);
    const Ms wait = test::scaled(Ms(defaults.wait_after_stop));
    const Ms long_wait = test::scaled(Ms(defaults.wait_after_many_stops));
    const Ms short_run = test::scaled(Ms(defaults.short_run));
    const Ms long_run = short_run + test::scaled(Ms(500));

    test::TempDir dir;
    const auto counter = (dir.path() / "starts").string();
    LinkOptions o;
    o.exe = "/bin/sh";
    o.args = {"-c",
              "n=$(( $(cat \"$1\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$1\"; "
              "if [ $n -eq 7 ]; then sleep " +
                  std::to_string(static_cast<double>(long_run.count()) / 1000.0) + "; fi",
              "host", counter};
    o.wait_after_stop = wait;
    o.wait_after_many_stops = long_wait;
    o.short_run = short_run;
    // Every wait of the policy, once over, by a generous margin.
    const auto give_up = Clock::now() + 5 * wait + long_wait + long_run + 2 * wait + test::scaled(Ms(30000));
    auto link = HotkeyLink::start(std::move(o));

    std::vector<Clock::time_point> starts;
    while (starts.size() < 9 && Clock::now() < give_up) {
        const int n = link->hosts_started();
        while (static_cast<int>(starts.size()) < n) starts.push_back(Clock::now());
        std::this_thread::sleep_for(2ms);
    }
    link.reset();
    ASSERT_EQ(starts.size(), 9u) << "the link stopped starting hosts";
    auto gap = [&](std::size_t after) { return std::chrono::duration_cast<Ms>(starts[after] - starts[after - 1]); };
    // A quick stop is seen within a few milliseconds; the polling above adds as little.
    const Ms seen_early = Ms(50);
    for (std::size_t i = 1; i <= 5; ++i) {
        SCOPED_TRACE("after quick stop " + std::to_string(i));
        EXPECT_GE(gap(i), wait - seen_early);
        EXPECT_LT(gap(i), long_wait / 2);
    }
    EXPECT_GE(gap(6), long_wait - seen_early) << "after the sixth quick stop";
    // Start 7 runs for longer than a quick run: the count starts again.
    EXPECT_GE(gap(7), long_run + wait - seen_early);
    EXPECT_LT(gap(7), long_run + long_wait / 2) << "after a long run";
    EXPECT_LT(gap(8), long_wait / 2) << "after the first quick stop following the long run";
}

}  // namespace
}  // namespace ov::hotkey
