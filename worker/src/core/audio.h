#pragma once
// Sample conversions of the worker: PCM from a request, and the quiet tone of the warm-up.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ov::worker {

inline constexpr int k_sample_rate = 16000;

// 16-bit signed little-endian PCM to samples v / 32768; an odd last byte is ignored.
std::vector<float> pcm16_to_samples(std::span<const std::uint8_t> bytes);

// 0.001 * sin(0.05 * i) in single precision for i in [first, end).
std::vector<float> warmup_tone(std::size_t first, std::size_t end);

}  // namespace ov::worker
