// Detached start: the child makes a new session and execs the program; a close-on-exec pipe
// reports exec. Coming up is seen on the single-instance socket, ending early by reaping.
#include "update/restart.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace ov::update {
namespace {

using Clock = std::chrono::steady_clock;

// The end of `pid` when it has ended (and is reaped now): its description.
std::optional<std::string> ended(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return std::nullopt;
    if (r < 0) {
        // Not ours to wait for (someone else reaped it): whether it still exists is all we can tell.
        if (::kill(pid, 0) == 0 || errno == EPERM) return std::nullopt;
        return std::string("it ended");
    }
    if (WIFEXITED(status)) return "it exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "it was ended by signal " + std::to_string(WTERMSIG(status));
    return std::string("it ended");
}

enum class Probe { no_listener, answered, dropped, waiting };

// One connection to the socket: sends nothing, half-closes, and waits up to `slice` for the
// program to close its side (it accepted and read the empty frame).
class Prober {
public:
    explicit Prober(std::filesystem::path socket) : socket_(std::move(socket)) {}
    ~Prober() { drop(); }

    Probe step(std::chrono::milliseconds slice) {
        if (fd_ < 0 && !connect_once()) return Probe::no_listener;
        pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(slice.count()));
        if (n <= 0) return Probe::waiting;
        char byte;
        ssize_t r = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) return Probe::waiting;
        drop();
        // A clean end of stream: the program took the connection and closed it. A reset: the
        // listener went away with our connection still queued.
        return r == 0 ? Probe::answered : Probe::dropped;
    }

private:
    bool connect_once() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = socket_.string();
        if (path.size() >= sizeof addr.sun_path) return false;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return false;  // none listens yet (or its queue is full: tried again)
        }
        ::shutdown(fd, SHUT_WR);
        fd_ = fd;
        return true;
    }
    void drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::filesystem::path socket_;
    int fd_ = -1;
};

std::string seconds_text(std::chrono::milliseconds d) {
    const auto s = (d.count() + 999) / 1000;
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

}  // namespace

Result<pid_t> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::string path = program.string();
    std::vector<std::string> storage;
    storage.push_back(path);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Error("spawn_failed", std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return Error("spawn_failed", std::strerror(err));
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGCHLD, SIG_DFL);
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            if (null_fd > 2) ::close(null_fd);
        }
        ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        ::execv(argv[0], argv.data());
        int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int err = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return Error("spawn_failed", path + ": " + std::strerror(err));
    }
    return child;
}

Result<void> wait_until_up(pid_t pid, const std::filesystem::path& socket, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    // Without a socket to ask, a program that keeps running for a while is taken as up.
    const auto settle = Clock::now() + std::min(bound, std::chrono::milliseconds(3000));
    std::optional<Prober> prober;
    if (!socket.empty()) prober.emplace(socket);
    for (;;) {
        if (auto end = ended(pid)) {
            // It may have answered just before it ended: that still counts as coming up.
            if (prober && prober->step(std::chrono::milliseconds(0)) == Probe::answered) return {};
            return Error(std::string(kExited), *end);
        }
        const auto now = Clock::now();
        if (now >= deadline) break;
        if (!prober) {
            if (now >= settle) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        switch (prober->step(std::min(left, std::chrono::milliseconds(100)))) {
            case Probe::answered: return {};
            case Probe::no_listener:
            case Probe::dropped: std::this_thread::sleep_for(std::chrono::milliseconds(20)); break;
            case Probe::waiting: break;
        }
    }
    ::kill(-pid, SIGKILL);  // its own process group, as it made its own session
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Error(std::string(kNoAnswer), "it did not answer within " + seconds_text(bound));
}

}  // namespace ov::update
