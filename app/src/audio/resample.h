#pragma once
// Conversion of mono microphone audio to the 16 kHz the speech worker takes: a windowed-sinc
// polyphase resampler whose cut-off follows the rate ratio. The filter and the order of every sum
// are fixed, so the output is reproducible bit for bit; `resample_to_16k` is the fast form of
// `resample_to_16k_reference` and gives exactly the same bits.

#include <cstdint>
#include <span>
#include <vector>

namespace ov::audio {

inline constexpr std::uint32_t kSpeechRate = 16000;

struct ResampleParams {
    std::uint32_t rate = 0;  // input rate in Hz
    std::uint32_t g = 0;     // gcd(rate, 16000)
    std::uint32_t up = 0;    // 16000 / g
    std::uint32_t down = 0;  // rate / g
    double cutoff = 0.0;     // 0.92 x min(1, 16000 / rate), relative to the input's Nyquist frequency
    std::int64_t half = 0;   // the filter has 2 x half taps, offsets 1 - half ... half
    bool tables = false;     // g >= 16: the reference builds one tap table per phase

    std::uint64_t output_length(std::uint64_t n) const { return n * up / down; }
};

// Parameters for an input rate (rate > 0).
ResampleParams resample_params(std::uint32_t rate);

// The filter tap for a fractional offset d, in input samples (double precision, then to float).
float resample_tap(const ResampleParams& p, double d);

// The plain, one-output-at-a-time form: the definition of the result.
std::vector<float> resample_to_16k_reference(std::span<const float> input, std::uint32_t rate);

// The fast form (several outputs at once, phase tables built once): the same bits as the reference.
// Input at 16000 Hz, and empty input, come back unchanged; a rate of 0 gives an empty result.
std::vector<float> resample_to_16k(std::span<const float> input, std::uint32_t rate);

// The vector width of the fast form: the widest the processor has, or a given one (both give the
// same bits; tests run each).
enum class ResampleKernel { widest, sse, avx };
std::vector<float> resample_to_16k(std::span<const float> input, std::uint32_t rate, ResampleKernel kernel);
// Whether the processor can run the AVX kernel.
bool resample_avx_available();

}  // namespace ov::audio
