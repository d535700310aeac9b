// Time from "GPU worker killed" (in the middle of a request) to the repeated request's answer on
// the CPU worker, against the same request on a CPU worker started from cold (start, load,
// transcribe) and on a warm one, measured in the same run with the real worker builds.
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "speech/speech_client.h"
#include "state/app_state.h"
#include "state/migrations.h"
#include "../common/report.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ov::speech::TranscribeResult;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::shared_ptr<ov::state::AppState> fresh_state(const fs::path& root, int n) {
    fs::path dir = root / std::to_string(n);
    fs::create_directories(dir);
    return std::make_shared<ov::state::AppState>(ov::state::open_app_database(dir / "orvanta.db"), dir, dir / "models",
                                                 OV_HELPERS_DIR, dir / "whisper.log");
}

bool transcribe(ov::state::AppState& state, const fs::path& model, const std::vector<float>& clip, bool want_cpu) {
    auto r = ov::speech::transcribe_clip(state, clip, model, std::nullopt, "auto", std::nullopt);
    if (auto* e = std::get_if<std::string>(&r)) {
        std::fprintf(stderr, "transcription failed: %s\n", e->c_str());
        return false;
    }
    return !want_cpu || !std::get<TranscribeResult>(r).on_gpu;
}

}  // namespace

int main() {
    ::unsetenv("GGML_VK_VISIBLE_DEVICES");
    char tmpl[] = "/tmp/ov-bench-fallback-XXXXXX";
    fs::path root = ::mkdtemp(tmpl);
    fs::path model = root / "micro.bin";
    std::string gen = std::string("/usr/bin/python3 ") + OV_SOURCE_DIR + "/tests/worker/make_models.py whisper " +
                      model.string() + " --language de";
    if (std::system(gen.c_str()) != 0) return 1;
    std::vector<float> clip(16000 * 3);
    for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));

    const int rounds = 3;
    double fallback = 1e9, cold = 1e9, warm = 1e9;
    int n = 0;
    for (int r = 0; r < rounds; ++r) {
        // Cold CPU: start, load and transcribe.
        auto cpu = fresh_state(root, n++);
        auto t0 = Clock::now();
        if (!transcribe(*cpu, model, clip, true)) return 1;
        cold = std::min(cold, ms_since(t0));
        // Warm CPU: the same request again.
        t0 = Clock::now();
        if (!transcribe(*cpu, model, clip, true)) return 1;
        warm = std::min(warm, ms_since(t0));

        // GPU build with the model loaded, frozen so the request is pending, then killed.
        auto state = fresh_state(root, n++);
        int pid;
        {
            auto slot = state->worker.lock();
            slot->gpu = 0;
            if (!ov::speech::ensure_worker(*state, *slot, model).empty()) return 1;
            pid = slot->worker->child->pid();
        }
        ::kill(pid, SIGSTOP);
        auto pending = std::async(std::launch::async, [&] { return transcribe(*state, model, clip, true); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        t0 = Clock::now();
        ::kill(pid, SIGKILL);
        if (!pending.get()) return 1;
        fallback = std::min(fallback, ms_since(t0));
    }
    fs::remove_all(root);

    std::printf("GPU-to-CPU fallback with a 3 s clip and a generated micro model, best of %d\n", rounds);
    std::printf("  GPU worker killed -> answer from the CPU worker: %8.1f ms\n", fallback);
    std::printf("  cold CPU worker (start, load, transcribe):       %8.1f ms\n", cold);
    std::printf("  warm CPU worker (transcribe only):               %8.1f ms\n", warm);
    std::printf("  ratio fallback / cold CPU:                       %8.2f\n", fallback / cold);
    ov::bench::report("GPU-to-CPU fallback", fallback, cold, "ms");
    return 0;
}
