#pragma once
// The stretch of a clip kept by voice-activity trimming: from a little before the first speech
// segment to a little after the last one, silences between them included.

#include <cstddef>
#include <optional>
#include <vector>

namespace ov::worker {

// A detected stretch of speech in centiseconds from the clip's start.
struct VadSegment {
    float start_cs = 0;
    float end_cs = 0;
};

struct SampleRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The samples to decode out of `n_samples`, or std::nullopt when there is no speech (no segment,
// or an empty range once clamped to the clip).
std::optional<SampleRange> speech_range(const std::vector<VadSegment>& segments, std::size_t n_samples);

}  // namespace ov::worker
