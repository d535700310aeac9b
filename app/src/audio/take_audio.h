#pragma once
// Ending a recording: the samples leave the capture buffer and are converted to 16 kHz.

#include <cstdint>
#include <vector>

#include "audio/capture_buffer.h"

namespace ov::audio {

struct TakenAudio {
    std::vector<float> samples;   // mono, 16000 Hz
    bool capture_failed = false;  // the buffer holds a stream error
};

// Stops the recording and empties the buffer (it starts collecting pre-roll again), resamples what
// was taken from `rate` to 16 kHz without holding any lock, and reports a stored stream error.
TakenAudio take_audio_16k(CaptureBuffer& buffer, std::uint32_t rate);

}  // namespace ov::audio
