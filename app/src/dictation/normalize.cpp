// The level normalisation of a clip: a selection of the percentile peak, then one gain.

#include "dictation/normalize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ov::dictation {

// Raises a quiet clip in place towards a level of 0.5, and applies no gain when it is near silent
// or already loud enough.
void normalize_peak(std::span<float> samples) {
    if (samples.empty()) return;
    std::vector<float> mags(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // A NaN would break the ordering that nth_element relies on.
        if (std::isnan(samples[i])) samples[i] = 0.0f;
        mags[i] = std::fabs(samples[i]);
    }
    const std::size_t n = mags.size();
    // For 16000 samples k is 15984, so the 15 loudest cannot hold the gain down; below 1000
    // samples it picks the maximum.
    const auto k = std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.999)));
    std::nth_element(mags.begin(), mags.begin() + static_cast<std::ptrdiff_t>(k), mags.end());
    const float peak = mags[k];
    if (!(peak >= 0.002f)) return;
    // A peak of 0.1 gives a gain of 5; 0.002 would give 250 and is held to 20.
    const float gain = std::clamp(0.5f / peak, 1.0f, 20.0f);
    if (!(gain > 1.0f)) return;
    // Samples above the chosen peak can overshoot: 0.3 at gain 5 is cut to 1.
    for (float& s : samples) s = std::clamp(s * gain, -1.0f, 1.0f);
}

}  // namespace ov::dictation
