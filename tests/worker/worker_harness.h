#pragma once
// Drives a real ov-whisper program through its standard input and output, and the models the
// tests generate for it.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace ov::worker_test {

using namespace std::chrono_literals;

// How a worker is started besides its program and environment.
struct Launch {
    std::vector<std::string> runner;  // a program that runs the worker, with its options (an emulator)
    std::string cwd;                  // the current folder of the worker; empty: the test's
};

class WorkerProcess {
public:
    // Starts `exe` with pipes for its three standard streams and `env` added to the environment.
    WorkerProcess(const std::string& exe, const std::map<std::string, std::string>& env = {}, const Launch& how = {});
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Writes raw bytes (no line feed added) / one line with a line feed.
    void send_raw(const std::string& bytes);
    void send(const std::string& line) { send_raw(line + "\n"); }
    void close_stdin();

    // The next output line (line feed removed), or std::nullopt at the end of the output or when
    // the deadline passes (timed_out() tells which).
    std::optional<std::string> next_line(std::chrono::milliseconds deadline = 120s);
    bool timed_out() const { return timed_out_; }

    // Waits for the exit and returns the exit code (-1 on a signal or when the deadline passes,
    // after which the process is killed).
    int wait_exit(std::chrono::milliseconds deadline = 30s);

    // Everything the worker wrote to standard error so far.
    std::string stderr_text();

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string out_buf_;
    bool out_eof_ = false;
    bool timed_out_ = false;
    std::thread err_thread_;
    std::mutex err_mutex_;
    std::string err_text_;
    std::optional<int> exit_code_;
};

// How many times `needle` occurs in `hay`.
std::size_t count_of(const std::string& hay, const std::string& needle);

// True when `actual` (one output line) is canonical compact JSON (keys in byte order, no spaces)
// and matches `pattern`, JSON text in which the strings "$int", "$str" and "$any" match any
// integer, any string and any value. `why` receives the reason of a mismatch.
bool line_matches(const std::string& actual, const std::string& pattern, std::string& why);

// The generated models, made once per test program in a private temporary folder.
struct Models {
    std::string dir;
    std::string micro_de, micro_fr, q5_fr, vad_always, vad_never, vad_loud;
};
const Models& models();

// Base64 of 16-bit PCM: `seconds` of silence with a 1 kHz tone of amplitude 0.5 from
// tone_from to tone_to seconds (no tone when tone_to <= tone_from).
std::string pcm_base64(double seconds, double tone_from = 0, double tone_to = 0);

// The path of a worker program given in the environment variable `var`; fails the test when unset.
std::string worker_path(const char* var);

// One step of a conversation: optional preparation, the raw input, and the patterns of the
// lines it must produce, in order.
struct Step {
    std::string input;
    std::vector<std::string> replies;
    std::function<void()> before = nullptr;
    bool close_input = false;  // close the worker's input after this step's input
};

// Runs the steps against a new worker (whose ready line must match `ready`), then closes its
// input and expects no further line and exit code 0. Returns the worker's standard error.
std::string run_conversation(const std::string& exe, const std::string& ready, const std::vector<Step>& steps,
                             const std::map<std::string, std::string>& env = {},
                             std::chrono::milliseconds per_line = 120s, const Launch& how = {});

}  // namespace ov::worker_test
