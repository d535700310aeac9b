// The cue images: header fields, length, and the shape of the two notes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dictation/cue_sounds.h"

namespace ov::dictation {
namespace {

constexpr std::uint64_t PINNED_START = 16782642567584176781ull;
constexpr std::uint64_t PINNED_STOP = 1967080397540997128ull;

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::string tag(std::span<const std::uint8_t> b, std::size_t at) {
    return std::string(b.begin() + at, b.begin() + at + 4);
}
std::int16_t sample(std::span<const std::uint8_t> b, std::size_t j) {
    return static_cast<std::int16_t>(u16(b, 44 + 2 * j));
}

TEST(CueWav, HeaderDescribesMono16BitAt44100) {
    for (auto img : {start_cue_wav(), stop_cue_wav()}) {
        ASSERT_EQ(img.size(), 17684u);
        EXPECT_EQ(tag(img, 0), "RIFF");
        EXPECT_EQ(u32(img, 4), 17676u);
        EXPECT_EQ(tag(img, 8), "WAVE");
        EXPECT_EQ(tag(img, 12), "fmt ");
        EXPECT_EQ(u32(img, 16), 16u);
        EXPECT_EQ(u16(img, 20), 1);
        EXPECT_EQ(u16(img, 22), 1);
        EXPECT_EQ(u32(img, 24), 44100u);
        EXPECT_EQ(u32(img, 28), 88200u);
        EXPECT_EQ(u16(img, 32), 2);
        EXPECT_EQ(u16(img, 34), 16);
        EXPECT_EQ(tag(img, 36), "data");
        EXPECT_EQ(u32(img, 40), 17640u);
    }
    EXPECT_EQ(render_cue_wav({440.0f, 10}, {440.0f, 0}).size(), 44u + 2 * 441);
}

// Zero crossings over a stretch, to tell the two notes apart: about 2 x f x seconds.
double crossings_per_second(std::span<const std::uint8_t> img, std::size_t from, std::size_t to) {
    int n = 0;
    for (std::size_t j = from + 1; j < to; ++j) n += (sample(img, j - 1) < 0) != (sample(img, j) < 0);
    return n / (2.0 * (to - from) / 44100.0);
}

TEST(CueWav, NotesStartSilentRiseLinearlyAndHaveTheirPitch) {
    auto start = start_cue_wav();
    auto stop = stop_cue_wav();
    for (auto img : {start, stop}) {
        EXPECT_EQ(sample(img, 0), 0);
        EXPECT_EQ(sample(img, 3087), 0);  // the second note starts at t = 0 again
    }
    // Inside the 5 ms fade-in the envelope of the first peaks grows; after it, the decay shows.
    EXPECT_NEAR(crossings_per_second(start, 0, 3087), 659.3, 25);
    EXPECT_NEAR(crossings_per_second(start, 3087, 8820), 880, 25);
    EXPECT_NEAR(crossings_per_second(stop, 0, 3087), 880, 25);
    EXPECT_NEAR(crossings_per_second(stop, 3087, 8820), 659.3, 25);
    // Spot values of the formula, computed independently in double precision.
    auto expect_at = [](std::span<const std::uint8_t> img, std::size_t note_start, std::size_t j, double f) {
        const double t = j / 44100.0, w = 2 * M_PI * f;
        const double v =
            (std::sin(w * t) + 0.18 * std::sin(2 * w * t)) * std::min(t / 0.005, 1.0) * std::exp(-28 * t) * 0.16;
        EXPECT_NEAR(sample(img, note_start + j), v * 32767, 2.0) << note_start + j;
    };
    for (std::size_t j : {1u, 50u, 110u, 220u, 1000u, 3000u}) expect_at(start, 0, j, 659.3);
    for (std::size_t j : {1u, 50u, 220u, 5000u}) expect_at(start, 3087, j, 880);
    for (std::size_t j : {1u, 50u, 220u, 3000u}) expect_at(stop, 0, j, 880);
    for (std::size_t j : {1u, 220u, 5000u}) expect_at(stop, 3087, j, 659.3);
    // The fade-in is linear: the peak within each millisecond grows.
    int last_peak = 0;
    for (int ms = 1; ms <= 5; ++ms) {
        int peak = 0;
        for (std::size_t j = (ms - 1) * 44; j < ms * 44u; ++j) peak = std::max(peak, std::abs(int(sample(start, j))));
        EXPECT_GT(peak, last_peak);
        last_peak = peak;
    }
}

std::uint64_t fnv1a(std::span<const std::uint8_t> b) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t c : b) h = (h ^ c) * 1099511628211ull;
    return h;
}

TEST(CueWav, ImagesArePinnedByteForByte) {
    // Any change to the synthesis (order of the float operations, rounding, clamping) shows here.
    EXPECT_EQ(fnv1a(start_cue_wav()), PINNED_START) << std::hex << fnv1a(start_cue_wav());
    EXPECT_EQ(fnv1a(stop_cue_wav()), PINNED_STOP) << std::hex << fnv1a(stop_cue_wav());
}

TEST(CueWav, ImagesAreBuiltOnceAndKept) {
    EXPECT_EQ(start_cue_wav().data(), start_cue_wav().data());
    auto again = render_cue_wav(START_CUE.first, START_CUE.second);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), start_cue_wav().begin()));
    EXPECT_FALSE(std::equal(again.begin(), again.end(), stop_cue_wav().begin()));
}

}  // namespace
}  // namespace ov::dictation
