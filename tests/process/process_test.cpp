// The child-process facility on Linux: streams, process groups, lifetime ties and reaping.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/time_scale.h"
#include "platform/process/process.h"
#include "speech/speech_fixture.h"

namespace ov::platform::process {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::unique_ptr<Child> start(ChildSpec spec) {
    auto r = spawn_child_in_job(spec);
    if (!r) {
        ADD_FAILURE() << r.error().text();
        return nullptr;
    }
    return std::move(r).value();
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

// Waits until the process `pid` (not necessarily our child) has ended.
bool ends_within(int pid, std::chrono::milliseconds limit) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(limit.count()));
    ::close(fd);
    return rc == 1;
}

TEST(Spawn, ExecFailureNamesTheProgramAndTheError) {
    struct Case {
        std::string program;
        std::string message;
    };
    ov::test::TempDir dir;
    fs::path not_exec = dir.path() / "plain.txt";
    std::ofstream(not_exec) << "x";
    for (const Case& c : {Case{"/nonexistent/prog", "/nonexistent/prog: No such file or directory"},
                          Case{not_exec.string(), not_exec.string() + ": Permission denied"}}) {
        ChildSpec spec;
        spec.program = c.program;
        auto r = spawn_child_in_job(spec);
        ASSERT_FALSE(r.ok()) << c.program;
        EXPECT_EQ(r.error(), Error("spawn_failed", c.message));
    }
}

TEST(Spawn, PipesArgumentsEnvironmentAndOwnProcessGroup) {
    ChildSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "read line; echo \"$line/$1/$OV_T\"; echo err >&2", "sh", "arg one"};
    spec.stdin_mode = StreamMode::pipe;
    spec.stdout_mode = StreamMode::pipe;
    spec.stderr_mode = StreamMode::pipe;
    spec.extra_env = {{"OV_T", "env"}};
    auto child = start(spec);
    ASSERT_TRUE(child);
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    EXPECT_TRUE(child->tied_to_parent());
    ASSERT_TRUE(child->write_stdin("in\n"));
    child->close_stdin();
    EXPECT_EQ(read_all(child->stdout_pipe().get()), "in/arg one/env\n");
    EXPECT_EQ(read_all(child->stderr_pipe().get()), "err\n");
    EXPECT_EQ(child->wait(), 0);
}

// The child starts from a clean signal state whatever ours is: nothing ignored, nothing blocked
// (a program that inherits an ignored SIGPIPE or a blocked SIGTERM misbehaves in ways that are
// hard to trace), and our handlers never run in it.
TEST(Spawn, TheChildStartsWithNoSignalIgnoredOrBlocked) {
    struct sigaction ignore {
    }, old_pipe{}, handler{}, old_usr1{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    handler.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &handler, &old_usr1);
    ChildSpec spec;
    spec.program = "/bin/grep";  // (a shell would clear the mask itself)
    spec.args = {"-E", "^Sig(Blk|Ign):", "/proc/self/status"};
    spec.stdout_mode = StreamMode::pipe;
    auto child = start(spec);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::sigaction(SIGUSR1, &old_usr1, nullptr);
    ASSERT_TRUE(child);
    EXPECT_EQ(read_all(child->stdout_pipe().get()), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    EXPECT_EQ(child->wait(), 0);
}

TEST(Spawn, StandardErrorAppendsToAFile) {
    ov::test::TempDir dir;
    fs::path log = dir.path() / "child.log";
    std::ofstream(log) << "before\n";
    ChildSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "echo after >&2"};
    spec.stderr_mode = StreamMode::file;
    spec.stderr_path = log.string();
    auto child = start(spec);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(), 0);
    std::ifstream in(log);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "before\nafter\n");
}

TEST(Spawn, ASecondChildDoesNotHoldTheFirstChildsInput) {
    ChildSpec cat;
    cat.program = "/bin/cat";
    cat.stdin_mode = StreamMode::pipe;
    auto first = start(cat);
    ChildSpec sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.args = {"30"};
    auto second = start(sleeper);
    ASSERT_TRUE(first && second);
    first->close_stdin();
    EXPECT_EQ(first->wait_for(ov::test::scaled(5000ms)), 0);  // EOF reached cat: nobody else holds the pipe
}

TEST(Spawn, ADescriptorOpenedWithoutCloseOnExecDoesNotReachTheChild) {
    int stray = ::open("/dev/null", O_RDONLY);  // as a library might leave one
    ASSERT_GT(stray, 2);
    ChildSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "if [ -e /proc/self/fd/$1 ]; then echo leaked; else echo clean; fi", "sh",
                 std::to_string(stray)};
    spec.stdout_mode = StreamMode::pipe;
    auto child = start(spec);
    ::close(stray);
    ASSERT_TRUE(child);
    EXPECT_EQ(read_all(child->stdout_pipe().get()), "clean\n");
    EXPECT_EQ(child->wait(), 0);
}

