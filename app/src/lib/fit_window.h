#pragma once
// Bringing a restored main window back onto its monitor: a window that does not lie wholly inside
// the work area is centred in it, after both axes are shrunk to at most 92 % of the work area when
// either is larger than it.
#include <optional>

namespace ov::shell {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// None when the window already lies wholly inside `work`; otherwise its new outer rectangle.
std::optional<Rect> fit_into_work_area(const Rect& window, const Rect& work);

}  // namespace ov::shell
