// Starting, reading and stopping worker processes, against the fake worker.
#include <gtest/gtest.h>

#include <csignal>

#include "common/time_scale.h"
#include "speech/speech_fixture.h"
#include "speech/worker_process.h"

namespace ov::speech {
namespace {

using namespace std::chrono_literals;
using ov::test::install_fake;
using ov::test::LogCapture;
using ov::test::TempDir;
namespace fs = std::filesystem;

// One script for the fake worker and the outcome that spawn_worker must report for it.
struct StartCase {
    const char* name;
    const char* script;
    const char* failure;  // nullptr: the start succeeds
};

class SpawnWorkerStart : public ::testing::TestWithParam<StartCase> {};

// The result is a variant: a string with the reason for a failed start, or a shared pointer to the
// running worker.
TEST_P(SpawnWorkerStart, ReportsTheHandshakeOutcome) {
    TempDir dir;
    install_fake(dir.path(), "w", GetParam().script);
    // Only the silent worker may use up its deadline; every other outcome comes at once.
    const bool silent = std::string_view(GetParam().name) == "silent";
    auto started = std::chrono::steady_clock::now();
    // The silent case has to wait out its whole deadline, so it gets a short one. The others get a
    // generous deadline, and the limit checked at the end lies below it, so a start that wrongly
    // waited for the deadline would show up.
    auto r =
        spawn_worker(dir.path() / "w", dir.path() / "logs" / "whisper.log", silent ? 300ms : ov::test::scaled(8000ms));
    if (GetParam().failure) {
        // Must be an ASSERT: std::get on the wrong alternative throws, which would hide the real
        // outcome.
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), GetParam().failure);
    } else {
        // The message is evaluated only when the assertion fails, and then the variant holds the
        // string, so this std::get cannot throw.
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WorkerProcess>>(r)) << std::get<std::string>(r);
        EXPECT_EQ(std::get<std::shared_ptr<WorkerProcess>>(r)->ready["event"], "ready");
    }
    if (!silent) {
        EXPECT_LT(std::chrono::steady_clock::now() - started, ov::test::scaled(6000ms));
    }
}

// Lines that are not JSON are skipped while waiting. The first line that is JSON decides the
// start: either its event is the string "ready", with extra keys allowed, or the start fails and
// the reason quotes the message. An exit gives the same reason whether its code is 0 or 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpawnWorkerStart,
    ::testing::Values(StartCase{"ready", "ready\n", nullptr},
                      StartCase{"extra_keys", "raw {\"event\":\"ready\",\"extra\":1}\n", nullptr},
                      StartCase{"crlf", "rawcrlf {\"event\":\"ready\"}\n", nullptr},
                      StartCase{"noise_first", "raw hello\nready\n", nullptr},
                      StartCase{"exits", "exit 0\n", "exited during start"},
                      StartCase{"exits_after_noise", "raw not json\nexit 2\n", "exited during start"},
                      StartCase{"silent", "sleep 10000\n", "no ready message"},
                      StartCase{"array", "raw []\n", "unexpected first message: []"},
                      StartCase{"other_event", "raw {\"event\":\"result\",\"id\":\"1\"}\n",
                                "unexpected first message: {\"event\":\"result\",\"id\":\"1\"}"},
                      StartCase{"ready_not_string", "raw {\"event\":1}\n", "unexpected first message: {\"event\":1}"}),
    [](const auto& p) { return std::string(p.param.name); });

// A program that cannot be run is reported with its full path and the system's error text, not as
// a missing handshake.
TEST(SpawnWorker, MissingProgramNamesThePath) {
    TempDir dir;
    auto r = spawn_worker(dir.path() / "nope", dir.path() / "whisper.log");
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), (dir.path() / "nope").string() + ": No such file or directory");
}

// A stray line does not fail the start, but it must appear in the program's log once, behind a
// fixed prefix.
TEST(SpawnWorker, LogsLinesThatAreNotJson) {
    TempDir dir;
    LogCapture log;
    install_fake(dir.path(), "w", "raw hello there\nready\n");
    auto r = spawn_worker(dir.path() / "w", dir.path() / "whisper.log");
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WorkerProcess>>(r));
    EXPECT_EQ(log.count("whisper helper (not JSON): hello there"), 1) << log.text();
}

TEST(SpawnWorker, AppendsStandardErrorToTheLogInAFreshFolder) {
    TempDir dir;
    // The fake writes nothing to stderr; a shell script standing in for the worker does.
    fs::path prog = dir.path() / "w.sh";
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before it is run. Its final cat keeps the process alive after the handshake until its
    // standard input is closed.
    std::ofstream(prog) << "#!/bin/sh\necho from-stderr >&2\necho '{\"event\":\"ready\"}'\ncat >/dev/null\n";
    fs::permissions(prog, fs::perms::owner_all);
    // Neither "logs" nor "sub" exists yet, so spawn_worker has to create both before it can open
    // the log.
    fs::path log = dir.path() / "logs" / "sub" / "whisper.log";
    auto r = spawn_worker(prog, log);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WorkerProcess>>(r));
    auto w = std::get<std::shared_ptr<WorkerProcess>>(r);
    stop_worker(w);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The exact match also shows that the handshake, written to standard output, does not reach
    // the log.
    EXPECT_EQ(text, "from-stderr\n");
}

