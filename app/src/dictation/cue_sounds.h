#pragma once
// The start and stop chimes: two short notes each, synthesised once per process into an in-memory
// WAV image (44.1 kHz, mono, 16-bit) and played without waiting.

#include <cstdint>
#include <span>
#include <vector>

namespace ov::dictation {

struct CueNote {
    float frequency;         // Hz
    std::uint32_t duration;  // milliseconds
};

struct Cue {
    CueNote first;
    CueNote second;
};

inline constexpr Cue START_CUE{{659.3f, 70}, {880.0f, 130}};
inline constexpr Cue STOP_CUE{{880.0f, 70}, {659.3f, 130}};

// The WAV image of the two notes, one after the other.
std::vector<std::uint8_t> render_cue_wav(CueNote first, CueNote second);

// The cues' images, built on first use and kept until the process ends.
std::span<const std::uint8_t> start_cue_wav();
std::span<const std::uint8_t> stop_cue_wav();

// Plays a cue without waiting; it replaces a cue still playing. Failures are ignored.
void play_start_cue();
void play_stop_cue();

}  // namespace ov::dictation
