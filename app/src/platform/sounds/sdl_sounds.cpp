// Sounds on SDL2: one output device, opened on first use in queue mode and kept open (an output
// device closes promptly, but reopening for every cue would cost its start-up latency each time).
// A new sound clears what is still queued, so it replaces the one playing.

#include <SDL2/SDL.h>

#include <mutex>

#include "platform/audio/sdl_shared.h"
#include "platform/sounds/sounds.h"

namespace ov::platform::sounds {

namespace {

namespace sdl = ov::platform::audio::sdl;

SDL_AudioDeviceID g_device = 0;  // under the device lock
SDL_AudioSpec g_spec;            // the open device's format

bool same_format(const SDL_AudioSpec& a, const SDL_AudioSpec& b) {
    return a.freq == b.freq && a.format == b.format && a.channels == b.channels;
}

}  // namespace

void play_wav_async(std::span<const std::uint8_t> wav) {
    std::lock_guard dev(sdl::device_mutex());
    if (!sdl::ensure_audio_started()) return;
    SDL_RWops* rw = SDL_RWFromConstMem(wav.data(), static_cast<int>(wav.size()));
    if (!rw) return;
    SDL_AudioSpec spec;
    Uint8* pcm = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &pcm, &len)) return;
    if (g_device != 0 && !same_format(spec, g_spec)) {
        SDL_CloseAudioDevice(g_device);  // output devices close promptly
        g_device = 0;
    }
    if (g_device == 0) {
        spec.callback = nullptr;  // queue mode
        g_device = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
        if (g_device == 0) {
            SDL_FreeWAV(pcm);
            return;
        }
        g_spec = spec;
    }
    SDL_ClearQueuedAudio(g_device);
    SDL_QueueAudio(g_device, pcm, len);
    SDL_FreeWAV(pcm);
    SDL_PauseAudioDevice(g_device, 0);
}

}  // namespace ov::platform::sounds
