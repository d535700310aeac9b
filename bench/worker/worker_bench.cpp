// What the worker's pipes cost, and how it fares when every processor is busy: the same clip
// and model transcribed through ov-whisper-cpu (Base64 over standard input, JSON reply on
// standard output) and by an in-process whisper_full call with the worker's decoding parameters,
// first on the machine as it is, then with a busy process on every processor this bench may use
// (its affinity: run it under `taskset -c 0-7` to stand for an 8-core machine). Prints both, their
// ratio (goal: at most 1.05), the real-time factors and the loaded time over the idle one (goal: at
// most 3).
//
//   worker_bench [--model FILE] [--wav FILE] [--runs N] [--loaded-runs N] [--against WORKER]
//
// --against times another worker program (today's, built by bench/worker/build-reference.sh) in
// the same interleaved runs, idle and loaded, and prints this worker's ratio to it (goal when idle:
// at most 1.03). Every loaded run starts its workers afresh under the load and prints its time.
// --loaded-runs 0 leaves out the loaded run.
// Without --model a tiny-sized random-weight model is generated; without --wav the 11 s speech
// clip of the pinned whisper.cpp package is used. The load is stress-ng when installed, else the
// bench's own busy processes; it ends with the bench, also when that is interrupted or fails.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <whisper.h>

#include "backends.h"
#include "protocol/base64.h"
#include "protocol/json_line.h"
#include "protocol/messages.h"
#include "../common/report.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using ov::protocol::Json;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The PCM of a 16 kHz mono 16-bit WAV file (data chunk).
std::string wav_pcm(const std::string& path) {
    const std::string f = read_file(path);
    std::size_t at = 12;
    while (at + 8 <= f.size()) {
        std::uint32_t len;
        std::memcpy(&len, f.data() + at + 4, 4);
        if (f.compare(at, 4, "data") == 0) return f.substr(at + 8, std::min<std::size_t>(len, f.size() - at - 8));
        at += 8 + len + (len & 1);
    }
    std::fprintf(stderr, "%s: no data chunk\n", path.c_str());
    std::exit(1);
}

// A child worker with pipes for standard input and output; its standard error is discarded.
struct Worker {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string buf;

    explicit Worker(const std::string& exe) {
        int a[2], b[2];
        if (::pipe2(a, O_CLOEXEC) || ::pipe2(b, O_CLOEXEC)) std::exit(1);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, a[0], 0);
        posix_spawn_file_actions_adddup2(&fa, b[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", exe.c_str());
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&fa);
        ::close(a[0]);
        ::close(b[1]);
        in = a[1];
        out = b[0];
    }
    ~Worker() {
        ::close(in);
        int st;
        ::waitpid(pid, &st, 0);
        ::close(out);
    }
    void send(const std::string& line) {
        std::size_t off = 0;
        while (off < line.size()) {
            const ssize_t w = ::write(in, line.data() + off, line.size() - off);
            if (w <= 0) {
                std::fprintf(stderr, "worker input closed\n");
                std::exit(1);
            }
            off += static_cast<std::size_t>(w);
        }
    }
    Json next() {
        for (;;) {
            const auto nl = buf.find('\n');
            if (nl != std::string::npos) {
                const std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                if (auto j = ov::protocol::parse_json_line(line)) return *j;
                continue;
            }
            char tmp[65536];
            const ssize_t n = ::read(out, tmp, sizeof tmp);
            if (n <= 0) {
                std::fprintf(stderr, "worker output ended\n");
                std::exit(1);
            }
            buf.append(tmp, static_cast<std::size_t>(n));
        }
    }
    // One request; exits on an error reply.
    Json request(const Json& msg, const std::string& id) {
        send(ov::protocol::to_wire_line(msg));
        for (;;) {
            const auto r = ov::protocol::match_reply(next(), id);
            if (!r) continue;
            if (!r->ok) {
                std::fprintf(stderr, "worker error %s: %s\n", r->code.c_str(), r->detail.c_str());
                std::exit(1);
            }
            return r->result;
        }
    }
};

int decode_threads(int n) { return n <= 0 ? 2 : n == 1 ? 1 : std::min(n / 2, 8); }

