#pragma once
// The running microphone test: an `OpenMic` in a slot under its own lock (empty when no test
// runs). Lock order: this lock before a capture buffer's samples or error lock.
// Header-only, so the application state can hold it without linking the audio library.

#include <optional>

#include "audio/mic.h"
#include "common/guarded.h"

namespace ov::audio {

using MicTest = OpenMic;
using MicTestSlot = Guarded<std::optional<MicTest>>;

}  // namespace ov::audio
