#pragma once
// What the SDL-based audio and sound backends share: the SDL library, opened and its audio
// subsystem started once, and the one lock around opening, closing and enumerating devices (the
// dictation microphone, the microphone test and the cue player may all open devices from
// different threads). SDL is opened the first time audio is needed, not with the program
// (common/late_library.h).

#include <SDL2/SDL.h>

#include <mutex>
#include <string>

#include "common/late_library.h"

// clang-format off
#define OV_SDL_FUNCTIONS(X)      \
    X(SDL_ClearQueuedAudio)      \
    X(SDL_CloseAudioDevice)      \
    X(SDL_FlushEvents)           \
    X(SDL_FreeWAV)               \
    X(SDL_GetAudioDeviceName)    \
    X(SDL_GetAudioDeviceSpec)    \
    X(SDL_GetAudioDeviceStatus)  \
    X(SDL_GetDefaultAudioInfo)   \
    X(SDL_GetError)              \
    X(SDL_GetNumAudioDevices)    \
    X(SDL_GetQueuedAudioSize)    \
    X(SDL_InitSubSystem)         \
    X(SDL_LoadWAV_RW)            \
    X(SDL_LockAudioDevice)       \
    X(SDL_OpenAudioDevice)       \
    X(SDL_PauseAudioDevice)      \
    X(SDL_PeepEvents)            \
    X(SDL_QueueAudio)            \
    X(SDL_RWFromConstMem)        \
    X(SDL_SetHint)               \
    X(SDL_UnlockAudioDevice)     \
    X(SDL_free)
// clang-format on

namespace ov::platform::audio::sdl {

struct SdlApi {
    OV_SDL_FUNCTIONS(OV_LATE_FUNCTION)
};

// The device lock. Never held while waiting for anything but SDL itself.
std::mutex& device_mutex();

// Opens SDL and starts its audio subsystem once (the caller holds the device lock); false when
// either fails, with the reason in last_error().
bool ensure_audio_started();

// SDL's functions; only after ensure_audio_started() has returned true (a device id or an SDL
// error exists only after that).
const SdlApi& api();

// SDL's last error text, or why the library could not be opened; empty when there is none.
std::string last_error();

}  // namespace ov::platform::audio::sdl
