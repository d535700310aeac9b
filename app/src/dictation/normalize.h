#pragma once
// Bringing a recording to a usable level before it is transcribed: quiet clips are raised so that
// their 99.9th-percentile peak reaches 0.5 (at most 20 times), never lowered.

#include <span>

namespace ov::dictation {

// In place. Samples that are not numbers become 0 and count as 0.
void normalize_peak(std::span<float> samples);

}  // namespace ov::dictation
