#pragma once
// Opening the desktop's sound settings (where the microphone is chosen and allowed): the first of
// GNOME's, KDE's or PulseAudio's volume control that is installed, started without waiting.

#include "common/result.h"

namespace ov::dictation {

// Any thread. "failed: ..." when none is installed or it cannot be started. The started program
// is reaped when it ends.
Result<void> open_sound_settings();

}  // namespace ov::dictation
