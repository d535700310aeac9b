#pragma once
// Helpers for tests inside the private desktop session: its sound server's command-line tools,
// WAV files, loudness envelopes, and waiting with deadlines.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/time_scale.h"

namespace ov::test {

// Polls `done` until it is true or `limit` has passed; true when it became true.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + ov::test::scaled(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

inline std::string session_dir() {
    const char* d = std::getenv("OV_SESSION_DIR");
    return d ? d : "/tmp";
}

// Runs a shell command; its exit status.
inline int run(const std::string& command) { return std::system(command.c_str()); }

// The standard output of a shell command.
inline std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The session's default source, by its server name ("microphone", "speech.monitor", ...).
inline std::string default_source_name() {
    const std::string info = output_of("pactl info");
    std::smatch m;
    if (std::regex_search(info, m, std::regex(R"(Default Source: (\S+))"))) return m[1];
    return {};
}

// A virtual microphone: the monitor `master` remapped as source `name` with the device name
// `description`, loaded while this lives (or until unload()).
struct RemappedSource {
    RemappedSource(const std::string& master, const std::string& name, const std::string& description) {
        module = output_of("pactl load-module module-remap-source master=" + master + " source_name=" + name +
                           " source_properties=device.description=" + description);
        while (!module.empty() && (module.back() == '\n' || module.back() == ' ')) module.pop_back();
    }
    ~RemappedSource() { (void)unload(); }
    RemappedSource(const RemappedSource&) = delete;
    RemappedSource& operator=(const RemappedSource&) = delete;
    // The unload command's exit status (0 when it was not loaded).
    int unload() {
        if (module.empty()) return 0;
        const int r = run("pactl unload-module " + module);
        module.clear();
        return r;
    }
    std::string module;
};

struct Wav {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::vector<float> mono;
};

// Reads a 16-bit PCM WAV file (as espeak-ng writes it), mixed to mono.
inline Wav read_wav(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), {});
    Wav w;
    auto u32 = [&](std::size_t at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
    };
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::string id(b.begin() + at, b.begin() + at + 4);
        std::uint32_t size = u32(at + 4);
        if (id == "fmt ") {
            w.channels = static_cast<std::uint16_t>(b[at + 10] | (b[at + 11] << 8));
            w.rate = u32(at + 12);
        } else if (id == "data") {
            if (size > b.size() - at - 8) size = static_cast<std::uint32_t>(b.size() - at - 8);  // streamed files
            const std::size_t frames = size / 2 / std::max<std::uint16_t>(w.channels, 1);
            for (std::size_t i = 0; i < frames; ++i) {
                float s = 0;
                for (std::uint16_t c = 0; c < w.channels; ++c) {
                    const std::size_t p = at + 8 + 2 * (i * w.channels + c);
                    s += static_cast<std::int16_t>(b[p] | (b[p + 1] << 8)) / 32768.0f;
                }
                w.mono.push_back(s / w.channels);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

// RMS of consecutive windows of `window` samples.
inline std::vector<double> envelope(const std::vector<float>& x, std::size_t window) {
    std::vector<double> e;
    for (std::size_t i = 0; i + window <= x.size(); i += window) {
        double s = 0;
        for (std::size_t j = i; j < i + window; ++j) s += double(x[j]) * x[j];
        e.push_back(std::sqrt(s / window));
    }
    return e;
}

// The best Pearson correlation of `clip` against `rec` over every offset of the clip inside it.
inline double best_alignment(const std::vector<double>& rec, const std::vector<double>& clip,
                             std::size_t* at = nullptr) {
    if (clip.empty() || rec.size() < clip.size()) return -1;
    double best = -1;
    for (std::size_t off = 0; off + clip.size() <= rec.size(); ++off) {
        double ma = 0, mb = 0;
        for (std::size_t i = 0; i < clip.size(); ++i) ma += rec[off + i], mb += clip[i];
        ma /= clip.size(), mb /= clip.size();
        double sab = 0, saa = 0, sbb = 0;
        for (std::size_t i = 0; i < clip.size(); ++i) {
            const double a = rec[off + i] - ma, b = clip[i] - mb;
            sab += a * b, saa += a * a, sbb += b * b;
        }
        const double r = (saa > 0 && sbb > 0) ? sab / std::sqrt(saa * sbb) : -1;
        if (r > best) {
            best = r;
            if (at) *at = off;
        }
    }
    return best;
}

// Records a sound-server source with parec as 16-bit mono at `rate`, in the background.
class SourceRecorder {
public:
    SourceRecorder(const std::string& source, std::uint32_t rate) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            const std::string r = "--rate=" + std::to_string(rate);
            execlp("parec", "parec", "-d", source.c_str(), "--raw", "--format=s16le", "--channels=1", r.c_str(),
                   "--latency-msec=20", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] {
            unsigned char buf[4096];
            ssize_t n;
            std::size_t carry = 0;
            unsigned char odd = 0;
            while ((n = read(fd_, buf, sizeof buf)) > 0) {
                std::lock_guard lock(mutex_);
                for (ssize_t i = 0; i < n; ++i) {
                    if (carry == 0) {
                        odd = buf[i];
                        carry = 1;
                    } else {
                        samples_.push_back(static_cast<std::int16_t>(odd | (buf[i] << 8)) / 32768.0f);
                        carry = 0;
                    }
                }
            }
        });
    }
    ~SourceRecorder() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    std::vector<float> samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<float> samples_;
};

// The sound server's numbers of this process's playback streams.
inline std::vector<std::string> own_sink_inputs() {
    const std::string list = output_of("pactl list sink-inputs");
    std::vector<std::string> out;
    const std::regex entry(R"re(Sink Input #(\d+)[\s\S]*?application\.process\.id = "(\d+)")re");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), entry); it != std::sregex_iterator(); ++it) {
        if ((*it)[2] == std::to_string(::getpid())) out.push_back((*it)[1]);
    }
    return out;
}

}  // namespace ov::test
