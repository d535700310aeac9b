/*
 * Works out where a restored window should go, with plain rectangles and no window calls.
 */
#include "shell/fit_window.h"

#include <algorithm>

namespace ov::shell {

std::optional<Rect> fit_into_work_area(const Rect& win, const Rect& work) {
    // Widened to long long so that the sums and products below cannot overflow int.
    const long long x = work.x, y = work.y, W = work.width, H = work.height;
    const long long w = win.width, h = win.height, px = win.x, py = win.y;
    if (w <= W && h <= H && px >= x && py >= y && px + w <= x + W && py + h <= y + H) return std::nullopt;
    long long nw = w, nh = h;
    if (w > W || h > H) {
        // A work area of 1920 by 1040 and a window of 2000 by 600 give 1766 by 600, placed at 77,
        // 220 from the area's corner.
        nw = std::min(W * 92 / 100, w);
        nh = std::min(H * 92 / 100, h);
    }
    return Rect{static_cast<int>(x + (W - nw) / 2), static_cast<int>(y + (H - nh) / 2), static_cast<int>(nw),
                static_cast<int>(nh)};
}

std::optional<std::size_t> monitor_under(const Rect& win, const std::vector<Rect>& monitors) {
    std::optional<std::size_t> best;
    long long best_area = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect& m = monitors[i];
        const long long w = std::min<long long>(win.x + win.width, m.x + m.width) - std::max(win.x, m.x);
        const long long h = std::min<long long>(win.y + win.height, m.y + m.height) - std::max(win.y, m.y);
        if (w <= 0 || h <= 0) continue;
        // The strict comparison keeps the first of two monitors with equal overlap.
        if (w * h > best_area) {
            best_area = w * h;
            best = i;
        }
    }
    return best;
}

}  // namespace ov::shell