// Fault pinned: a child whose pidfd could not be opened was waited for, not killed and reaped (d5d8c6c).
TEST(Spawn, AChildThatCannotBeWatchedIsEndedAndReportedAtOnce) {
    // Room for exactly what the start needs before the fork (the input pipe, two null devices,
    // the error pipe), so only the pidfd that follows it runs out of descriptors.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int free_slots = 0, limit = 0;
    for (int fd = 0; free_slots < 6; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ++free_slots;
        limit = fd + 1;
    }
    ChildSpec spec;
    spec.program = "/bin/sleep";
    spec.args = {"5"};
    spec.stdin_mode = StreamMode::pipe;
    spec.stdout_mode = StreamMode::null;
    spec.stderr_mode = StreamMode::null;
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(limit);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto t0 = std::chrono::steady_clock::now();
    auto r = spawn_child_in_job(spec);
    auto took = std::chrono::steady_clock::now() - t0;
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), Error("spawn_failed", "/bin/sleep: Too many open files"));
    EXPECT_LT(took, ov::test::scaled(3000ms));  // not once the program ends by itself (it might never)
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // killed and reaped: no child of ours is left
    EXPECT_EQ(errno, ECHILD);
}

TEST(Spawn, WritingToAChildThatEndedFailsInsteadOfKillingUs) {
    ChildSpec spec;
    spec.program = "/bin/true";
    spec.stdin_mode = StreamMode::pipe;
    auto child = start(spec);
    ASSERT_TRUE(child);
    child->wait();
    EXPECT_FALSE(child->write_stdin(std::string(1 << 20, 'x')));
}

TEST(Spawn, AWriteToAChildThatStoppedReadingEndsAtItsDeadline) {
    ChildSpec spec;
    spec.program = "/bin/sleep";
    spec.args = {"30"};
    spec.stdin_mode = StreamMode::pipe;
    auto child = start(spec);
    ASSERT_TRUE(child);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(child->write_stdin(std::string(1 << 20, 'x'), 200ms));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, ov::test::scaled(3000ms));
    EXPECT_TRUE(child->write_stdin("", 0ms));
}

TEST(Lifetime, AChildOfAThreadThatEndedStaysAlive) {
    std::unique_ptr<Child> child;
    std::thread([&] {
        ChildSpec spec;
        spec.program = "/bin/sleep";
        spec.args = {"30"};
        child = start(spec);
    }).join();
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->wait_for(300ms).has_value());
    child->kill();
    EXPECT_EQ(child->wait(), 128 + SIGKILL);
}

TEST(Lifetime, AKilledParentLeavesNoChildBehind) {
    ChildSpec spec;
    spec.program = OV_SPAWN_HELPER;
    spec.stdout_mode = StreamMode::pipe;
    auto helper = start(spec);
    ASSERT_TRUE(helper);
    std::string line;
    char c;
    while (::read(helper->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
    ASSERT_FALSE(line.empty());
    int grandchild = std::stoi(line);
    EXPECT_FALSE(ends_within(grandchild, 0ms));
    ::kill(helper->pid(), SIGKILL);
    EXPECT_EQ(helper->wait(), 128 + SIGKILL);
    EXPECT_TRUE(ends_within(grandchild, ov::test::scaled(5000ms)));
}

// Fault pinned: a child reaped elsewhere was still signalled by its number, maybe another process's (d5d8c6c).
TEST(Lifetime, NothingIsSignalledOnceTheChildWasReapedElsewhere) {
    ChildSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "sleep 30 & echo $!"};
    spec.stdout_mode = StreamMode::pipe;
    auto child = start(spec);
    ASSERT_TRUE(child);
    std::string line;
    char c;
    while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
    ASSERT_FALSE(line.empty());
    const int member = std::stoi(line);  // still in the child's process group
    ASSERT_EQ(::getpgid(member), child->pid());
    int status = 0;
    ASSERT_EQ(::waitpid(child->pid(), &status, 0), child->pid());  // reaped behind the record's back
    // The child's number is free for reuse now: the record must not send anything by number.
    child->kill();
    EXPECT_FALSE(ends_within(member, 300ms));
    ::kill(member, SIGKILL);
    child.reset();  // and releasing the record does not wait for ever
}

TEST(Lifetime, DroppingTheRecordKillsAndReaps) {
    int pid;
    {
        ChildSpec spec;
        spec.program = "/bin/sleep";
        spec.args = {"30"};
        auto child = start(spec);
        ASSERT_TRUE(child);
        pid = child->pid();
    }
    EXPECT_NE(::kill(pid, 0), 0);  // no zombie left: the id is gone
}

TEST(Stop, GentleWhenTheChildReadsItsInputElseKilled) {
    ChildSpec cat;
    cat.program = "/bin/cat";
    cat.stdin_mode = StreamMode::pipe;
    auto polite = start(cat);
    ASSERT_TRUE(polite);
    EXPECT_EQ(stop_child(*polite), 0);

    ChildSpec stubborn;
    stubborn.program = "/bin/sleep";
    stubborn.args = {"30"};
    stubborn.stdin_mode = StreamMode::pipe;
    auto child = start(stubborn);
    ASSERT_TRUE(child);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(stop_child(*child, 300ms), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 290ms);
    EXPECT_TRUE(child->has_exited());
}

}  // namespace
}  // namespace ov::platform::process
