/*
 * Synthesises a cue as two decaying tones in one run of 16-bit samples and puts a 44-byte WAV
 * header before them. The start and stop images are rendered on first call into function-local
 * statics, so the spans handed out stay valid until those statics are destroyed at exit.
 */
#include "dictation/cue_sounds.h"

#include <algorithm>
#include <cmath>

namespace ov::dictation {

namespace {

constexpr std::uint32_t kRate = 44100;

// WAV numbers are little-endian, so the low byte goes first.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The array type admits only four-character literals; their terminating zero is not written.
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

void render_note(CueNote note, std::vector<std::int16_t>& samples) {
    // 70 ms gives 3087 samples. The product must fit 32 bits, which holds up to 97391 ms.
    const std::uint32_t count = note.duration * kRate / 1000;
    const float w = 6.2831855f * note.frequency;
    for (std::uint32_t j = 0; j < count; ++j) {
        const float t = static_cast<float>(j) / 44100.0f;
        // A 5 ms ramp from silence avoids a click at the note's start.
        const float attack = std::min(t / 0.005f, 1.0f);
        const float decay = std::exp(-28.0f * t);
        // The two sines and the gain stay below 1.18 * 0.16 = 0.19 of full scale.
        const float v = (std::sin(w * t) + 0.18f * std::sin(2.0f * w * t)) * attack * decay * 0.16f;
        const float s = std::clamp(v * 32767.0f, -32768.0f, 32767.0f);
        samples.push_back(static_cast<std::int16_t>(s));  // truncates toward zero
    }
}

}  // namespace

std::vector<std::uint8_t> render_cue_wav(CueNote first, CueNote second) {
    std::vector<std::int16_t> samples;
    render_note(first, samples);
    render_note(second, samples);
    const std::uint32_t data_size = static_cast<std::uint32_t>(samples.size() * 2);

    std::vector<std::uint8_t> out;
    out.reserve(44 + data_size);
    put_tag(out, "RIFF");
    // The RIFF size leaves out its own 8 bytes: 44 - 8 = 36 plus the samples.
    put_u32(out, data_size + 36);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, kRate);
    put_u32(out, kRate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    put_tag(out, "data");
    put_u32(out, data_size);
    for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
    return out;
}

std::span<const std::uint8_t> start_cue_wav() {
    static const std::vector<std::uint8_t> image = render_cue_wav(START_CUE.first, START_CUE.second);
    return image;
}

std::span<const std::uint8_t> stop_cue_wav() {
    static const std::vector<std::uint8_t> image = render_cue_wav(STOP_CUE.first, STOP_CUE.second);
    return image;
}

}  // namespace ov::dictation
