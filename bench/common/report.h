// One machine-readable line per benchmark figure, beside each bench's own text, so that
// bench/run-all.sh can gather every figure into one table:
//   BENCH<TAB>figure<TAB>ours<TAB>reference<TAB>ratio<TAB>unit[<TAB>goal]
// The ratio is ours / reference; the figure's own name says which way is better. The goal, when
// given, is a short text such as "ratio <= 1.2" or "ours <= 0.3".
#pragma once

#include <cstdio>
#include <string_view>

namespace ov::bench {

// Prints one figure on standard output. Any thread; a reference of 0 gives a ratio of 0
// ("none": the bench has no reference for this figure).
inline void report(std::string_view figure, double ours, double reference, std::string_view unit,
                   std::string_view goal = {}) {
    const double ratio = reference != 0 ? ours / reference : 0.0;
    std::printf("BENCH\t%.*s\t%.4g\t%.4g\t%.3f\t%.*s%s%.*s\n", static_cast<int>(figure.size()), figure.data(), ours,
                reference, ratio, static_cast<int>(unit.size()), unit.data(), goal.empty() ? "" : "\t",
                static_cast<int>(goal.size()), goal.data());
    std::fflush(stdout);
}

}  // namespace ov::bench
