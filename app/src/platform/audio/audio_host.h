#pragma once
// The audio facility of the platform seam: what the microphone code needs of the system's audio
// capture. One host per platform (SDL2 over PulseAudio/PipeWire here); the core talks only to this
// interface, so tests can hand it a host of their own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ov::platform::audio {

// Sample formats a device may report. Only i16, i32 and f32 can be captured.
enum class SampleFormat : std::uint8_t { i16, i32, f32, u8, u16, i8, i24, i64, f64, unknown };

// The short lower-case name ("i16", "f32", "u8", ...).
std::string_view short_name(SampleFormat format);

// An input device as the host enumerates it.
struct InputDevice {
    std::string name;         // friendly name (empty when the system gives none)
    bool is_default = false;  // the system's default capture device, as the system names it now
};

// A device's own configuration: its native rate, channel count and sample format.
struct DeviceConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::unknown;
};

// The error codes of the host's failures; the detail is the system's text.
inline constexpr std::string_view kAccessDenied = "access_denied";  // the system refused access to the device
inline constexpr std::string_view kAudioFailed = "audio_failed";    // anything else

inline Error access_denied(std::string detail) { return Error(std::string(kAccessDenied), std::move(detail)); }
inline Error audio_failed(std::string detail) { return Error(std::string(kAudioFailed), std::move(detail)); }

enum class StreamErrorKind : std::uint8_t {
    route_changed,  // the stream moved to another device and keeps running
    device_lost,    // the device went away or stopped delivering
    backend,        // anything else the backend reports
};

struct StreamError {
    StreamErrorKind kind = StreamErrorKind::backend;
    std::string message;  // may be empty: then describe(kind) is its text
};

// The fixed description of an error kind.
std::string_view describe(StreamErrorKind kind);

// The callbacks of a stream. `data` gets one block of interleaved samples in the stream's format.
// Both run on the host's own threads, never at the same time for one stream.
struct StreamCallbacks {
    std::function<void(std::span<const std::byte> block)> data;
    std::function<void(const StreamError& error)> error;
};

// A built input stream. Destroying it stops the callbacks (no callback runs once the destructor
// has returned) and releases the device; it never blocks for long.
class InputStream {
public:
    virtual ~InputStream() = default;
    // Starts delivering; a failure leaves the stream stopped.
    virtual Result<void> start() = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // Input device names in enumeration order; an unreadable name is an empty optional.
    // An empty result value means the enumeration itself failed.
    virtual std::optional<std::vector<std::optional<std::string>>> input_device_names() = 0;
    // The default capture device, when there is one.
    virtual std::optional<InputDevice> default_input() = 0;
    // The device's own configuration, or kAccessDenied / kAudioFailed.
    virtual Result<DeviceConfig> default_config(const InputDevice& device) = 0;
    // Builds a stream with exactly that configuration (nothing converted), not yet started; or
    // kAccessDenied / kAudioFailed.
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                                    const DeviceConfig& config,
                                                                    StreamCallbacks callbacks) = 0;
};

// The platform's host (SDL2 here). Lives for the whole process.
AudioHost& system_audio_host();

}  // namespace ov::platform::audio
