/*
 * Starts a worker program as a child process, talks to it line by line over pipes, and compares
 * each reply with a JSON pattern. A conversation sends a step's input, reads as many lines as the
 * step has patterns, and at the end closes the input and expects end of output and exit code 0.
 * Standard error is collected on a separate thread under a mutex, while standard output is read on
 * the caller's thread. The code also generates the model files once per test program and builds
 * the audio clips that tests send.
 */
#include "common/time_scale.h"
#include "worker_harness.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "protocol/base64.h"
#include "protocol/json_line.h"

extern char** environ;

namespace ov::worker_test {

using protocol::Json;

// Everything that allocates memory is prepared before the fork, so the child has only system calls
// left to make. If a pipe can't be made, the test is marked failed and no process is started,
// leaving pid_ at -1.
WorkerProcess::WorkerProcess(const std::string& exe, const std::map<std::string, std::string>& env, const Launch& how) {
    // Writing to a worker that has ended then gives an error from write instead of killing the
    // test program. The ignored setting also passes through execve to the worker.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original descriptors out of the worker. If it inherited the write
    // end of its own input, it would never see end of file after close_stdin(). The copies dup2
    // makes on 0, 1 and 2 don't carry the flag, so they survive execve.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        // An inherited variable that env also sets is dropped here, so the worker gets one value
        // for it and not two competing entries.
        if (!env.count(kv.substr(0, kv.find('=')))) env_text.push_back(kv);
    }
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers refer into the strings of env_text, so that vector must not change between
    // here and execve. The same holds for args and argv.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);

    // With a runner, argv[0] is the runner and exe becomes its last argument. As execve doesn't
    // search PATH, the first entry has to be a usable path.
    std::vector<std::string> args = how.runner;
    args.push_back(exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0) _exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        // _exit skips the exit handlers copied from the parent; one of them, registered in
        // models(), would delete the model folder the tests still use.
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its copies of the child's ends. With out[1] or err[1] still open here,
    // reads would not reach end of file when the worker exits.
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // Standard error is drained all the time, since a worker blocked on a full pipe would stop
    // replying on standard output.
    err_thread_ = std::thread([this] {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(err_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard lock(err_mutex_);
            err_text_.append(buf, static_cast<std::size_t>(n));
        }
    });
}

// The order matters: the reader thread ends at end of file, so a worker still running is killed
// before the join, and err_ is closed after it. A set exit_code_ means the process was already
// reaped, and its pid must not be signalled again.
WorkerProcess::~WorkerProcess() {
    close_stdin();
    if (pid_ > 0 && !exit_code_) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    if (err_thread_.joinable()) err_thread_.join();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

void WorkerProcess::send_raw(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size() && in_ >= 0) {
        const ssize_t w = ::write(in_, bytes.data() + off, bytes.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // the worker has gone; the reads will tell
        off += static_cast<std::size_t>(w);
    }
}

void WorkerProcess::close_stdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

std::optional<std::string> WorkerProcess::next_line(std::chrono::milliseconds deadline) {
    timed_out_ = false;
    const auto until = std::chrono::steady_clock::now() + ov::test::scaled(deadline);
    for (;;) {
        // One read may bring several lines, so the buffer is served first. For "a\nb\n" this call
        // returns "a" and the next returns "b" without touching the pipe, even if the worker has
        // ended meanwhile.
        const auto nl = out_buf_.find('\n');
        if (nl != std::string::npos) {
            std::string line = out_buf_.substr(0, nl);
            out_buf_.erase(0, nl + 1);
            return line;
        }
        if (out_eof_) return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out_ = true;
            return std::nullopt;
        }
        pollfd p{out_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        // A poll that ran out of time goes back to the deadline check above, which sets
        // timed_out_.
        if (r <= 0) continue;
        char buf[65536];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            out_eof_ = true;
            if (!out_buf_.empty()) {  // a last line without a line feed
                std::string line;
                line.swap(out_buf_);
                return line;
            }
            continue;
        }
        out_buf_.append(buf, static_cast<std::size_t>(n));
    }
}

