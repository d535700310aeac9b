// The 16 kHz resampler. Both forms compute every output as the same sum, in 32-bit floats, in
// increasing tap order, starting from 0; this file is built with floating-point contraction off so
// no multiply-add is ever fused.
//
// The fast form regroups the work without changing any sum:
//  - outputs i and i + up share a phase and their input windows lie exactly `down` samples apart,
//    so each phase's outputs form a class with one tap list;
//  - the input (padded with zeros on both sides) is split into `down` interleaved streams, so
//    the samples that tap t of consecutive outputs of a class needs lie side by side in memory;
//  - each output's sum then runs over t in order, but 8 outputs at a time in vector lanes.
// A padded zero adds +0 or -0 to a sum that started at +0 and so is never -0, which leaves every
// sum unchanged: the padding is bit-exact with skipping samples outside the recording.

#include "audio/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <numeric>

namespace ov::audio {

ResampleParams resample_params(std::uint32_t rate) {
    ResampleParams p;
    p.rate = rate;
    std::uint32_t a = rate, b = kSpeechRate;
    while (b != 0) {
        std::uint32_t t = a % b;
        a = b;
        b = t;
    }
    p.g = a;
    p.up = kSpeechRate / p.g;
    p.down = rate / p.g;
    p.cutoff = 0.92 * std::min(1.0, static_cast<double>(kSpeechRate) / static_cast<double>(rate));
    p.half = static_cast<std::int64_t>(std::ceil(12.0 / p.cutoff));
    p.tables = p.g >= 16;
    return p;
}

float resample_tap(const ResampleParams& p, double d) {
    const double a = std::numbers::pi * d;
    const double ca = p.cutoff * a;
    const double s = std::fabs(ca) < 1e-9 ? 1.0 : std::sin(ca) / ca;
    const double half = static_cast<double>(p.half);
    const double w = 0.42 + 0.5 * std::cos(a / half) + 0.08 * std::cos(2.0 * a / half);
    return static_cast<float>(p.cutoff * s * w);
}

namespace {

// The 2 x half taps of phase `phase`, for k = 1 - half ... half in that order.
void phase_taps(const ResampleParams& p, std::uint32_t phase, float* out) {
    const double frac = static_cast<double>(phase) / static_cast<double>(p.up);
    std::int64_t t = 0;
    for (std::int64_t k = 1 - p.half; k <= p.half; ++k) {
        out[t++] = resample_tap(p, frac - static_cast<double>(k));
    }
}

bool passes_unchanged(std::span<const float> input, std::uint32_t rate) { return input.empty() || rate == kSpeechRate; }

}  // namespace

std::vector<float> resample_to_16k_reference(std::span<const float> input, std::uint32_t rate) {
    if (rate == 0) return {};
    if (passes_unchanged(input, rate)) return {input.begin(), input.end()};
    const ResampleParams p = resample_params(rate);
    const std::int64_t n = static_cast<std::int64_t>(input.size());
    const std::uint64_t m = p.output_length(input.size());
    const std::int64_t taps = 2 * p.half;

    std::vector<float> tables;
    if (p.tables) {
        tables.resize(static_cast<std::size_t>(p.up) * static_cast<std::size_t>(taps));
        for (std::uint32_t ph = 0; ph < p.up; ++ph) phase_taps(p, ph, &tables[ph * taps]);
    }

    std::vector<float> out(m);
    for (std::uint64_t i = 0; i < m; ++i) {
        const std::uint64_t pos = i * p.down;
        const std::int64_t index = static_cast<std::int64_t>(pos / p.up);
        const std::uint32_t ph = static_cast<std::uint32_t>(pos % p.up);
        const double frac = static_cast<double>(ph) / static_cast<double>(p.up);
        float acc = 0.0f;
        for (std::int64_t k = 1 - p.half; k <= p.half; ++k) {
            const std::int64_t j = index + k;
            if (j < 0 || j >= n) continue;
            const float h =
                p.tables ? tables[ph * taps + (k + p.half - 1)] : resample_tap(p, frac - static_cast<double>(k));
            acc += h * input[static_cast<std::size_t>(j)];
        }
        out[i] = acc;
    }
    return out;
}

namespace {

typedef float V8 __attribute__((vector_size(32)));
typedef float V4 __attribute__((vector_size(16)));

constexpr std::size_t kStreamPad = 32;  // zeros after each stream: room for the last block's reads
// Outputs of each class per pass over the classes: a pass reads about down x pass input samples,
// kept near this many bytes so the window stays in cache.
constexpr std::size_t kPassWindowBytes = 256 * 1024;

template <typename V>
inline __attribute__((always_inline)) V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
inline __attribute__((always_inline)) V splat(float s) {
    V v;
    for (std::size_t l = 0; l < sizeof(V) / sizeof(float); ++l) v[l] = s;
    return v;
}

struct Plan {
    ResampleParams p;
    std::size_t taps = 0;              // 2 x half
    std::uint64_t m = 0;               // output length
    std::uint32_t classes = 0;         // min(up, m): classes that have outputs
    std::size_t stream_len = 0;        // S: samples per interleaved stream
    std::unique_ptr<float[]> streams;  // down streams of S samples each
    std::vector<float> taps_of;        // classes x taps
    std::vector<std::size_t> offsets;  // classes x taps: where tap t of the class's first output reads
};

// Computes the outputs j0 ... j0 + count - 1 of class c (outputs c + up x j), 4 vectors at a time,
// the four accumulators kept in registers.
template <typename V>
inline __attribute__((always_inline)) void run_class(const Plan& plan, std::uint32_t c, std::uint64_t j0,
                                                     std::uint64_t count, float* out, const float** ptrs) {
    constexpr std::size_t W = sizeof(V) / sizeof(float);
    constexpr std::size_t B = 4 * W;
    static_assert(B <= kStreamPad);
    const std::uint64_t up = plan.p.up;
    const std::size_t ntaps = plan.taps;
    const float* taps = &plan.taps_of[static_cast<std::size_t>(c) * ntaps];
    const std::size_t* offsets = &plan.offsets[static_cast<std::size_t>(c) * ntaps];
    for (std::size_t t = 0; t < ntaps; ++t) ptrs[t] = plan.streams.get() + offsets[t] + j0;
    for (std::uint64_t j = 0; j < count; j += B) {
        V a0 = V{}, a1 = V{}, a2 = V{}, a3 = V{};
        for (std::size_t t = 0; t < ntaps; ++t) {
            const V h = splat<V>(taps[t]);
            const float* src = ptrs[t] + j;
            a0 = a0 + h * load<V>(src);
            a1 = a1 + h * load<V>(src + W);
            a2 = a2 + h * load<V>(src + 2 * W);
            a3 = a3 + h * load<V>(src + 3 * W);
        }
        float lanes[B];
        std::memcpy(lanes, &a0, sizeof a0);
        std::memcpy(lanes + W, &a1, sizeof a1);
        std::memcpy(lanes + 2 * W, &a2, sizeof a2);
        std::memcpy(lanes + 3 * W, &a3, sizeof a3);
        const std::uint64_t valid = std::min<std::uint64_t>(B, count - j);
        float* dst = out + c + up * (j0 + j);
        if (up == 1) {
            std::memcpy(dst, lanes, valid * sizeof(float));
        } else {
            for (std::uint64_t l = 0; l < valid; ++l) dst[up * l] = lanes[l];
        }
    }
}

template <typename V>
inline __attribute__((always_inline)) void run_plan(const Plan& plan, float* out) {
    std::vector<const float*> ptrs(plan.taps);
    const std::uint64_t up = plan.p.up;
    const std::uint64_t per_class_max = (plan.m + up - 1) / up;
    const std::uint64_t pass =
        std::clamp<std::uint64_t>(kPassWindowBytes / sizeof(float) / plan.p.down / 32 * 32, 32, 8192);
    for (std::uint64_t j0 = 0; j0 < per_class_max; j0 += pass) {
        for (std::uint32_t c = 0; c < plan.classes; ++c) {
            const std::uint64_t count_c = (plan.m - c + up - 1) / up;  // outputs of class c
            if (j0 >= count_c) continue;
            run_class<V>(plan, c, j0, std::min<std::uint64_t>(pass, count_c - j0), out, ptrs.data());
        }
    }
}

__attribute__((target("avx"))) void run_plan_avx(const Plan& plan, float* out) { run_plan<V8>(plan, out); }
void run_plan_sse(const Plan& plan, float* out) { run_plan<V4>(plan, out); }

// Beyond this many tap values for the classes, the rare rates fall back to the reference form.
constexpr std::size_t kMaxTapValues = std::size_t{8} << 20;

}  // namespace

bool resample_avx_available() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool yes = __builtin_cpu_supports("avx");
    return yes;
#else
    return false;
#endif
}

