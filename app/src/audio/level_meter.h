#pragma once
// The level meter of a microphone test: ten times a second the pages learn how loud the
// microphone is ("mic-level"), and once when it is lost ("mic-lost").

#include <chrono>
#include <memory>
#include <string>

#include "audio/mic_test_slot.h"

namespace ov::audio {

// The meter's value for a raw block RMS: min(sqrt(raw x 4), 1).
float meter_level(float raw_rms);

struct LevelTick {
    float level = 0.0f;    // 0 ... 1
    float seconds = 0.0f;  // recorded so far
    bool listening = false;
    bool lost = false;  // the buffer holds an error
};

// One reading of the test's buffer (resets its level). The caller holds the slot's lock.
LevelTick read_level_tick(MicTest& test);

// The "mic-level" payload: {"level", "seconds", "listening"}.
std::string mic_level_payload(const LevelTick& tick);

// The body of the level-meter thread of the test whose buffer is `test`, handed over by whoever
// started that test (not looked up in the slot once the thread runs: a test cancelled and started
// again before its thread ran would then be metered by two threads). Every `period` reads the
// test, emits "mic-level", and "mic-lost" (then ends) once the microphone failed; ends at the
// first tick that finds the slot empty or holding another test. Any thread but the main thread.
void mic_level_loop(MicTestSlot& slot, std::weak_ptr<CaptureBuffer> test,
                    std::chrono::milliseconds period = std::chrono::milliseconds(100));

}  // namespace ov::audio