int WorkerProcess::wait_exit(std::chrono::milliseconds deadline) {
    if (exit_code_) return *exit_code_;
    const auto until = std::chrono::steady_clock::now() + ov::test::scaled(deadline);
    int status = 0;
    // A pidfd becomes readable when the process ends, so the wait needs no polling interval.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // waitpid comes first in each round, so a process that has already ended is reaped without
    // waiting. The result of poll isn't needed, because the next waitpid decides.
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            if (pidfd >= 0) ::close(pidfd);
            // Storing the result makes later calls return at once and stops the destructor from
            // signalling a reaped pid.
            exit_code_ = -1;
            return -1;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(5ms);  // no pidfd support: check again shortly
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The worker has ended, so its stderr is at end of file: let the reader drain it, or the last
    // lines it wrote may be missing from stderr_text().
    if (err_thread_.joinable()) err_thread_.join();
    return *exit_code_;
}

std::string WorkerProcess::stderr_text() {
    std::lock_guard lock(err_mutex_);
    return err_text_;
}

std::size_t count_of(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    // Matches don't overlap: "aa" is found twice in "aaaa".
    for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
    return n;
}

namespace {

// Walks the value and the pattern together and stops at the first mismatch, with its place in
// `why`, such as "$.devices[0].kind". A pattern string other than the three placeholders falls
// through to the plain comparison at the end.
bool match_value(const Json& a, const Json& p, const std::string& where, std::string& why) {
    if (p.is_string()) {
        const auto& s = p.get_ref<const std::string&>();
        if (s == "$any") return true;
        if (s == "$int") {
            if (a.is_number_integer()) return true;
            why = where + ": expected an integer, got " + a.dump();
            return false;
        }
        if (s == "$str") {
            if (a.is_string()) return true;
            why = where + ": expected a string, got " + a.dump();
            return false;
        }
    }
    if (p.is_object()) {
        if (!a.is_object()) {
            why = where + ": expected an object, got " + a.dump();
            return false;
        }
        // Keys are checked in both directions, so a reply with an extra field fails just as one
        // with a missing field does.
        for (auto it = a.begin(); it != a.end(); ++it) {
            if (!p.contains(it.key())) {
                why = where + ": unexpected key " + it.key();
                return false;
            }
        }
        for (auto it = p.begin(); it != p.end(); ++it) {
            if (!a.contains(it.key())) {
                why = where + ": missing key " + it.key();
                return false;
            }
            if (!match_value(a.at(it.key()), it.value(), where + "." + it.key(), why)) return false;
        }
        return true;
    }
    if (p.is_array()) {
        if (!a.is_array() || a.size() != p.size()) {
            why = where + ": expected " + p.dump() + ", got " + a.dump();
            return false;
        }
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (!match_value(a[i], p[i], where + "[" + std::to_string(i) + "]", why)) return false;
        }
        return true;
    }
    // The type is compared too, because the JSON library treats 1 and 1.0 as equal.
    if (a != p || a.type() != p.type()) {
        why = where + ": expected " + p.dump() + ", got " + a.dump();
        return false;
    }
    return true;
}

}  // namespace

bool line_matches(const std::string& actual, const std::string& pattern, std::string& why) {
    const auto a = protocol::parse_json_line(actual);
    if (!a) {
        why = "not JSON: " + actual;
        return false;
    }
    // Parsing forgets spacing and key order, so the line is written out again and compared byte
    // for byte: {"b":1,"a":2} would come back with "a" first and fail.
    if (protocol::to_wire(*a) != actual) {
        why = "not in compact sorted form: " + actual;
        return false;
    }
    const auto p = protocol::parse_json_line(pattern);
    if (!p) {
        why = "bad pattern: " + pattern;
        return false;
    }
    if (!match_value(*a, *p, "$", why)) {
        why += "\n  line: " + actual;
        return false;
    }
    return true;
}

namespace {

void run_or_fail(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    // system returns a wait status, so on Linux a script that exits with 1 is printed as 256.
    if (rc != 0) {
        std::fprintf(stderr, "model generation failed (%d): %s\n", rc, cmd.c_str());
        std::abort();
    }
}

}  // namespace

