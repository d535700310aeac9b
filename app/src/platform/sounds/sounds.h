#pragma once
// The sounds facility of the platform seam: short in-memory WAV images played without waiting.

#include <cstdint>
#include <span>

namespace ov::platform::sounds {

// Starts playing a WAV image (PCM) on the default output and returns at once. A sound still
// playing is cut off and replaced. Failures (no output device, a bad image) are ignored. The image
// must stay valid until the call returns only.
void play_wav_async(std::span<const std::uint8_t> wav);

}  // namespace ov::platform::sounds
