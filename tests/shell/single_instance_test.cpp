// Single instance: the hand-off frame, claiming the lock, replacing a stale socket, and the
// owner's refusal of bad frames.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "common/time_scale.h"
#include "shell/single_instance.h"

using namespace ov::shell;
using namespace std::chrono_literals;

namespace {

// Each test makes one of these first, so its lock and socket paths lie in a fresh folder and tests
// can't meet each other's instance. Declared before the claim, it is destroyed after it, so the
// folder goes only once the owner has ended.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp fills in the X's in place and returns the same buffer, so this has to be a
        // writable array, not a pointer to a literal.
        char tmpl[] = "/tmp/ov-si-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// Connects and writes raw bytes, as a misbehaving client would.
void send_raw(const std::filesystem::path& sock, const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copying at most one byte less than the field, into a zeroed struct, keeps the path
    // NUL-terminated.
    std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Closing ends the stream, so a reader still expecting bytes meets end-of-file after what was
    // written.
    close(fd);
}

}  // namespace

TEST(HandOffFrame, EncodesWorkingDirectoryThenNulSeparatedArguments) {
    // The round trip has to keep an empty argument in the middle, spaces, non-ASCII text, and an
    // empty folder with no arguments at all.
    const HandOff cases[] = {
        {"/home/u", {"/usr/bin/orvanta"}},
        {"/home/u", {"/usr/bin/orvanta", "--background"}},
        {"/a b/c", {"prog", "", "x y", "--background=1"}},
        {"", {}},
        {"/", {"ä", "日本"}},
    };
    for (const auto& h : cases) {
        std::string enc = encode_handoff(h);
        EXPECT_EQ(decode_handoff(enc), h) << enc;
    }
    // The length is given because the literal holds NULs: 2 + 1 + 1 + 1 + 12 = 17 bytes. There is
    // no NUL after the last argument, and the length prefix used on the socket is not part of this
    // encoding.
    EXPECT_EQ(encode_handoff({"/w", {"p", "--background"}}), std::string("/w\0p\0--background", 17));
}

TEST(SingleInstance, SecondClaimSeesTheFirstAndHandsOff) {
    TempDir dir;
    auto paths = instance_paths(dir.path, "com.example.test");
    InstanceClaim first = InstanceClaim::claim(paths);
    ASSERT_TRUE(first.owner) << first.error;
    EXPECT_FALSE(first.other_running);

    // The first claim is still alive in this same process, so the lock has to conflict within one
    // process as well as between two.
    InstanceClaim second = InstanceClaim::claim(paths);
    EXPECT_FALSE(second.owner);
    EXPECT_TRUE(second.other_running);

    HandOff h{"/home/user", {"/usr/bin/orvanta", "--background"}};
    std::thread sender([&] { EXPECT_TRUE(send_handoff(paths.socket, h)); });
    std::optional<HandOff> got;
    // accept_one can come back empty before the sender has connected, so it is tried up to 200
    // times, with 5 ms between tries.
    for (int i = 0; i < 200 && !got; ++i) {
        got = first.owner->accept_one(2s);
        if (!got) std::this_thread::sleep_for(5ms);
    }
    // Joined before the ASSERT below: a fatal failure returns from the test, and destroying a
    // joinable thread would terminate the program.
    sender.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, h);
}

TEST(SingleInstance, SenderGivesUpWhenNobodyListens) {
    TempDir dir;
    auto paths = instance_paths(dir.path, "com.example.test");
    auto start = std::chrono::steady_clock::now();
    // Nothing was claimed in this folder, so there is no socket to connect to.
    EXPECT_FALSE(send_handoff(paths.socket, {"/", {"p"}}, 4, 5ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, ov::test::scaled(2s));
}

// Fault pinned: a second launch waited without end on an owner that had stopped accepting (1c2cffe).
TEST(SingleInstance, SenderGivesUpOnAnOwnerThatStoppedAccepting) {
    // An owner whose main loop hangs accepts nothing: once its queue is full a connect waits for
    // it. The hand-off's time-out bounds that wait as well.
    TempDir dir;
    auto paths = instance_paths(dir.path, "com.example.test");
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, paths.socket.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // With a backlog of 0, Linux still queues one connection; the connect below takes that place
    // without any accept.
    ASSERT_EQ(listen(listener, 0), 0);
    int queued = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);  // fills the queue

    // Shared and captured by value, because the detached thread may outlive this test body if an
    // ASSERT returns early. Unlike a future from std::async, this one doesn't block when
    // destroyed.
    auto result = std::make_shared<std::promise<bool>>();
    auto answer = result->get_future();
    std::thread([paths, result] {
        result->set_value(send_handoff(paths.socket, {"/", {"p"}}, 40, 5ms, 300ms));
    }).detach();
    bool ended = answer.wait_for(ov::test::scaled(5s)) == std::future_status::ready;
    close(listener);  // releases a sender still waiting, so the test can end either way
    ASSERT_TRUE(ended) << "the sender waits for an owner that never accepts";
    EXPECT_FALSE(answer.get());
    close(queued);
}

