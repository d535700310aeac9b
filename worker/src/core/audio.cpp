/*
 * Both functions build a new vector of float samples and keep no state between calls.
 */
#include "core/audio.h"

#include <cmath>

namespace ov::worker {

std::vector<float> pcm16_to_samples(std::span<const std::uint8_t> bytes) {
    std::vector<float> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The low byte comes first, and the signed cast matters: bytes 00 80 make 0x8000, which
        // becomes -32768 and scales to -1.0.
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        out[i] = static_cast<float>(v) / 32768.0f;
    }
    return out;
}

std::vector<float> warmup_tone(std::size_t first, std::size_t end) {
    std::vector<float> out;
    // The subtraction is unsigned and would wrap to a huge size if end were below first.
    if (end > first) out.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) {
        out.push_back(0.001f * std::sin(static_cast<float>(i) * 0.05f));
    }
    return out;
}

}  // namespace ov::worker
