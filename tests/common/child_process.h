// A child process for the end-to-end tests: started with extra environment, its standard input a
// pipe, its standard output a pipe (or appended to a file together with its standard error), and
// stopped with SIGTERM (SIGKILL after a while) and reaped when the test ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/time_scale.h"

namespace ov::test {

class ChildProcess {
public:
    using Env = std::vector<std::pair<std::string, std::string>>;

    // Starts argv[0] (a path) with `env` added to the test's environment. Standard error, and
    // standard output unless `pipe_out`, are appended to `err_file`. Test thread only.
    ChildProcess(const std::vector<std::string>& argv, const Env& env, const std::filesystem::path& err_file,
                 bool pipe_out) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            dup2(in[0], 0);
            int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(pipe_out ? out[1] : err, 1);
            dup2(err, 2);
            for (int fd = 3; fd < 256; ++fd) close(fd);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    pid_t pid() const { return pid_; }

    // True while the process has not exited.
    bool running() {
        if (pid_ <= 0 || reaped_) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return true;
        reaped_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }

    void say(const std::string& line) {
        std::string l = line + "\n";
        (void)!write(in_, l.data(), l.size());
    }

    // The next output line, waiting at most `limit` (scaled by the harness's time scale).
    std::optional<std::string> line(std::chrono::milliseconds limit) { return line_until(deadline(limit)); }

    // Waits for a line starting with `prefix`; returns the rest.
    std::optional<std::string> expect(const std::string& prefix, std::chrono::milliseconds limit) {
        const auto until = deadline(limit);
        while (auto l = line_until(until)) {
            if (l->rfind(prefix, 0) == 0) return l->substr(prefix.size());
        }
        return std::nullopt;
    }

    // Closes its input, sends SIGTERM, and kills it when it has not ended in time. Returns the
    // exit status, or 128 + the signal.
    int stop() {
        if (pid_ <= 0) return status_;
        if (in_ >= 0) close(in_);
        in_ = -1;
        if (reaped_) {
            if (out_ >= 0) close(out_);
            out_ = -1;
            pid_ = -1;
            return status_;
        }
        kill(pid_, SIGTERM);
        int st = 0;
        const auto until = deadline(std::chrono::milliseconds(10000));
        while (waitpid(pid_, &st, WNOHANG) != pid_) {
            if (Clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (out_ >= 0) close(out_);
        out_ = -1;
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }

private:
    using Clock = std::chrono::steady_clock;
    static Clock::time_point deadline(std::chrono::milliseconds limit) {
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(ov::test::scaled(limit));
    }
    std::optional<std::string> line_until(Clock::time_point until) {
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0 || out_ < 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char tmp[4096];
            ssize_t n = read(out_, tmp, sizeof tmp);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) return std::nullopt;
            buf_.append(tmp, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_;
    int status_ = -1;
    bool reaped_ = false;
};

}  // namespace ov::test
