// Sounds on SDL2: one output device, opened on first use in queue mode and kept open (reopening
// for every cue would cost the stream's start-up each time), and opened again once SDL reports it
// stopped (the output was lost, as when the sound server restarts). A new sound clears what is still
// queued, so it replaces the one playing. The SDL calls run on a player thread of their own: the
// caller (the dictation thread) never waits for the device lock, which a closing microphone may
// hold for a while.

#include <SDL2/SDL.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "common/thread_name.h"
#include "platform/audio/sdl_shared.h"
#include "platform/sounds/sounds.h"

namespace ov::platform::sounds {

namespace {

namespace sdl = ov::platform::audio::sdl;

SDL_AudioDeviceID g_device = 0;  // player thread only
SDL_AudioSpec g_spec;            // the open device's format

bool same_format(const SDL_AudioSpec& a, const SDL_AudioSpec& b) {
    return a.freq == b.freq && a.format == b.format && a.channels == b.channels;
}

void play_now(const std::vector<std::uint8_t>& wav) {
    std::lock_guard dev(sdl::device_mutex());
    if (!sdl::ensure_audio_started()) return;
    SDL_RWops* rw = SDL_RWFromConstMem(wav.data(), static_cast<int>(wav.size()));
    if (!rw) return;
    SDL_AudioSpec spec;
    Uint8* pcm = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &pcm, &len)) return;
    // A lost output stays stopped for good: close it, so this sound opens the current one.
    if (g_device != 0 && (!same_format(spec, g_spec) || SDL_GetAudioDeviceStatus(g_device) == SDL_AUDIO_STOPPED)) {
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

// The next sound to play; a newer request replaces one not yet started.
class Player {
public:
    void post(std::span<const std::uint8_t> wav) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            ov::spawn_thread([this] { run(); }).detach();
            started_ = true;
        }
        next_.emplace(wav.begin(), wav.end());
        cv_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::vector<std::uint8_t> wav;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return next_.has_value(); });
                wav = std::move(*next_);
                next_.reset();
            }
            play_now(wav);
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<std::vector<std::uint8_t>> next_;
    bool started_ = false;
};

}  // namespace

bool available() {
    std::lock_guard dev(sdl::device_mutex());
    if (!sdl::ensure_audio_started()) return false;
    return SDL_GetNumAudioDevices(0) != 0;  // -1: the list is unknown, the default may still play
}

void play_wav_async(std::span<const std::uint8_t> wav) {
    static Player* player = new Player;  // lives as long as the process
    player->post(wav);
}

}  // namespace ov::platform::sounds