TEST(SingleInstance, StaleSocketAfterACrashIsReplaced) {
    TempDir dir;
    auto paths = instance_paths(dir.path, "com.example.test");
    {
        // A socket file nobody listens on, as a crashed owner leaves it.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, paths.socket.c_str(), sizeof a.sun_path - 1);
        // bind creates the socket file and close leaves it there. A later bind to the same path
        // fails while the file exists, so the claim has to remove it first.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }
    InstanceClaim claim = InstanceClaim::claim(paths);
    ASSERT_TRUE(claim.owner);
    // Holding the lock doesn't prove the stale file was replaced; a listening descriptor and the
    // hand-off through the same path do.
    ASSERT_GE(claim.owner->listen_fd(), 0) << claim.error;
    std::thread sender([&] { EXPECT_TRUE(send_handoff(paths.socket, {"/x", {"p"}})); });
    std::optional<HandOff> got;
    for (int i = 0; i < 200 && !got; ++i) {
        got = claim.owner->accept_one(2s);
        if (!got) std::this_thread::sleep_for(5ms);
    }
    sender.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->cwd, "/x");
}

TEST(SingleInstance, LockIsFreedWithItsOwner) {
    TempDir dir;
    auto paths = instance_paths(dir.path, "com.example.test");
    {
        // The inner scope destroys this claim before the next one is made; otherwise the second
        // would find another instance running.
        InstanceClaim a = InstanceClaim::claim(paths);
        ASSERT_TRUE(a.owner);
    }
    InstanceClaim b = InstanceClaim::claim(paths);
    EXPECT_TRUE(b.owner) << "a new start after the owner ended owns the instance";
}

TEST(SingleInstance, OwnerRefusesOversizedTruncatedAndSilentFrames) {
    TempDir dir;
    auto paths = instance_paths(dir.path, "com.example.test");
    InstanceClaim claim = InstanceClaim::claim(paths);
    ASSERT_TRUE(claim.owner);
    // No sender thread is needed: the kernel queues the connection and these few bytes until the
    // owner accepts.
    auto accept_after = [&](const std::string& bytes) {
        send_raw(paths.socket, bytes);
        std::optional<HandOff> got;
        // The connection is queued already; accept_one gives up on the frame within its limit.
        got = claim.owner->accept_one(200ms);
        return got;
    };
    // The frame starts with a four-byte big-endian length; this one announces 2147483647 bytes.
    std::string huge_len("\x7f\xff\xff\xff", 4);
    EXPECT_FALSE(accept_after(huge_len));
    // Announces 16 bytes but delivers 5 before the connection closes.
    std::string truncated = std::string("\0\0\0\x10", 4) + "short";
    EXPECT_FALSE(accept_after(truncated));
    EXPECT_FALSE(accept_after(""));
    // Length 4, then "/a", a NUL and "b". The same owner must still take a good frame after
    // refusing three bad ones.
    std::string good = std::string("\0\0\0\x04", 4) + std::string("/a\0b", 4);
    auto ok = accept_after(good);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->cwd, "/a");
    EXPECT_EQ(ok->args, std::vector<std::string>{"b"});
}

TEST(SingleInstance, FallbackRuntimeFolderIsPrivate) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied before the environment changes, since getenv's pointer may not survive that;
    // afterwards `saved` only tells whether the variable was set.
    std::string keep = saved ? saved : "";
    unsetenv("XDG_RUNTIME_DIR");
    auto dir = user_runtime_dir("com.example.ov-test");
    // Restored before the first ASSERT, so a failure here can't leak the change into later tests.
    if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    ASSERT_FALSE(dir.empty());
    auto perms = std::filesystem::status(dir).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir);
}

// Fault pinned: the running instance took a hand-off from another user's connection (09cde8b).
TEST(SingleInstance, HandOffFromAnotherUserIsRefused) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    TempDir dir;
    auto paths = instance_paths(dir.path, "com.example.test");
    InstanceClaim claim = InstanceClaim::claim(paths);
    ASSERT_TRUE(claim.owner);
    // Open the way on purpose, so only the peer check stands between the other user and us.
    std::filesystem::permissions(dir.path, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    // Connecting to a Unix socket needs write permission on its file, besides search permission on
    // the folder.
    std::filesystem::permissions(paths.socket, std::filesystem::perms::all);
    pid_t child = fork();
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. Exit
        // code 2 tells this failure from a failed send, which gives 1.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        // _exit skips destructors, so the child doesn't clean up the folder and claim it inherited
        // from the parent.
        _exit(send_handoff(paths.socket, {"/tmp", {"orvanta"}}, 1) ? 0 : 1);
    }
    int status = 0;
    // The child can finish before anything is accepted, as its connection and frame wait in the
    // queue.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could connect and send";
    EXPECT_EQ(claim.owner->accept_connection(), -1) << "but its connection is refused";
    EXPECT_FALSE(claim.owner->accept_one(std::chrono::milliseconds(50)));
}
