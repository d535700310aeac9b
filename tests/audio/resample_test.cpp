// The 16 kHz resampler: its parameters, lengths and edge behaviour, and the fast form against the
// plain one, bit for bit.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/resample.h"

namespace ov::audio {
namespace {

struct ParamCase {
    std::uint32_t rate, g, up, down;
    double cutoff;
    std::int64_t half;
    bool tables;
};

TEST(ResampleParams, TypicalRates) {
    const ParamCase cases[] = {
        {48000, 16000, 1, 3, 0.30667, 40, true},      {44100, 100, 160, 441, 0.33379, 36, true},
        {32000, 16000, 1, 2, 0.46, 27, true},         {24000, 8000, 2, 3, 0.61333, 20, true},
        {22050, 50, 320, 441, 0.66757, 18, true},     {8000, 8000, 2, 1, 0.92, 14, true},
        {44101, 1, 16000, 44101, 0.33378, 36, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const ResampleParams p = resample_params(c.rate);
        EXPECT_EQ(p.g, c.g);
        EXPECT_EQ(p.up, c.up);
        EXPECT_EQ(p.down, c.down);
        EXPECT_NEAR(p.cutoff, c.cutoff, 5e-6);
        EXPECT_EQ(p.half, c.half);
        EXPECT_EQ(p.tables, c.tables);
    }
}

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

TEST(Resample, OutputLengthDropsTheRemainder) {
    const struct {
        std::uint32_t rate;
        std::size_t in, out;
    } cases[] = {
        {48000, 48000, 16000}, {44100, 44100, 16000}, {48000, 48001, 16000},
        {48000, 2, 0},         {8000, 3, 6},          {44101, 44101, 16000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        std::vector<float> in(c.in, 0.25f);
        EXPECT_EQ(resample_to_16k(in, c.rate).size(), c.out);
        EXPECT_EQ(resample_to_16k_reference(in, c.rate).size(), c.out);
    }
}

TEST(Resample, ConstantInputPassesAtUnityAwayFromTheEnds) {
    std::vector<float> in(48000, 1.0f);
    const auto out = resample_to_16k(in, 48000);
    const ResampleParams p = resample_params(48000);
    // Output i reads input around 3i; half input samples from either end it sees only signal.
    const std::size_t margin = static_cast<std::size_t>(p.half / 3 + 1);
    for (std::size_t i = margin; i + margin < out.size(); ++i) {
        ASSERT_NEAR(out[i], 1.0f, 1e-4f) << "at " << i;
    }
    // At the start the missing neighbours count as silence.
    EXPECT_NEAR(out[0], 0.65f, 0.03f);
    EXPECT_GT(std::fabs(out.back() - 1.0f), 1e-2f);
}

TEST(Resample, SpeechRateAndEmptyInputComeBackUnchanged) {
    const auto in = noise(1234, 1);
    const auto out = resample_to_16k(in, 16000);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(in[i]));
    for (std::uint32_t rate : {8000u, 16000u, 44100u, 48000u, 44101u}) {
        EXPECT_TRUE(resample_to_16k({}, rate).empty());
    }
}

TEST(Resample, PassesSpeechAndStopsWhatLiesAboveTheCutOff) {
    // A 1 kHz tone keeps its level; a 9 kHz tone (above the 7360 Hz cut-off) nearly vanishes.
    auto tone = [](double hz) {
        std::vector<float> v(48000);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(std::sin(2 * M_PI * hz * i / 48000.0));
        return v;
    };
    auto rms_middle = [](const std::vector<float>& v) {
        double s = 0;
        std::size_t n = 0;
        for (std::size_t i = 1000; i + 1000 < v.size(); ++i, ++n) s += double(v[i]) * v[i];
        return std::sqrt(s / n);
    };
    EXPECT_NEAR(rms_middle(resample_to_16k(tone(1000), 48000)), std::sqrt(0.5), 0.01);
    EXPECT_LT(rms_middle(resample_to_16k(tone(9000), 48000)), 0.01);
}

// The kernels this processor can run: SSE always, AVX when present.
std::vector<ResampleKernel> kernels() {
    std::vector<ResampleKernel> k{ResampleKernel::sse};
    if (resample_avx_available()) k.push_back(ResampleKernel::avx);
    return k;
}

// The fast form must give exactly the bits of the plain one, for every kind of rate: the
// one-phase rates, the many-phase rates, and those without phase tables.
TEST(Resample, FastFormMatchesTheReferenceBitForBit) {
    const std::uint32_t rates[] = {48000, 44100, 32000, 24000, 22050, 8000,   44101,
                                   96000, 11025, 12000, 16001, 7999,  192000, 88200};
    for (std::uint32_t rate : rates) {
        // Lengths around the vector blocks and the class passes, plus a longer stretch.
        for (std::size_t n :
             {std::size_t{1}, std::size_t{7}, std::size_t{95}, std::size_t{4099}, std::size_t{rate / 2 + 17}}) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " n " << n);
            const auto in = noise(n, rate + static_cast<std::uint32_t>(n));
            const auto ref = resample_to_16k_reference(in, rate);
            for (ResampleKernel kernel : kernels()) {
                const auto fast = resample_to_16k(in, rate, kernel);
                ASSERT_EQ(fast.size(), ref.size());
                for (std::size_t i = 0; i < ref.size(); ++i) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(fast[i]), std::bit_cast<std::uint32_t>(ref[i]))
                        << "kernel " << int(kernel) << " output " << i << ": " << fast[i] << " vs " << ref[i];
                }
            }
        }
    }
}

TEST(Resample, SilenceAndSignedZerosStayExact) {
    // Negative zeros and silent stretches next to the padding must not change a single bit.
    std::vector<float> in(9000, -0.0f);
    for (std::size_t i = 3000; i < 6000; ++i) in[i] = (i % 7 == 0) ? 1e-30f : -0.0f;
    for (std::uint32_t rate : {48000u, 44100u, 8000u}) {
        const auto ref = resample_to_16k_reference(in, rate);
        for (ResampleKernel kernel : kernels()) {
            const auto fast = resample_to_16k(in, rate, kernel);
            ASSERT_EQ(fast.size(), ref.size());
            for (std::size_t i = 0; i < ref.size(); ++i) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(fast[i]), std::bit_cast<std::uint32_t>(ref[i]))
                    << rate << " @" << i;
            }
        }
    }
}

}  // namespace
}  // namespace ov::audio
