// Throughput of the 16 kHz resampler on 60 s of audio at 48 kHz and 44.1 kHz, beside libsoxr's
// high-quality recipe on the same input in the same run. Prints the best of several runs and the
// ratio (above 1: ours is faster).

#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/resample.h"
#include "../common/report.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fixed seed makes each call with the same arguments return the same samples, so both
// resamplers and repeated runs get equal input. Both tones lie below 8 kHz, the highest frequency
// a 16 kHz output can hold, while the noise spreads over the whole input band.
std::vector<float> test_signal(std::uint32_t rate, std::size_t n) {
    std::mt19937 gen(42);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Time in seconds, so the tones keep their pitch at either rate: sample 24000 at 48000 Hz
        // gives t = 0.5.
        const double t = static_cast<double>(i) / rate;
        v[i] =
            static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 3100 * t)) + noise(gen);
    }
    return v;
}

// Keeps the shortest run, since other load on the machine can only lengthen a run. With runs at 0
// the 1e9 start value comes back.
template <typename F>
double best_seconds(int runs, F&& f) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// The caller sizes `out` beforehand; soxr writes at most out.size() samples and the return value
// says how many are valid. An error is only printed, and the benchmark goes on.
std::size_t run_soxr(const std::vector<float>& in, std::uint32_t rate, std::vector<float>& out) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);  // one thread, as ours
    std::size_t done_in = 0, done_out = 0;
    soxr_error_t err =
        soxr_oneshot(rate, 16000, 1, in.data(), in.size(), &done_in, out.data(), out.size(), &done_out, &io, &q, &rt);
    if (err) std::fprintf(stderr, "soxr: %s\n", err);
    return done_out;
}

}  // namespace

int main() {
    const int runs = 15;
    std::printf("%-8s %14s %14s %10s\n", "rate", "ours (x rt)", "soxr HQ (x rt)", "ratio");
    for (std::uint32_t rate : {48000u, 44100u}) {
        const double seconds = 60.0;
        const auto in = test_signal(rate, static_cast<std::size_t>(rate * seconds));
        std::vector<float> ours;
        const double t_ours = best_seconds(runs, [&] { ours = ov::audio::resample_to_16k(in, rate); });
        // Room for 16000 * 60 = 960000 samples plus 1024 spare. It is allocated outside the timed
        // call, whereas the time of ours includes producing its result vector.
        std::vector<float> sox(static_cast<std::size_t>(16000 * seconds) + 1024);
        std::size_t produced = 0;
        const double t_sox = best_seconds(runs, [&] { produced = run_soxr(in, rate, sox); });
        const auto reference = ov::audio::resample_to_16k_reference(in, rate);
        // The sizes are compared first so that memcmp stays within both buffers. Comparing bytes
        // is stricter than ==: 0.0 and -0.0 count as different.
        const bool identical = reference.size() == ours.size() &&
                               std::memcmp(reference.data(), ours.data(), ours.size() * sizeof(float)) == 0;
        // Speed is audio seconds per second of work: 60 s done in 0.02 s prints as 3000.
        std::printf("%-8u %14.0f %14.0f %10.2f   (%zu and %zu output samples, %.2f ms vs %.2f ms; %s)\n", rate,
                    seconds / t_ours, seconds / t_sox, t_sox / t_ours, ours.size(), produced, t_ours * 1e3, t_sox * 1e3,
                    identical ? "bit-identical to the plain form" : "DIFFERS from the plain form");
        ov::bench::report("resample " + std::to_string(rate) + " Hz to 16 kHz", seconds / t_ours, seconds / t_sox,
                          "x real time");
    }
    const auto in = test_signal(48000, 48000 * 10);
    const double t_ref = best_seconds(3, [&] { (void)ov::audio::resample_to_16k_reference(in, 48000); });
    const double t_fast = best_seconds(3, [&] { (void)ov::audio::resample_to_16k(in, 48000); });
    const double t_sse =
        best_seconds(3, [&] { (void)ov::audio::resample_to_16k(in, 48000, ov::audio::ResampleKernel::sse); });
    std::printf("fast form vs plain form at 48000 Hz: %.2f times faster (%s kernel; the SSE kernel %.2f times)\n",
                t_ref / t_fast, ov::audio::resample_avx_available() ? "AVX" : "SSE", t_ref / t_sse);
    return 0;
}
