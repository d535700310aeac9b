// Small helpers the end-to-end tests share: waiting for a condition within the harness's time
// scale, the output of a shell command, and counting a text's occurrences (a file's text is
// read_file in temp_dir.h).
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "common/time_scale.h"

namespace ov::test {

// Polls `pred` every 20 ms until it holds or `limit` (times the time scale) has passed; then
// answers it once more. Test thread.
inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(scaled(limit));
    while (Clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// The standard output of a shell command.
inline std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// How often `what` occurs in `text` (overlapping occurrences count).
inline int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

}  // namespace ov::test
