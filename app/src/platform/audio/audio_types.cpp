// This file holds the texts of the audio facility's value types: short names of sample formats and
// descriptions of stream errors, shared by every audio backend.
#include "platform/audio/audio_host.h"

namespace ov::platform::audio {

std::string_view short_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::i16: return "i16";
        case SampleFormat::i32: return "i32";
        case SampleFormat::f32: return "f32";
        case SampleFormat::u8: return "u8";
        case SampleFormat::u16: return "u16";
        case SampleFormat::i8: return "i8";
        case SampleFormat::i24: return "i24";
        case SampleFormat::i64: return "i64";
        case SampleFormat::f64: return "f64";
        case SampleFormat::unknown: break;
    }
    return "unknown";
}

std::string_view describe(StreamErrorKind kind) {
    switch (kind) {
        case StreamErrorKind::route_changed: return "The audio stream was moved to another device";
        case StreamErrorKind::device_lost: return "The requested device is no longer available";
        case StreamErrorKind::backend: break;
    }
    return "The audio backend reported an error";
}

}  // namespace ov::platform::audio
