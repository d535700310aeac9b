#pragma once
// The test harness's one time scale. Every time a test allows for something to happen (a wait for
// an event, a generous stall bound of a helper) is multiplied by it, so a loaded machine or a
// sanitizer build slows the tests down instead of failing them. Bounds that a test checks stay as
// the program has them; only the time allowed to observe them scales.
//
// OV_TEST_TIME_SCALE sets it (a number >= 1; scripts/test.sh raises it for the sanitizer build).
// Without it the scale is 1, or 4 in a build with AddressSanitizer, so running such a build's
// ctest by hand gets the same allowance.

#include <chrono>
#include <cstdlib>
#include <type_traits>

namespace ov::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr double kDefaultTimeScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr double kDefaultTimeScale = 4;
#else
inline constexpr double kDefaultTimeScale = 1;
#endif
#else
inline constexpr double kDefaultTimeScale = 1;
#endif

// Parses a scale value: a number from 1 to 1000, else none (-1). Any thread.
inline double parse_time_scale(const char* text) {
    if (!text || !*text) return -1;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (*end != '\0' || !(v >= 1) || v > 1000) return -1;
    return v;
}

// The scale, read from the environment once. Any thread.
inline double time_scale() {
    static const double scale = [] {
        double v = parse_time_scale(std::getenv("OV_TEST_TIME_SCALE"));
        return v < 0 ? kDefaultTimeScale : v;
    }();
    return scale;
}

// `d` times the scale, rounded up to `d`'s own unit. Any thread.
template <class Rep, class Period>
std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> d) {
    using Out = std::chrono::duration<Rep, Period>;
    std::chrono::duration<double, Period> f = d;
    f *= time_scale();
    if constexpr (std::is_floating_point_v<Rep>) {
        return std::chrono::duration_cast<Out>(f);
    } else {
        return std::chrono::ceil<Out>(f);
    }
}

// Seconds as a double (for helpers that take seconds), times the scale. Any thread.
inline double scaled_seconds(double seconds) { return seconds * time_scale(); }

}  // namespace ov::test
