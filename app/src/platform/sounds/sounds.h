#pragma once
// The sounds facility of the platform seam: short in-memory WAV images played without waiting.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace ov::platform::sounds {

// How long the output stays open after its last sound. An open output keeps the sound system's
// mixing thread busy even in silence, so it is closed between dictations; the microphone's idle
// time (30 s) is used, so cues close together never pay the stream's start-up twice.
inline constexpr std::chrono::milliseconds kIdleCloseMs{30'000};

// Any thread: whether there is an output to play on (the sound system answers and lists at least
// one output, or cannot list them but may still have a default). It may wait for the audio device
// lock, which a closing microphone can hold for a while: ask once, not before every sound.
bool available();

// Plays sounds on the default output from a thread of its own, opening the output for the first
// sound and closing it once `idle_close` has passed without one.
class Player {
public:
    // Any thread. Starts nothing yet: the thread and the output open with the first sound.
    explicit Player(std::chrono::milliseconds idle_close = kIdleCloseMs);
    // Any thread but the player's own: stops the player thread (a sound still playing is cut off)
    // and closes the output.
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Any thread: starts playing a WAV image (PCM) and returns at once. A sound still playing is
    // cut off and replaced. Failures (no output device, a bad image, no thread) are ignored. The
    // image must stay valid until the call returns only.
    void play_async(std::span<const std::uint8_t> wav);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Any thread: play_async on the process's one player, which closes its output after kIdleCloseMs.
// Ask available() to know whether sounds can be heard at all.
void play_wav_async(std::span<const std::uint8_t> wav);

}  // namespace ov::platform::sounds
