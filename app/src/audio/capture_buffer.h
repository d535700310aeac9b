#pragma once
// The audio of one open microphone: mono 32-bit float samples at the device's own rate, a short
// pre-roll kept while nobody records, the loudest recent block level, and the first stream error.
// Shared by reference between the capture callbacks (the audio host's thread) and the owner.
//
// Locks: the samples lock and the error lock are never held together.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/checked_mutex.h"
#include "platform/audio/audio_host.h"

namespace ov::audio {

class CaptureBuffer {
public:
    // rate in Hz; 30 s of samples are reserved at once.
    explicit CaptureBuffer(std::uint32_t rate);
    CaptureBuffer(const CaptureBuffer&) = delete;
    CaptureBuffer& operator=(const CaptureBuffer&) = delete;

    std::size_t preroll() const { return preroll_; }

    // Owner operations.
    void begin_recording(std::uint32_t max_samples);
    std::vector<float> take_samples();
    float take_level();  // read and reset to 0
    std::size_t sample_count();
    std::optional<std::string> error();

    std::uint32_t max_samples() const { return max_samples_.load(); }
    bool recording() const { return recording_.load(); }
    bool data_seen() const { return data_seen_.load(); }

    // Capture side: one mono block (already converted and mixed). Empty blocks change nothing.
    void push_mono(std::span<const float> mono);
    // Capture side: a stream error; the first one is kept, route changes are ignored.
    void on_error(const platform::audio::StreamError& error);

private:
    void raise_level(float rms);

    CheckedMutex samples_mutex_;
    std::vector<float> samples_;
    CheckedMutex error_mutex_;
    std::optional<std::string> error_;
    const std::size_t preroll_;
    std::atomic<std::uint32_t> max_samples_{0};
    std::atomic<std::uint32_t> level_bits_{0};
    std::atomic<bool> recording_{false};
    std::atomic<bool> data_seen_{false};
};

// Converts one block of interleaved samples to mono floats, appended to `mono` (which is cleared
// first): 16-bit integers x 2^-15, 32-bit integers x 2^-31, floats as they are, no clamping; each
// complete frame of `channels` samples becomes its mean; a trailing partial frame is dropped.
// `format` must be i16, i32 or f32.
void mix_to_mono(std::span<const std::byte> block, platform::audio::SampleFormat format, std::uint16_t channels,
                 std::vector<float>& mono);

}  // namespace ov::audio
