/*
 * Collects mono samples from the capture callbacks and hands them to the owner. While idle,
 * push_mono keeps a sliding window of the newest samples; begin_recording leaves that window in
 * place, so a recording starts with sound from just before it, and take_samples ends it. The
 * recording flag changes under the samples lock, so a block falls wholly before or after a switch.
 * Level and data-seen are atomics, updated without that lock.
 */
#include "audio/capture_buffer.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace ov::audio {

namespace {

std::size_t preroll_for(std::uint32_t rate) {
    // The pre-roll lasts 0.3 s: 14400 samples at 48000 Hz.
    const float samples = static_cast<float>(rate) * 0.3f;
    return samples > 0.0f ? static_cast<std::size_t>(samples) : 0;
}

}  // namespace

CaptureBuffer::CaptureBuffer(std::uint32_t rate) : preroll_(preroll_for(rate)) {
    // Room for 1440000 samples at 48000 Hz spares the capture thread reallocations; widening rate
    // first avoids a 32-bit overflow.
    samples_.reserve(static_cast<std::size_t>(rate) * 30);
}

void CaptureBuffer::begin_recording(std::uint32_t max_samples) {
    std::lock_guard lock(samples_mutex_);
    // The limit includes the pre-roll already held: with 480000 allowed and 14400 present, 465600
    // new samples fit.
    max_samples_.store(max_samples);
    level_bits_.store(0);
    recording_.store(true);
}

std::vector<float> CaptureBuffer::take_samples() {
    std::vector<float> out;
    std::lock_guard lock(samples_mutex_);
    recording_.store(false);
    out.swap(samples_);  // leaves an empty list without reserved room
    return out;
}

// Reading and resetting in one step loses no level raised in between; the bits 0 are also 0.0f.
float CaptureBuffer::take_level() { return std::bit_cast<float>(level_bits_.exchange(0)); }

std::size_t CaptureBuffer::sample_count() {
    std::lock_guard lock(samples_mutex_);
    return samples_.size();
}

std::optional<std::string> CaptureBuffer::error() {
    std::lock_guard lock(error_mutex_);
    return error_;
}

void CaptureBuffer::raise_level(float rms) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(rms);
    std::uint32_t seen = level_bits_.load();
    // For values that are not negative, float bits sort like the floats: 0.5 is 0x3F000000, 1.0 is
    // 0x3F800000. A failed exchange reloads seen, so a louder level stored meanwhile wins.
    while (bits > seen && !level_bits_.compare_exchange_weak(seen, bits)) {
    }
}

void CaptureBuffer::push_mono(std::span<const float> mono) {
    if (mono.empty()) return;
    float squares = 0.0f;
    for (float v : mono) squares += v * v;
    raise_level(std::sqrt(squares / static_cast<float>(mono.size())));
    data_seen_.store(true);

    std::lock_guard lock(samples_mutex_);
    if (recording_.load()) {
        const std::size_t max = max_samples_.load();
        // The pre-roll alone may exceed a small limit, and the unsigned subtraction would wrap.
        // With 479900 of 480000 samples held, a block of 480 adds 100; later blocks add none,
        // though recording stays on.
        const std::size_t room = samples_.size() >= max ? 0 : max - samples_.size();
        const std::size_t take = std::min(room, mono.size());
        samples_.insert(samples_.end(), mono.begin(), mono.begin() + static_cast<std::ptrdiff_t>(take));
    } else {
        samples_.insert(samples_.end(), mono.begin(), mono.end());
        if (samples_.size() > preroll_) {
            // Drops the oldest samples: 14400 held plus a block of 480 makes 14880, so the first
            // 480 go.
            samples_.erase(samples_.begin(), samples_.end() - static_cast<std::ptrdiff_t>(preroll_));
        }
    }
}

void CaptureBuffer::on_error(const platform::audio::StreamError& err) {
    if (err.kind == platform::audio::StreamErrorKind::route_changed) return;
    std::string text = err.message.empty() ? std::string(platform::audio::describe(err.kind)) : err.message;
    std::lock_guard lock(error_mutex_);
    // Later errors are often consequences of the first, which therefore stays for the life of the
    // buffer.
    if (!error_) error_ = std::move(text);
}

void mix_to_mono(std::span<const std::byte> block, platform::audio::SampleFormat format, std::uint16_t channels,
                 std::vector<float>& mono) {
    using platform::audio::SampleFormat;
    mono.clear();
    if (channels == 0) return;
    std::size_t width = 0;
    switch (format) {
        case SampleFormat::i16: width = 2; break;
        case SampleFormat::i32: width = 4; break;
        case SampleFormat::f32: width = 4; break;
        default: return;
    }
    const std::size_t samples = block.size() / width;
    const std::size_t frames = samples / channels;
    const float c = static_cast<float>(channels);
    const std::byte* p = block.data();
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::uint16_t ch = 0; ch < channels; ++ch, p += width) {
            float v;
            if (format == SampleFormat::i16) {
                std::int16_t s;
                // The block is raw bytes with no promised alignment, so samples are copied out,
                // not read through a cast pointer.
                std::memcpy(&s, p, 2);
                v = static_cast<float>(s) * (1.0f / 32768.0f);
            } else if (format == SampleFormat::i32) {
                std::int32_t s;
                std::memcpy(&s, p, 4);
                v = static_cast<float>(s) * (1.0f / 2147483648.0f);
            } else {
                std::memcpy(&v, p, 4);
            }
            sum += v;
        }
        // A 16-bit stereo frame of 16384 and 0 becomes 0.5 and 0.0, and its mean is 0.25.
        mono.push_back(sum / c);
    }
}

}  // namespace ov::audio
