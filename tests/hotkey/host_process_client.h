#pragma once
// Starts the keyboard-hook host as a child with pipes for its standard input and output (its
// standard error goes to a file) and talks to it line by line, with deadlines.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace ov::test {

class HostProcess {
public:
    // Starts `program --hotkey-host`; its standard error is appended to `stderr_path`.
    HostProcess(const std::string& program, const std::string& stderr_path);
    ~HostProcess();  // kills and reaps the child when it still runs
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Writes one line (a line feed is added); false when the host's input is closed.
    bool send(const std::string& line);
    void close_input();
    void close_output();
    // The next line of the host's output, or none when nothing came within `timeout` or the
    // output ended.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // The exit status once the child has ended within `timeout` (WEXITSTATUS, or 128 + signal);
    // none when it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool reaped_ = false;
};

}  // namespace ov::test
