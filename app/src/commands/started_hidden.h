#pragma once
// The process-wide started-hidden flag: set at start (`--background`, or the one-shot request an
// update leaves), reported once by the start_hidden command and cleared in the same swap.
#include <atomic>

namespace ov::commands {

inline std::atomic<bool>& started_hidden_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace ov::commands
