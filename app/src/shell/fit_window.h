#pragma once
// Bringing a restored main window back onto its monitor: a window that does not lie wholly inside
// the work area is centred in it, after both axes are shrunk to at most 92 % of the work area when
// either is larger than it.
#include <cstddef>
#include <optional>
#include <vector>

namespace ov::shell {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// None when the window already lies wholly inside `work`; otherwise its new outer rectangle.
std::optional<Rect> fit_into_work_area(const Rect& window, const Rect& work);

// The monitor a window lies on: the index of the monitor (by its full bounds) that the window's
// rectangle overlaps most, the first of equals; none when it overlaps none.
std::optional<std::size_t> monitor_under(const Rect& window, const std::vector<Rect>& monitors);

}  // namespace ov::shell
