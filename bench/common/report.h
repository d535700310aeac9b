// One machine-readable line per benchmark figure, beside each bench's own text, so that
// bench/run-all.sh can gather every figure into one table:
//   BENCH<TAB>figure<TAB>ours<TAB>reference<TAB>ratio<TAB>unit
// The ratio is ours / reference; the figure's own name says which way is better.
#pragma once

#include <cstdio>
#include <string_view>

namespace ov::bench {

// Prints one figure on standard output. Any thread; a reference of 0 gives a ratio of 0
// ("none": the bench has no reference for this figure).
inline void report(std::string_view figure, double ours, double reference, std::string_view unit) {
    const double ratio = reference != 0 ? ours / reference : 0.0;
    std::printf("BENCH\t%.*s\t%.4g\t%.4g\t%.3f\t%.*s\n", static_cast<int>(figure.size()), figure.data(), ours,
                reference, ratio, static_cast<int>(unit.size()), unit.data());
    std::fflush(stdout);
}

}  // namespace ov::bench
