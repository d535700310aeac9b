#pragma once
// The running microphone test: an `OpenMic` in a slot under its own lock (empty when no test
// runs). Lock order: this lock before a capture buffer's samples or error lock.

#include <optional>

#include "audio/mic.h"
#include "common/checked_mutex.h"

namespace ov::audio {

using MicTest = OpenMic;

struct MicTestSlot {
    CheckedMutex mutex;
    std::optional<MicTest> test;
};

}  // namespace ov::audio
