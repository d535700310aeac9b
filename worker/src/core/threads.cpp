/*
 * Counts processors from the affinity mask and turns such a count into a thread number.
 */
#include "core/threads.h"

#include <algorithm>
#include <sched.h>

namespace ov::worker {

int available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
    return CPU_COUNT(&set);
}

int decode_threads(int processors) {
    if (processors <= 0) return 2;
    if (processors == 1) return 1;
    // At least 2 here, so the half is never zero: 6 gives 3, 32 gives 8.
    return std::min(processors / 2, 8);
}

}  // namespace ov::worker
