/*
 * Runs a program with "--hotkey-host" as a child process and exchanges text lines with it over two
 * pipes. The constructor forks and keeps one end of each pipe: send writes to in_, and read_line
 * gathers bytes from out_ in buffer_, where whatever follows a line feed waits for the next call.
 * End of output or a read error closes out_. wait_exit reaps the child and sets reaped_, so the
 * destructor doesn't signal a process id the system may have given to another process.
 */
#include "common/time_scale.h"
#include "hotkey/host_process_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace ov::test {

HostProcess::HostProcess(const std::string& program, const std::string& stderr_path) {
    // With the signal ignored, writing to a child that has ended fails with EPIPE and send returns
    // false; by default it would kill the test process.
    signal(SIGPIPE, SIG_IGN);
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (err < 0) throw std::runtime_error("cannot open " + stderr_path);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The copies made by dup2 lose close-on-exec, so of these descriptors only 0, 1 and 2
        // reach the new program.
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        dup2(err, 2);
        execl(program.c_str(), program.c_str(), "--hotkey-host", static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held its own copy of the child's output end, read_line could never see the
    // end of output.
    close(to_child[0]);
    close(from_child[1]);
    close(err);
    in_ = to_child[1];
    out_ = from_child[0];
}

HostProcess::~HostProcess() {
    close_input();
    close_output();
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool HostProcess::send(const std::string& line) {
    if (in_ < 0) return false;
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void HostProcess::close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void HostProcess::close_output() {
    if (out_ >= 0) close(out_);
    out_ = -1;
}

std::optional<std::string> HostProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + ov::test::scaled(timeout);
    for (;;) {
        // Buffered lines come first, even when the time is up or the output is closed.
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (out_ < 0) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) {
            close_output();
            return std::nullopt;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<int> HostProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + ov::test::scaled(timeout);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace ov::test
