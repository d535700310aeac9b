// Linux backend of the child-process facility: clone/exec on one long-lived spawner thread,
// PR_SET_PDEATHSIG in place of a kill-on-close job, pidfd for every wait and signal.
#include "platform/process/process.h"

#include "applog/log.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <future>
#include <linux/close_range.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace ov::platform::process {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

int pidfd_open(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

std::string errno_text(int err) { return std::strerror(err); }

// Records the child sends over the error pipe before exec. The pipe is close-on-exec, so a
// successful exec shows as the end of the pipe.
struct ChildReport {
    char kind;  // 'W': not tied to the parent (prctl failed); 'E': exec failed
    int err;
};

__attribute__((no_sanitize("address", "undefined"))) void write_report(int fd, char kind, int err) {
    ChildReport r{kind, err};
    ssize_t ignored = ::write(fd, &r, sizeof r);
    (void)ignored;
}

// What the child gets: prepared before the clone, only read by the child.
struct ChildStart {
    pid_t parent;
    int in_fd, out_fd, err_fd, report_fd;
    char** argv;
    char** envp;
};

// The kernel's own record for rt_sigaction (the C library's has a larger signal set).
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

// The child until exec. It runs in the parent's memory, so it only makes system calls: nothing
// that allocates, locks or goes through the sanitizers' bookkeeping.
__attribute__((no_sanitize("address", "undefined"))) int child_main(void* arg) {
    const ChildStart& c = *static_cast<const ChildStart*>(arg);
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) write_report(c.report_fd, 'W', errno);
    if (::getppid() != c.parent) ::_exit(127);  // the parent ended before the tie took hold
    for (int fd = 0; fd < 3; ++fd) {
        const int from = fd == 0 ? c.in_fd : fd == 1 ? c.out_fd : c.err_fd;
        if (from >= 0 && ::dup2(from, fd) < 0) {
            write_report(c.report_fd, 'E', errno);
            ::_exit(127);
        }
    }
    // Descriptors other code opened without O_CLOEXEC must not leak into the child either.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    for (int s = 1; s < NSIG; ++s) {
        if (s == SIGKILL || s == SIGSTOP) continue;
        KernelSigaction dfl{SIG_DFL, 0, nullptr, 0};
        ::syscall(SYS_rt_sigaction, s, &dfl, nullptr, sizeof dfl.mask);
    }
    unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    ::execve(c.argv[0], c.argv, c.envp);
    write_report(c.report_fd, 'E', errno);
    ::_exit(127);
}

// Moves fd above the standard stream numbers, so the child's dup2 onto 0..2 never hits it.
UniqueFd above_std(UniqueFd fd) {
    if (!fd.valid() || fd.get() > 2) return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    return UniqueFd(moved);
}

struct PipePair {
    UniqueFd read, write;
};

bool make_pipe(PipePair& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read = above_std(UniqueFd(fds[0]));
    p.write = above_std(UniqueFd(fds[1]));
    return p.read.valid() && p.write.valid();
}

UniqueFd open_null(int flags) { return above_std(UniqueFd(::open("/dev/null", flags | O_CLOEXEC))); }

std::vector<std::string> build_env(const ChildSpec& spec) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [k, v] : spec.extra_env) {
            if (entry.size() > k.size() && entry.substr(0, k.size()) == k && entry[k.size()] == '=') {
                replaced = true;
                break;
            }
        }
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [k, v] : spec.extra_env) env.push_back(k + "=" + v);
    return env;
}

using SpawnResult = Result<std::unique_ptr<Child>>;