std::vector<float> resample_to_16k(std::span<const float> input, std::uint32_t rate) {
    return resample_to_16k(input, rate, ResampleKernel::widest);
}

std::vector<float> resample_to_16k(std::span<const float> input, std::uint32_t rate, ResampleKernel kernel) {
    if (rate == 0) return {};
    if (passes_unchanged(input, rate)) return {input.begin(), input.end()};
    Plan plan;
    plan.p = resample_params(rate);
    plan.taps = static_cast<std::size_t>(2 * plan.p.half);
    plan.m = plan.p.output_length(input.size());
    if (plan.m == 0) return {};
    plan.classes = static_cast<std::uint32_t>(std::min<std::uint64_t>(plan.p.up, plan.m));
    if (static_cast<std::size_t>(plan.classes) * plan.taps > kMaxTapValues) {
        return resample_to_16k_reference(input, rate);
    }

    // Padded input xp: half - 1 zeros, the samples, zeros; output i's tap t reads xp[index + t].
    const std::size_t n = input.size();
    const std::size_t lead = static_cast<std::size_t>(plan.p.half - 1);
    const std::size_t padded_len = n + plan.taps - 1;
    const std::size_t down = plan.p.down;
    plan.stream_len = (padded_len - 1) / down + 1 + kStreamPad;
    // Only the padding is zeroed: the samples overwrite the rest.
    plan.streams.reset(new float[down * plan.stream_len]);
    for (std::size_t r = 0; r < down; ++r) {
        float* stream = plan.streams.get() + r * plan.stream_len;
        // Stream r holds xp[r + down x s]; the samples are at lead <= q < lead + n.
        const std::size_t first = r >= lead ? 0 : (lead - r + down - 1) / down;
        const std::size_t end = lead + n > r ? (lead + n - 1 - r) / down + 1 : 0;  // one past the last
        const std::size_t lo = std::min(first, plan.stream_len), hi = std::max(std::min(end, plan.stream_len), lo);
        std::fill(stream, stream + lo, 0.0f);
        std::fill(stream + hi, stream + plan.stream_len, 0.0f);
    }
    {
        // xp[q] goes to stream q mod down at q div down; walk q in order without dividing.
        std::size_t r = lead % down, s = lead / down;
        for (std::size_t i = 0; i < n; ++i) {
            plan.streams[r * plan.stream_len + s] = input[i];
            if (++r == down) {
                r = 0;
                ++s;
            }
        }
    }

    plan.taps_of.resize(static_cast<std::size_t>(plan.classes) * plan.taps);
    plan.offsets.resize(plan.taps_of.size());
    for (std::uint32_t c = 0; c < plan.classes; ++c) {
        const std::uint64_t pos = static_cast<std::uint64_t>(c) * plan.p.down;
        const std::uint64_t base = pos / plan.p.up;  // input index of the class's first output
        phase_taps(plan.p, static_cast<std::uint32_t>(pos % plan.p.up), &plan.taps_of[c * plan.taps]);
        for (std::size_t t = 0; t < plan.taps; ++t) {
            const std::uint64_t q = base + t;
            plan.offsets[c * plan.taps + t] = (q % down) * plan.stream_len + q / down;
        }
    }

    std::vector<float> out(plan.m);
    const bool avx = kernel == ResampleKernel::avx || (kernel == ResampleKernel::widest && resample_avx_available());
    if (avx && resample_avx_available()) {
        run_plan_avx(plan, out.data());
    } else {
        run_plan_sse(plan, out.data());
    }
    return out;
}

}  // namespace ov::audio
