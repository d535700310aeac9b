/*
 * Takes the samples first and reads the stored error last, so an error that arrives during the
 * conversion is still reported.
 */
#include "audio/take_audio.h"

#include "audio/resample.h"

namespace ov::audio {

TakenAudio take_audio_16k(CaptureBuffer& buffer, std::uint32_t rate) {
    TakenAudio out;
    std::vector<float> raw = buffer.take_samples();
    if (raw.empty() || rate == kSpeechRate) {
        out.samples = std::move(raw);
    } else {
        out.samples = resample_to_16k(raw, rate);
    }
    out.capture_failed = buffer.error().has_value();
    return out;
}

}  // namespace ov::audio