SpawnResult spawn_now(const ChildSpec& spec) {
    auto fail = [&](int err) {
        return SpawnResult(Error(std::string(kSpawnFailed), spec.program + ": " + errno_text(err)));
    };

    // Everything the child needs is prepared here: after fork it only makes system calls.
    UniqueFd child_in, child_out, child_err, parent_in, parent_out, parent_err;
    PipePair p;
    switch (spec.stdin_mode) {
        case StreamMode::pipe:
            if (!make_pipe(p)) return fail(errno);
            child_in = std::move(p.read);
            parent_in = std::move(p.write);
            // Only the parent's end: writes wait through poll, so they can have a deadline.
            ::fcntl(parent_in.get(), F_SETFL, ::fcntl(parent_in.get(), F_GETFL) | O_NONBLOCK);
            break;
        case StreamMode::null:
        case StreamMode::file: child_in = open_null(O_RDONLY); break;
        case StreamMode::inherit: break;
    }
    switch (spec.stdout_mode) {
        case StreamMode::pipe:
            if (!make_pipe(p)) return fail(errno);
            child_out = std::move(p.write);
            parent_out = std::move(p.read);
            break;
        case StreamMode::null:
        case StreamMode::file: child_out = open_null(O_WRONLY); break;
        case StreamMode::inherit: break;
    }
    switch (spec.stderr_mode) {
        case StreamMode::pipe:
            if (!make_pipe(p)) return fail(errno);
            child_err = std::move(p.write);
            parent_err = std::move(p.read);
            break;
        case StreamMode::file:
            child_err =
                above_std(UniqueFd(::open(spec.stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)));
            if (!child_err.valid()) child_err = open_null(O_WRONLY);
            break;
        case StreamMode::null: child_err = open_null(O_WRONLY); break;
        case StreamMode::inherit: break;
    }
    PipePair report;
    if (!make_pipe(report)) return fail(errno);

    std::vector<std::string> args_s;
    args_s.push_back(spec.program);
    args_s.insert(args_s.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : args_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = build_env(spec);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    ChildStart start{::getpid(),         child_in.get(), child_out.get(), child_err.get(),
                     report.write.get(), argv.data(),    envp.data()};
    // The child borrows our memory until it execs (no copy of this large process's page tables,
    // which took milliseconds per start and stalled every other thread meanwhile). Until its own
    // handlers are reset it must not run ours: every signal stays blocked across the clone, and
    // the child lets them through once each is back at its default.
    constexpr std::size_t kChildStack = 256 * 1024;
    void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return fail(errno);
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int clone_err = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, kChildStack);  // the child has exec'd or ended: CLONE_VFORK waited for that
    if (pid < 0) return fail(clone_err);

    UniqueFd pidfd(pidfd_open(pid));
    const int pidfd_err = errno;
    // Close the child's ends now, so the parent's ends see EOF once the child is gone.
    child_in.reset();
    child_out.reset();
    child_err.reset();
    report.write.reset();

    bool tied = true;
    int exec_err = 0;
    for (;;) {
        ChildReport r{};
        ssize_t n = ::read(report.read.get(), &r, sizeof r);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof r)) break;
        if (r.kind == 'W') tied = false;
        if (r.kind == 'E') exec_err = r.err;
    }
    if (exec_err != 0 || !pidfd.valid()) {
        int err = exec_err != 0 ? exec_err : pidfd_err;
        // Without a pidfd the started program cannot be waited for or stopped safely later: end
        // it now (it is unreaped, so its pid is still ours) instead of waiting for a child that
        // may wait for input from us.
        if (exec_err == 0) ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(err);
    }
    if (!tied) {
        ov::applog::log_line("warning: could not add child process " + std::to_string(pid) + " to any job");
    }
    return std::make_unique<Child>(pid, std::move(pidfd), std::move(parent_in), std::move(parent_out),
                                   std::move(parent_err), tied);
}

// The one thread that forks. PR_SET_PDEATHSIG fires when the thread that forked ends, so this
// thread lives as long as the program.
class Spawner {
public:
    static Spawner& instance() {
        static Spawner* s = new Spawner();  // never destroyed: its thread must outlive every caller
        return *s;
    }

    SpawnResult spawn(const ChildSpec& spec) {
        Job job{&spec, {}};
        std::future<SpawnResult> result = job.done.get_future();
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&job);
        }
        cv_.notify_one();
        return result.get();
    }

private:
    struct Job {
        const ChildSpec* spec;
        std::promise<SpawnResult> done;
    };

    Spawner() {
        // Writing to a pipe whose reader has gone must be an error, not the end of the program.
        ::signal(SIGPIPE, SIG_IGN);
        std::thread([this] { run(); }).detach();
    }

    void run() {
        for (;;) {
            Job* job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !queue_.empty(); });
                job = queue_.front();
                queue_.pop_front();
            }
            job->done.set_value(spawn_now(*job->spec));
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job*> queue_;
};

}  // namespace

Child::Child(int pid, UniqueFd pidfd, UniqueFd stdin_w, UniqueFd stdout_r, UniqueFd stderr_r, bool tied)
    : pid_(pid),
      pidfd_(std::move(pidfd)),
      stdin_w_(std::move(stdin_w)),
      stdout_r_(std::move(stdout_r)),
      stderr_r_(std::move(stderr_r)),
      tied_(tied) {}

Child::~Child() {
    if (!status_) {
        kill();
        wait();
    }
}

bool Child::write_stdin(std::string_view data, std::optional<std::chrono::milliseconds> timeout) {
    if (!stdin_w_.valid()) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    while (!data.empty()) {
        ssize_t n = ::write(stdin_w_.get(), data.data(), data.size());
        if (n >= 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return false;
        int wait_ms = -1;
        if (timeout) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        pollfd pfd{stdin_w_.get(), POLLOUT, 0};
        ::poll(&pfd, 1, wait_ms);
    }
    return true;
}

bool Child::reap(bool block) {
    if (status_) return true;
    siginfo_t info{};
    for (;;) {
        int rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                          WEXITED | (block ? 0 : WNOHANG));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            // ECHILD: someone else reaped it; treat as ended.
            status_ = 1;
            return true;
        }
        break;
    }
    if (info.si_pid == 0) return false;  // still running
    status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return true;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (reap(false)) return status_;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd pfd{pidfd_.get(), POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left.count()));
    }
}

int Child::wait() {
    reap(true);
    return *status_;
}

void Child::kill() {
    if (status_) return;
    // The pidfd answers only for our child. When it succeeds the child is not reaped yet, so its
    // pid, and with it the process group's number, cannot belong to anyone else; when it fails the
    // child is gone (reaped behind our back) and that number may already be reused.
    if (pidfd_send_signal(pidfd_.get(), SIGKILL) != 0) return;
    ::kill(-pid_, SIGKILL);
}

Result<std::unique_ptr<Child>> spawn_child_in_job(const ChildSpec& spec) { return Spawner::instance().spawn(spec); }

int stop_child(Child& child, std::chrono::milliseconds grace) {
    child.close_stdin();
    if (auto st = child.wait_for(grace)) return *st;
    child.kill();
    child.wait();
    return 1;
}

}  // namespace ov::platform::process
