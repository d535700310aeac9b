// Child processes: start a program with redirected standard streams, tied to the lifetime of
// this program, and wait for or end it without ever signalling a reused process id.
//
// One interface, one backend per platform (process_linux.cpp here). Every child is started from
// one long-lived spawner thread, so "die with the parent" holds however short-lived the thread
// that asked for it is.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace ov::platform::process {

// A file descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Where one standard stream of the child goes.
enum class StreamMode {
    null,     // the null device
    pipe,     // a new pipe; the parent's end is handed back in Child
    inherit,  // this program's own stream
    file,     // a file opened for appending (stderr only; ChildSpec::stderr_path)
};

struct ChildSpec {
    std::string program;            // path of the program to run
    std::vector<std::string> args;  // arguments after the program name
    StreamMode stdin_mode = StreamMode::null;
    StreamMode stdout_mode = StreamMode::null;
    StreamMode stderr_mode = StreamMode::inherit;
    std::string stderr_path;  // for StreamMode::file; the child gets the null device when it cannot be opened
    std::vector<std::pair<std::string, std::string>>
        extra_env;  // added to (or replacing in) this program's environment
};

// A started child process. It belongs to this program: destroying the record kills the child
// (if it still runs) and reaps it, like closing a kill-on-close job.
class Child {
public:
    Child(int pid, UniqueFd pidfd, UniqueFd stdin_w, UniqueFd stdout_r, UniqueFd stderr_r, bool tied);
    Child(Child&&) = delete;
    Child& operator=(Child&&) = delete;
    ~Child();

    int pid() const { return pid_; }
    // Whether the child is tied to this program's life (killed when the program ends).
    bool tied_to_parent() const { return tied_; }

    // The parent's ends of the pipes (invalid when that stream is not a pipe or was taken).
    UniqueFd& stdin_pipe() { return stdin_w_; }
    UniqueFd& stdout_pipe() { return stdout_r_; }
    UniqueFd& stderr_pipe() { return stderr_r_; }
    void close_stdin() { stdin_w_.reset(); }

    // Writes all of data to the child's standard input; false when the pipe is closed or broken,
    // or when the child has not taken all of it within `timeout` (a child that stopped reading
    // cannot block the writer for ever).
    bool write_stdin(std::string_view data, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Waits up to timeout for the child to end; its exit status (exit code, or 128 + signal) when
    // it has ended, nothing when it still runs. A zero timeout only tests.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // Waits until the child has ended and returns its status.
    int wait();
    // Sends SIGKILL to the child (and its process group) unless it has already been reaped.
    void kill();
    bool has_exited() const { return status_.has_value(); }

private:
    bool reap(bool block);

    int pid_;
    UniqueFd pidfd_;
    UniqueFd stdin_w_, stdout_r_, stderr_r_;
    bool tied_;
    std::optional<int> status_;
};

// The error code of a child that could not be started; the detail reads "<program>: <system
// error text>" ("/usr/bin/x: No such file or directory").
inline constexpr std::string_view kSpawnFailed = "spawn_failed";

// Any thread: starts the child described by spec from the spawner thread and waits until it runs
// (or could not start: kSpawnFailed). The child runs in its own process group, is killed when
// this program ends, and inherits no descriptor but its three streams. Failure to tie the child
// to the program is logged as a warning and is not a failure.
Result<std::unique_ptr<Child>> spawn_child_in_job(const ChildSpec& spec);

// Stops a child gently: closes its input, waits up to grace for it to end (testing every 50 ms),
// then kills it. Returns its exit status; a killed child reports 1, as the forced stop gives.
int stop_child(Child& child, std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

}  // namespace ov::platform::process
