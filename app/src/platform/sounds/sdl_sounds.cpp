// Sounds on SDL2: one output device per player, opened for a sound in queue mode and kept open while
// sounds follow each other (reopening for every cue would cost the stream's start-up each time),
// closed once the player has been idle for a while (an open SDL device runs its mixing thread even
// when paused), and opened again once SDL reports it stopped (the output was lost, as when the sound
// server restarts). A new sound clears what is still queued, so it replaces the one playing. The SDL
// calls run on a player thread of their own: the caller (the dictation thread) never waits for the
// device lock, which a closing microphone may hold for a while.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/thread_name.h"
#include "platform/audio/sdl_shared.h"
#include "platform/sounds/sounds.h"

namespace ov::platform::sounds {

namespace {

namespace sdl = ov::platform::audio::sdl;
using Clock = std::chrono::steady_clock;

// How often a player past its idle time looks again while its last sound is still queued.
constexpr std::chrono::milliseconds kDrainPollMs{100};

bool same_format(const SDL_AudioSpec& a, const SDL_AudioSpec& b) {
    return a.freq == b.freq && a.format == b.format && a.channels == b.channels;
}

// The open output of one player; player thread only.
struct Output {
    SDL_AudioDeviceID device = 0;
    SDL_AudioSpec spec{};  // the open device's format

    void close_locked() {
        if (device == 0) return;
        sdl::api().SDL_CloseAudioDevice(device);  // output devices close promptly
        device = 0;
    }

    void play(const std::vector<std::uint8_t>& wav) {
        std::lock_guard dev(sdl::device_mutex());
        if (!sdl::ensure_audio_started()) return;
        SDL_RWops* rw = sdl::api().SDL_RWFromConstMem(wav.data(), static_cast<int>(wav.size()));
        if (!rw) return;
        SDL_AudioSpec wanted;
        Uint8* pcm = nullptr;
        Uint32 len = 0;
        if (!sdl::api().SDL_LoadWAV_RW(rw, 1, &wanted, &pcm, &len)) return;
        // A lost output stays stopped for good: close it, so this sound opens the current one.
        if (device != 0 &&
            (!same_format(wanted, spec) || sdl::api().SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED)) {
            close_locked();
        }
        if (device == 0) {
            wanted.callback = nullptr;  // queue mode; the device opens paused
            device = sdl::api().SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
            if (device == 0) {
                sdl::api().SDL_FreeWAV(pcm);
                return;
            }
            spec = wanted;
        }
        sdl::api().SDL_ClearQueuedAudio(device);
        sdl::api().SDL_QueueAudio(device, pcm, len);  // queued whole before the device starts: nothing is lost
        sdl::api().SDL_FreeWAV(pcm);
        sdl::api().SDL_PauseAudioDevice(device, 0);
    }

    // Closes the output unless a sound is still queued on it; true when it is closed.
    bool close_if_drained() {
        if (device == 0) return true;
        std::lock_guard dev(sdl::device_mutex());
        if (sdl::api().SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_PLAYING &&
            sdl::api().SDL_GetQueuedAudioSize(device) != 0)
            return false;
        close_locked();
        return true;
    }

    void close() {
        if (device == 0) return;
        std::lock_guard dev(sdl::device_mutex());
        close_locked();
    }
};

}  // namespace

struct Player::State {
    explicit State(std::chrono::milliseconds idle) : idle_close(idle) {}

    // The player thread: plays the newest request, closes the output after the idle time.
    void run() {
        Output out;
        std::unique_lock lock(mutex);
        auto close_at = Clock::time_point::max();  // none while the output is closed
        for (;;) {
            const auto has_work = [this] { return next.has_value() || stop; };
            if (close_at == Clock::time_point::max()) {
                cv.wait(lock, has_work);
            } else if (!cv.wait_until(lock, close_at, has_work)) {
                lock.unlock();
                const bool closed = out.close_if_drained();
                lock.lock();
                close_at = closed ? Clock::time_point::max() : Clock::now() + kDrainPollMs;
                continue;
            }
            if (stop) break;
            std::vector<std::uint8_t> wav = std::move(*next);
            next.reset();
            lock.unlock();
            out.play(wav);
            lock.lock();
            close_at = out.device != 0 ? Clock::now() + idle_close : Clock::time_point::max();
        }
        lock.unlock();
        out.close();
    }

    const std::chrono::milliseconds idle_close;
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::vector<std::uint8_t>> next;  // a newer request replaces one not yet started
    bool stop = false;
    bool started = false;
    std::thread thread;
};

Player::Player(std::chrono::milliseconds idle_close) : state_(std::make_shared<State>(idle_close)) {}

Player::~Player() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->cv.notify_one();
    if (state_->thread.joinable()) state_->thread.join();
}

void Player::play_async(std::span<const std::uint8_t> wav) {
    std::lock_guard lock(state_->mutex);
    if (!state_->started) {
        try {
            state_->thread = ov::spawn_named("sounds", [state = state_] { state->run(); });
        } catch (const std::system_error&) {
            return;  // no thread: the sound is dropped, the next one tries again
        }
        state_->started = true;
    }
    state_->next.emplace(wav.begin(), wav.end());
    state_->cv.notify_one();
}

bool available() {
    std::lock_guard dev(sdl::device_mutex());
    if (!sdl::ensure_audio_started()) return false;
    return sdl::api().SDL_GetNumAudioDevices(0) != 0;  // -1: the list is unknown, the default may still play
}

void play_wav_async(std::span<const std::uint8_t> wav) {
    static Player* player = new Player;  // lives as long as the process
    player->play_async(wav);
}

}  // namespace ov::platform::sounds
