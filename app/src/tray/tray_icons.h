#pragma once
// The tray's pictures, drawn once at start-up into pixel images: the still icon and the 24
// animation frames. Each is a yellow badge with cut corners holding a near-black speech bubble
// with a level mark inside (two short bars and a dash); the frames differ only in the mark, whose
// parts grow and shrink in turn like a level meter.

#include <vector>

#include "platform/tray/tray.h"

namespace ov::tray {

inline constexpr int kFrameCount = 24;
inline constexpr int kIconSizes[] = {16, 24, 32};

// Any thread. The still icon, in every size of kIconSizes.
platform::tray::Icon idle_icon();
// Any thread. The kFrameCount animation frames in playing order.
std::vector<platform::tray::Icon> load_tray_frames();

}  // namespace ov::tray