// A CPU load on every processor of this process's affinity: `stress-ng --cpu N` when it is
// installed (the load the slowdown was first seen under), else N busy child processes of its own.
// It is stopped by stop(), by a signal that ends the bench (SIGINT, SIGTERM, SIGHUP), and by the
// kernel when the bench dies any other way (parent-death signal; stress-ng also has a time-out).
class Load {
public:
    void start(int processors) {
        const bool stress = ::access(k_stress_ng, X_OK) == 0;
        std::printf("load: %s\n", stress ? "stress-ng --cpu N" : "the bench's own busy processes");
        std::fflush(stdout);
        for (int i = 0; i < (stress ? 1 : processors); ++i) {
            const pid_t p = ::fork();
            if (p == 0) {
                ::prctl(PR_SET_PDEATHSIG, stress ? SIGTERM : SIGKILL);
                if (::getppid() != parent_) _exit(0);  // the bench is gone already
                if (stress) {
                    const std::string n = std::to_string(processors);
                    const int null = ::open("/dev/null", O_WRONLY);
                    ::dup2(null, 1);
                    ::dup2(null, 2);
                    ::execl(k_stress_ng, k_stress_ng, "--cpu", n.c_str(), "--timeout", "1800s", "--quiet",
                            static_cast<char*>(nullptr));
                    _exit(127);
                }
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (p > 0) {
                pids_[count_] = p;
                count_ = count_ + 1;
            }
        }
        signal_ = stress ? SIGTERM : SIGKILL;  // stress-ng stops its workers on SIGTERM
    }
    void stop() {
        kill_all();
        for (int i = 0; i < count_; ++i) ::waitpid(pids_[i], nullptr, 0);
        count_ = 0;
    }
    // Async-signal-safe: the handler of the signals that end the bench.
    void kill_all() const {
        for (int i = 0; i < count_; ++i) ::kill(pids_[i], signal_);
    }

private:
    static constexpr const char* k_stress_ng = "/usr/bin/stress-ng";
    pid_t parent_ = ::getpid();
    pid_t pids_[CPU_SETSIZE] = {};
    volatile int count_ = 0;
    volatile int signal_ = SIGKILL;
};

Load g_load;

void end_on_signal(int sig) {
    g_load.kill_all();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

int available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, end_on_signal);
    std::string model, wav = std::string(OV_SOURCE_DIR) +
                             "/deps/node_modules/nodejs-whisper/cpp/whisper.cpp/bindings/go/samples/jfk.wav";
    std::string against;  // another worker program timed in the same runs
    int runs = 5, loaded_runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--model" && i + 1 < argc) model = argv[++i];
        else if (a == "--wav" && i + 1 < argc) wav = argv[++i];
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--loaded-runs" && i + 1 < argc) loaded_runs = std::max(0, std::atoi(argv[++i]));
        else if (a == "--against" && i + 1 < argc) against = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--model FILE] [--wav FILE] [--runs N] [--loaded-runs N] [--against WORKER]\n",
                         argv[0]);
            return 2;
        }
    }
    std::string tmpdir;
    if (model.empty()) {
        char tmpl[] = "/tmp/ov-worker-bench-XXXXXX";
        tmpdir = ::mkdtemp(tmpl);
        model = tmpdir + "/tiny.bin";
        const std::string cmd = "/usr/bin/python3 " + std::string(OV_SOURCE_DIR) +
                                "/tests/worker/make_models.py whisper " + model + " --size tiny";
        if (std::system(cmd.c_str()) != 0) return 1;
    }
    const std::string pcm = wav_pcm(wav);
    const double clip_s = static_cast<double>(pcm.size() / 2) / 16000.0;
    std::vector<float> samples(pcm.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) |
                                                 (static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8));
        samples[i] = static_cast<float>(v) / 32768.0f;
    }

    // In process: the CPU build's context parameters and the worker's decoding parameters.
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    // The CPU variant the worker picks too.
    const ov::worker::Backends& backends = ov::worker::load_backends(false);
    if (!backends.cpu_fault.empty()) {
        std::fprintf(stderr, "%s\n", backends.cpu_fault.c_str());
        return 1;
    }
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    cp.flash_attn = false;
    cp.gpu_device = 0;
    cp.dtw_token_timestamps = false;
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(model.c_str(), cp);
    whisper_state* state = ctx ? whisper_init_state(ctx) : nullptr;
    if (!state) {
        std::fprintf(stderr, "cannot load %s\n", model.c_str());
        return 1;
    }
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    const int processors = available_processors();
    p.n_threads = decode_threads(processors);
    p.language = "en";
    p.no_context = true;
    p.suppress_nst = true;
    p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
    const auto in_process = [&] {
        const auto t0 = Clock::now();
        if (whisper_full_with_state(ctx, state, p, samples.data(), static_cast<int>(samples.size())) != 0) {
            std::fprintf(stderr, "whisper_full failed\n");
            std::exit(1);
        }
        return seconds_since(t0);
    };
    in_process();  // warm-up, like the worker's load

    const std::string audio = ov::protocol::base64_encode(pcm);
    int next_id = 2;
    const auto start = [&](const std::string& exe) {
        auto w = std::make_unique<Worker>(exe);
        w->next();  // ready line
        w->request(ov::protocol::load_request("1", model, false, 0), "1");
        return w;
    };
    const auto through = [&](Worker& w) {
        const std::string id = std::to_string(next_id++);
        const auto t0 = Clock::now();
        w.request(ov::protocol::transcribe_request(id, audio, "en", std::nullopt, std::nullopt), id);
        return seconds_since(t0);
    };
    const auto worker = start(OV_WORKER_CPU);
    const auto other = against.empty() ? nullptr : start(against);

    // Interleaved, so drift in machine load hits every side alike; the two workers swap places
    // every run.
    std::vector<double> direct, piped, piped_other;
    for (int r = 0; r < runs; ++r) {
        direct.push_back(in_process());
        if (other && r % 2 == 1) piped_other.push_back(through(*other));
        piped.push_back(through(*worker));
        if (other && r % 2 == 0) piped_other.push_back(through(*other));
    }
    // Every processor busy: the workers only (the in-process call would double the time under
    // load), swapping places every run as above. Each run has workers started under the load: where
    // the scheduler puts a worker's threads among the busy processes stays put for that process's
    // life and can halve or double its times, so one long-lived pair would measure one placement.
    std::vector<double> loaded, loaded_other;
    if (loaded_runs > 0) {
        g_load.start(processors);
        for (int r = 0; r < loaded_runs; ++r) {
            const auto fresh = start(OV_WORKER_CPU);
            const auto fresh_other = other ? start(against) : nullptr;
            if (other && r % 2 == 1) loaded_other.push_back(through(*fresh_other));
            loaded.push_back(through(*fresh));
            if (other && r % 2 == 0) loaded_other.push_back(through(*fresh_other));
        }
        g_load.stop();
    }
    whisper_free_state(state);
    whisper_free(ctx);
    if (!tmpdir.empty()) std::filesystem::remove_all(tmpdir);

    const double d = median(direct), w = median(piped);
    std::printf("clip %.2f s, model %s, %d runs idle, %d loaded, %d processors, %d threads (medians), CPU variant %s\n",
                clip_s, model.c_str(), runs, loaded_runs, processors, p.n_threads, backends.cpu_variant.c_str());
    std::printf("in-process whisper_full : %8.1f ms   real-time factor %.3f\n", d * 1000, d / clip_s);
    std::printf("through ov-whisper-cpu  : %8.1f ms   real-time factor %.3f\n", w * 1000, w / clip_s);
    std::printf("ratio worker/in-process : %8.3f   (goal <= 1.05)\n", w / d);
    ov::bench::report("transcription through ov-whisper-cpu", w * 1000, d * 1000, "ms", "ratio <= 1.05");

    const double l = median(loaded), o = median(piped_other), lo = median(loaded_other);
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\n%-40s %12s %12s %8s  %s\n", "ov-whisper-cpu", "this one", other ? "reference" : "",
                other ? "ratio" : "", "goal");
    if (other) {
        std::printf("%-40s %12.1f %12.1f %8.3f  %s\n", "idle machine (ms)", w * 1000, o * 1000, ratio(w, o),
                    "ratio <= 1.03");
    } else {
        std::printf("%-40s %12.1f\n", "idle machine (ms)", w * 1000);
    }
    if (loaded_runs > 0) {
        if (other) {
            std::printf("%-40s %12.1f %12.1f %8.3f\n", "every processor busy (ms)", l * 1000, lo * 1000, ratio(l, lo));
            std::printf("%-40s %12.2f %12.2f %8s  %s\n", "busy / idle of this run", ratio(l, w), ratio(lo, o), "",
                        "this one <= 3");
        } else {
            std::printf("%-40s %12.1f\n", "every processor busy (ms)", l * 1000);
            std::printf("%-40s %12.2f %12s %8s  %s\n", "busy / idle of this run", ratio(l, w), "", "", "<= 3");
        }
        const auto each = [](const std::vector<double>& v) {
            std::string s;
            for (double x : v) s += " " + std::to_string(static_cast<long>(x * 1000));
            return s;
        };
        std::printf("busy runs (ms), this one:%s\n", each(loaded).c_str());
        if (other) std::printf("busy runs (ms), reference:%s\n", each(loaded_other).c_str());
    }
    if (other) {
        std::printf("reference: %s\n", against.c_str());
        ov::bench::report("idle machine, against the reference worker", w * 1000, o * 1000, "ms", "ratio <= 1.03");
    }
    if (loaded_runs > 0) {
        ov::bench::report("every processor busy, against the reference worker", l * 1000, other ? lo * 1000 : 0, "ms");
        ov::bench::report("busy / idle, against the reference worker's", ratio(l, w), other ? ratio(lo, o) : 0, "times",
                          "ours <= 3");
    }
    return 0;
}