const Models& models() {
    // The static initialiser runs on the first call, and later calls share the same files. Tests
    // must therefore leave these models unchanged.
    static const Models m = [] {
        Models r;
        const char* src = std::getenv("OV_SOURCE_DIR");
        const std::string script = std::string(src ? src : ".") + "/tests/worker/make_models.py";
        // mkdtemp replaces the X letters in place, so this has to be a writable array.
        char tmpl[] = "/tmp/ov-worker-models-XXXXXX";
        r.dir = ::mkdtemp(tmpl);
        r.micro_de = r.dir + "/micro-de.bin";
        r.micro_fr = r.dir + "/micro-fr.bin";
        r.q5_fr = r.dir + "/q5-fr.bin";
        r.vad_always = r.dir + "/vad-always.bin";
        r.vad_never = r.dir + "/vad-never.bin";
        r.vad_loud = r.dir + "/vad-loud.bin";
        const std::string py = "/usr/bin/python3 " + script + " ";
        run_or_fail(py + "whisper " + r.micro_de + " --language de");
        run_or_fail(py + "whisper " + r.micro_fr + " --language fr --seed 2");
        run_or_fail(py + "whisper " + r.q5_fr + " --language fr --ftype q5_0");
        run_or_fail(py + "vad " + r.vad_always + " --mode always");
        run_or_fail(py + "vad " + r.vad_never + " --mode never");
        run_or_fail(py + "vad " + r.vad_loud + " --mode loud");
        // atexit takes a plain function, which can't capture r.dir, hence the static copy.
        static std::string to_remove;  // constructed before the handler is registered, so it outlives it
        to_remove = r.dir;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(to_remove, ec);
        });
        return r;
    }();
    return m;
}

std::string pcm_base64(double seconds, double tone_from, double tone_to) {
    // Samples are 16 kHz mono, two bytes each. For 1.5 seconds with a tone from 0.5 to 1.2, n is
    // 24000, the clip has 48000 bytes, and samples 8000 to 19199 carry the tone.
    const auto n = static_cast<std::size_t>(seconds * 16000);
    std::string pcm(n * 2, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000;
        double v = 0;
        if (t >= tone_from && t < tone_to) v = 0.5 * std::sin(2 * M_PI * 1000 * t);
        const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
        // Low byte first, whatever the byte order of the machine running the test.
        pcm[2 * i] = static_cast<char>(s & 0xFF);
        pcm[2 * i + 1] = static_cast<char>((s >> 8) & 0xFF);
    }
    return protocol::base64_encode(pcm);
}

std::string worker_path(const char* var) {
    const char* p = std::getenv(var);
    if (!p || !*p) {
        ADD_FAILURE() << var << " is not set (run the test through ctest)";
        // Starting this path makes the child exit with 127, so a test that carries on sees its
        // output end at once instead of waiting for the deadline.
        return "/nonexistent";
    }
    return p;
}

// A wrong reply is recorded and the conversation goes on, but a missing one ends it early, as
// later steps would only wait in vain. The destructor of w then ends the worker.
std::string run_conversation(const std::string& exe, const std::string& ready, const std::vector<Step>& steps,
                             const std::map<std::string, std::string>& env, std::chrono::milliseconds per_line,
                             const Launch& how) {
    WorkerProcess w(exe, env, how);
    std::string why;
    auto line = w.next_line(per_line);
    if (!line) {
        ADD_FAILURE() << "no ready line" << (w.timed_out() ? " (timed out)" : "") << "\n" << w.stderr_text();
        return w.stderr_text();
    }
    EXPECT_TRUE(line_matches(*line, ready, why)) << why;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        // Runs after all replies to the previous step were read, so it can change things between
        // two requests.
        if (s.before) s.before();
        w.send_raw(s.input);
        if (s.close_input) w.close_stdin();
        // A step without patterns reads nothing; a line the worker sends anyway is then compared
        // with the next expected reply, or caught after the last step.
        for (const auto& pattern : s.replies) {
            line = w.next_line(per_line);
            if (!line) {
                ADD_FAILURE() << "step " << i << ": no reply for " << s.input.substr(0, 200)
                              << (w.timed_out() ? " (timed out)" : " (output ended)") << "\n"
                              << w.stderr_text().substr(0, 4000);
                return w.stderr_text();
            }
            EXPECT_TRUE(line_matches(*line, pattern, why))
                << "step " << i << " (" << s.input.substr(0, 200) << "): " << why;
        }
    }
    w.close_stdin();
    line = w.next_line(per_line);
    EXPECT_FALSE(line.has_value()) << "unexpected line after the last step: " << *line;
    EXPECT_FALSE(w.timed_out()) << "the worker did not end its output after its input closed";
    // When the worker exits in time, wait_exit also joins the stderr reader, so the text returned
    // below is complete.
    EXPECT_EQ(w.wait_exit(), 0);
    return w.stderr_text();
}

}  // namespace ov::worker_test
