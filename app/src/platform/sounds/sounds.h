#pragma once
// The sounds facility of the platform seam: short in-memory WAV images played without waiting.

#include <cstdint>
#include <span>

namespace ov::platform::sounds {

// Any thread: whether there is an output to play on (the sound system answers and lists at least
// one output, or cannot list them but may still have a default). It may wait for the audio device
// lock, which a closing microphone can hold for a while: ask once, not before every sound.
bool available();

// Any thread: starts playing a WAV image (PCM) on the default output and returns at once. A sound
// still playing is cut off and replaced. Failures (no output device, a bad image) are ignored; ask
// available() to know whether sounds can be heard at all. The image must stay valid until the
// call returns only.
void play_wav_async(std::span<const std::uint8_t> wav);

}  // namespace ov::platform::sounds
