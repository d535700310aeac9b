// The harness's time scale: which values it takes and how durations are scaled.
#include "common/time_scale.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ov::test {
namespace {

using namespace std::chrono_literals;

TEST(TimeScale, TakesNumbersFromOneUpAndNothingElse) {
    EXPECT_EQ(parse_time_scale("1"), 1);
    EXPECT_EQ(parse_time_scale("4"), 4);
    EXPECT_EQ(parse_time_scale("2.5"), 2.5);
    // Each fails one check: "4x" leaves text behind the number, "1e9" exceeds 1000, and "nan"
    // fails because the parser asks for !(v >= 1), not v < 1.
    for (const char* bad : {"", "0", "0.5", "-2", "x", "4x", "1e9", "nan"}) {
        EXPECT_LT(parse_time_scale(bad), 0) << bad;
    }
    EXPECT_LT(parse_time_scale(nullptr), 0);
    EXPECT_GE(time_scale(), 1);
}

TEST(TimeScale, ScaledDurationsKeepTheirUnitAndNeverShrink) {
    EXPECT_EQ(scaled(0ms), 0ms);
    EXPECT_GE(scaled(300ms), 300ms);
    EXPECT_GE(scaled(1s), 1s);
    const auto one = scaled(1ms);
    // Whole units round up: at scale 2.5, 1 ms becomes 3 ms. The floating-point duration below is
    // not rounded.
    EXPECT_EQ(one.count(), static_cast<long long>(std::ceil(time_scale())));
    EXPECT_GE(scaled(std::chrono::duration<double>(0.25)).count(), 0.25);
    EXPECT_DOUBLE_EQ(scaled_seconds(2.0), 2.0 * time_scale());
}

}  // namespace
}  // namespace ov::test