// The limit is 5 * 1024 * 1024 = 5242880 bytes. A log of exactly that size stays, and one more
// byte moves it to the old name.
TEST(WorkerLog, RotatesOnlyAboveFiveMebibytes) {
    struct Case {
        std::uintmax_t size;
        bool rotated;
    };
    for (Case c : {Case{5242880, false}, Case{5242881, true}}) {
        TempDir dir;
        fs::path log = dir.path() / "whisper.log";
        fs::path old = dir.path() / "whisper.old.log";
        // An old log is already there, so the rotating case also proves that it is replaced.
        std::ofstream(old) << "older";
        { std::ofstream f(log); }
        fs::resize_file(log, c.size);
        rotate_worker_log(log);
        EXPECT_EQ(fs::exists(log), !c.rotated) << c.size;
        // "older" is 5 bytes long, so a size of 5 shows that the old log was left alone.
        EXPECT_EQ(fs::file_size(old), c.rotated ? c.size : 5u) << c.size;
    }
}

TEST(StopWorker, AWorkerThatExitsOnEndOfInputIsNotKilled) {
    TempDir dir;
    install_fake(dir.path(), "w", "ready\n");
    auto w = std::get<std::shared_ptr<WorkerProcess>>(spawn_worker(dir.path() / "w", dir.path() / "l.log"));
    // A plain pointer that does not own the child; it is valid only while w keeps the worker
    // alive.
    auto* child = w->child.get();
    auto t0 = std::chrono::steady_clock::now();
    // Called directly because stop_worker gives no exit status here. The later stop_worker must
    // then cope with a child that has already ended, and must clear the caller's pointer.
    int status = platform::process::stop_child(*child);
    EXPECT_EQ(status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, ov::test::scaled(1500ms));
    stop_worker(w);
    EXPECT_EQ(w, nullptr);
}

TEST(StopWorker, AWorkerThatIgnoresEndOfInputIsKilledAfterTheGracePeriod) {
    TempDir dir;
    install_fake(dir.path(), "w", "ready\nignore-eof\n");
    auto w = std::get<std::shared_ptr<WorkerProcess>>(spawn_worker(dir.path() / "w", dir.path() / "l.log"));
    // Taken now because w is cleared before the id is checked.
    int pid = w->child->pid();
    auto t0 = std::chrono::steady_clock::now();
    int status = platform::process::stop_child(*w->child);
    auto took = std::chrono::steady_clock::now() - t0;
    // A child that had to be killed gives 1, while one that left by itself in the test above gives
    // its own 0.
    EXPECT_EQ(status, 1);
    // The lower bound is not scaled, since a slow machine can only make the wait longer. It proves
    // that the worker was given its time before the kill.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, ov::test::scaled(4000ms));
    stop_worker(w);
    // Signal 0 sends nothing and only tests whether the id exists. A child that was killed but not
    // waited for would still be found.
    EXPECT_NE(::kill(pid, 0), 0);  // reaped: the id is gone
}

// The same stubborn worker as above, but dropped without a grace period, so the call must return
// well before stop_child would.
TEST(DropWorker, KillsARunningWorkerAtOnce) {
    TempDir dir;
    install_fake(dir.path(), "w", "ready\nignore-eof\n");
    auto w = std::get<std::shared_ptr<WorkerProcess>>(spawn_worker(dir.path() / "w", dir.path() / "l.log"));
    int pid = w->child->pid();
    auto t0 = std::chrono::steady_clock::now();
    drop_worker_process(w);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, ov::test::scaled(1000ms));
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ReadWorkerOutput, ReadsLongLinesWholeAndTheLastLineWithoutLineFeed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto [tx, rx] = make_reply_channel();
    // The reader thread takes over both the read end and the sender, so both are released when it
    // finishes.
    std::thread reader(read_worker_output, platform::process::UniqueFd(fds[0]), std::move(tx));
    // More than a Linux pipe holds by default (65536 bytes), so the write below can finish only
    // while the reader is already draining the pipe. The thread therefore has to start first.
    std::string big(100000, 'x');
    std::string first = "{\"a\":\"" + big + "\"}\r\n[1]\n{\"last\":true}";
    ASSERT_EQ(::write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ::close(fds[1]);
    // The reader ends because the write end was closed just above; with it still open, this join
    // would wait forever.
    reader.join();
    auto until = std::chrono::steady_clock::now() + 1s;
    auto m1 = rx.recv_until(until);
    ASSERT_EQ(m1.status, RecvStatus::message);
    EXPECT_EQ(m1.message["a"].get<std::string>().size(), big.size());
    EXPECT_EQ(rx.recv_until(until).message, nlohmann::json::array({1}));
    EXPECT_EQ(rx.recv_until(until).message, nlohmann::json({{"last", true}}));
    // The sender went away with the reader, so the channel reports a disconnect and not a
    // time-out.
    EXPECT_EQ(rx.recv_until(until).status, RecvStatus::disconnected);
}

// The byte 0xff never occurs in valid UTF-8. The message before it is still delivered, but the
// reader stops there, so the valid [2] after it never arrives.
TEST(ReadWorkerOutput, InvalidUtf8EndsTheStream) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto [tx, rx] = make_reply_channel();
    std::thread reader(read_worker_output, platform::process::UniqueFd(fds[0]), std::move(tx));
    std::string data = "[1]\n\"\xff\"\n[2]\n";
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    reader.join();  // returns without the write end being closed
    ::close(fds[1]);
    auto until = std::chrono::steady_clock::now() + 1s;
    EXPECT_EQ(rx.recv_until(until).message, nlohmann::json::array({1}));
    EXPECT_EQ(rx.recv_until(until).status, RecvStatus::disconnected);
}

}  // namespace
}  // namespace ov::speech
