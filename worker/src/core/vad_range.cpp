#include "core/vad_range.h"

#include <cmath>
#include <limits>

namespace ov::worker {
namespace {

// A position in samples: negative or NaN gives 0, the fraction is dropped, huge values saturate,
// and the result never passes the clip's end (segment ends can lie past it).
std::size_t to_index(float v, std::size_t n) {
    if (!(v > 0.0f)) return 0;
    if (v >= static_cast<float>(std::numeric_limits<std::size_t>::max())) return n;
    const auto i = static_cast<std::size_t>(v);
    return i < n ? i : n;
}

}  // namespace

std::optional<SampleRange> speech_range(const std::vector<VadSegment>& segments, std::size_t n_samples) {
    if (segments.empty()) return std::nullopt;
    const float start = (segments.front().start_cs / 100.0f - 0.2f) * 16000.0f;
    const float end = (segments.back().end_cs / 100.0f + 0.3f) * 16000.0f;
    SampleRange r{to_index(start, n_samples), to_index(end, n_samples)};
    if (r.begin >= r.end) return std::nullopt;
    return r;
}

}  // namespace ov::worker
