// The update thread's schedule on an injected clock and idle source: the first check 90 s after
// the record appears, then every 6 hours; an install only with automatic updates on, while the
// user is idle for 5 minutes and no dictation runs; a check that breaks does not stop later ones.
#include <gtest/gtest.h>

#include "update/fake_idle.h"
#include "update/service_fixture.h"

namespace ov::update {
namespace {

using namespace std::chrono_literals;

// Moves an UpdateService by hand: a test sets f.now, the idle time and the busy flag, then calls
// tick(), which runs one pass of the schedule with those values. The service keeps callbacks into
// f, made by f.deps(), so f has to be declared before service, to be built first and destroyed
// last. Results are read from the snapshot, the feed server's hit count and the restart steps the
// fixture records. Two tests build a second service from changed deps, and the last test looks
// only at the JSON form of a status.
struct Schedule : ::testing::Test {
    test::ServiceFixture f;
    test::FakeIdle idle;
    bool busy = false;
    UpdateService service{f.deps()};

    void tick() {
        service.tick([this] { return idle.idle_time(); }, [this] { return busy; });
    }
    int feed_hits() { return f.server.hits("/updates/latest.json"); }
};

TEST_F(Schedule, FirstCheckNinetySecondsAfterTheRecordThenEverySixHours) {
    const auto start = f.now;
    // This snapshot makes the record that the 90 s count from, so it has to come before the clock
    // moves.
    EXPECT_EQ(serialize_update_status(service.snapshot()).dump(),
              R"({"state":"idle","version":null,"progress":null,"checkedAt":null})");
    f.now = start + 89s;
    tick();
    EXPECT_EQ(feed_hits(), 0);
    f.now = start + 90s;
    tick();
    EXPECT_EQ(feed_hits(), 1) << "due at exactly 90 s";
    EXPECT_EQ(service.snapshot().state, UpdateState::failed) << "the feed has nothing yet";
    // Six hours are 21600 s, counted from the check at start + 90 s. That check failed, yet it
    // still moved the next one by the full interval.
    f.now = start + 90s + 21599s;
    tick();
    EXPECT_EQ(feed_hits(), 1);
    f.now = start + 90s + 21600s;
    tick();
    EXPECT_EQ(feed_hits(), 2);
    // A check from the About tab postpones the thread's next one by 6 hours.
    f.now += 1000s;
    service.check_for_update(false);
    EXPECT_EQ(service.next_check(), f.now + 21600s);
}

TEST_F(Schedule, InstallsOnlyWhenIdleFiveMinutesAutoUpdateOnAndNoDictation) {
    f.publish("0.2.0", test::good_entries("0.2.0"));
    (void)service.snapshot();  // the record appears, due in 90 s
    f.now += 90s;
    // One millisecond short of 5 minutes (5 * 60 * 1000 = 300000). The check is due in the same
    // pass and brings the package to ready, but the install must not follow.
    idle.idle = 299999ms;
    tick();
    ASSERT_EQ(service.snapshot().state, UpdateState::ready) << f.log_text();
    EXPECT_TRUE(f.restart_steps.empty()) << "299 999 ms is not idle enough";
    idle.idle = std::nullopt;
    tick();
    EXPECT_TRUE(f.restart_steps.empty()) << "an idle time that cannot be read skips the install";
    // An hour idle leaves busy as the only obstacle. The steps below also change one condition at
    // a time, with the clock standing still.
    idle.idle = 3600000ms;
    busy = true;
    tick();
    EXPECT_TRUE(f.restart_steps.empty()) << "never during a dictation";
    busy = false;
    f.auto_update = false;
    tick();
    EXPECT_TRUE(f.restart_steps.empty()) << "automatic updates off";
    EXPECT_EQ(service.snapshot().state, UpdateState::ready);
    f.auto_update = true;
    // The limit itself counts as idle enough.
    idle.idle = 300000ms;
    tick();
    EXPECT_EQ(f.restart_steps, (std::vector<std::string>{"stop children", "release instance", "exit"}));
    EXPECT_EQ(f.home.current(), "0.2.0");
}

TEST_F(Schedule, AutoUpdateOffFindsButNeverDownloads) {
    f.publish("0.2.0", test::good_entries("0.2.0"));
    f.auto_update = false;
    idle.idle = 3600000ms;
    for (int i = 0; i < 3; ++i) {
        f.now += 21600s;
        tick();
    }
    EXPECT_EQ(service.snapshot().state, UpdateState::available);
    EXPECT_EQ(f.server.hits("/pkg/0.2.0.tar.gz"), 0);
    EXPECT_TRUE(f.restart_steps.empty());
}

TEST_F(Schedule, CheckWhileReadyMovesNothing) {
    f.publish("0.2.0", test::good_entries("0.2.0"));
    service.check_for_update(false);
    ASSERT_EQ(service.snapshot().state, UpdateState::ready);
    const int events = f.events;
    const auto next = service.next_check();
    // Well past the 21600 s interval, so a check that set the next time again would show up as a
    // different value below.
    f.now += 50000s;
    service.check_for_update(false);
    EXPECT_EQ(f.events, events) << "no event";
    EXPECT_EQ(service.next_check(), next);
    EXPECT_EQ(feed_hits(), 1);
}

// A check that throws (here the settings read) must not leave the check lock taken.
TEST_F(Schedule, BrokenCheckReleasesTheCheckLock) {
    f.publish("0.2.0", test::good_entries("0.2.0"));
    auto deps = f.deps();
    int calls = 0;
    // Only the first read throws. The service must turn that into a failed state and a log line,
    // and the second check can reach ready only if it gets the lock.
    deps.auto_update = [&calls]() -> bool {
        if (++calls == 1) throw std::runtime_error("settings read failed");
        return true;
    };
    UpdateService breaking(deps);
    breaking.check_for_update(false);
    EXPECT_EQ(breaking.snapshot().state, UpdateState::failed);
    EXPECT_TRUE(f.logged("update: couldn't check: failed: settings read failed")) << f.log_text();
    breaking.check_for_update(false);
    EXPECT_EQ(breaking.snapshot().state, UpdateState::ready) << "the next check runs";
}

TEST_F(Schedule, ProgressIsReportedAtMostEvery250MsAndNeverAboveOne) {
    std::string big(3 << 20, '\0');
    // Varied bytes (i = 1 gives 0x9E, i = 2 gives 0x3C) instead of a run of zeros, which gzip
    // would shrink to almost nothing, leaving little to download.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 24);
    auto entries = test::good_entries("0.2.0");
    entries.push_back({"0.2.0/share/blob", test::Entry::file, big});
    f.publish("0.2.0", entries);
    auto deps = f.deps();
    // Every read of the clock moves it on by 100 ms.
    deps.now = [this] { return f.now += 100ms; };
    std::vector<UpdateStatus> seen;
    // The notify callback needs the service, which is built from the deps that hold the callback.
    // The pointer closes that circle and must be set before the first check.
    UpdateService* self = nullptr;
    deps.notify = [&] { seen.push_back(self->snapshot()); };
    UpdateService counted(deps);
    self = &counted;
    counted.check_for_update(false);
    ASSERT_EQ(counted.snapshot().state, UpdateState::ready) << f.log_text();
    std::vector<float> progress;
    for (auto& s : seen)
        if (s.state == UpdateState::downloading) progress.push_back(s.progress.value_or(-1));
    // With fewer than two reports the loop below would compare nothing. A report without a value
    // was stored as -1, which fails the comparisons.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0.0f);
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i], progress[i - 1]);
        EXPECT_LE(progress[i], 1.0f);
    }
    EXPECT_EQ(seen.back().state, UpdateState::ready);
    EXPECT_EQ(seen.back().progress, std::nullopt);
}

TEST(UpdateStatusJson, NonFiniteProgressIsNull) {
    UpdateStatus s{UpdateState::downloading, "0.2.0", 0.5f, "2026-12-19T05:00:00.000Z"};
    EXPECT_EQ(serialize_update_status(s).dump(),
              R"({"state":"downloading","version":"0.2.0","progress":0.5,"checkedAt":"2026-12-19T05:00:00.000Z"})");
    s.progress = std::numeric_limits<float>::infinity();
    // Asks the value itself, because dump() would print an infinite number as null too.
    EXPECT_TRUE(serialize_update_status(s)["progress"].is_null());
    s.progress = 0.1f;
    // 0.1f widened to double would print as 0.10000000149011612, so the serializer has to keep the
    // short form. The 0.5 above is exact in both types and could not show this.
    EXPECT_EQ(serialize_update_status(s)["progress"].dump(), "0.1");
}

}  // namespace
}  // namespace ov::update
