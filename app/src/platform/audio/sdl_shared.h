#pragma once
// What the SDL-based audio and sound backends share: SDL's audio subsystem, started once, and the
// one lock around opening, closing and enumerating devices (the dictation microphone, the
// microphone test and the cue player may all open devices from different threads).

#include <mutex>

namespace ov::platform::audio::sdl {

// The device lock. Never held while waiting for anything but SDL itself.
std::mutex& device_mutex();

// Starts SDL's audio subsystem once (the caller holds the device lock); false when it fails.
bool ensure_audio_started();

}  // namespace ov::platform::audio::sdl
