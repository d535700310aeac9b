#pragma once
// Opening the microphone. `open_mic` gives an `OpenMic`: the running input stream, the device's
// friendly name, the shared `CaptureBuffer` its callbacks fill, and the device rate. Each function
// has a form that takes the audio host (tests pass their own) and one that uses the system's.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "audio/capture_buffer.h"
#include "platform/audio/audio_host.h"

namespace ov::audio {

struct OpenMic {
    std::unique_ptr<platform::audio::InputStream> stream;
    std::string device_name;
    std::shared_ptr<CaptureBuffer> buffer;
    std::uint32_t sample_rate = 0;

    OpenMic() = default;
    OpenMic(OpenMic&&) noexcept = default;
    OpenMic& operator=(OpenMic&& other) noexcept {
        if (this != &other) {
            close();
            stream = std::move(other.stream);
            device_name = std::move(other.device_name);
            buffer = std::move(other.buffer);
            sample_rate = other.sample_rate;
        }
        return *this;
    }
    ~OpenMic() { close(); }

    // Stream first, then the buffer reference and the name. Safe to call twice. (Inline, so
    // holders such as the application state need nothing linked for it.)
    void close() {
        stream.reset();
        buffer.reset();
        device_name.clear();
    }
};

// An open microphone or an error code ("no_mic", "mic_denied", "mic_failed: ...").
using OpenMicResult = std::variant<OpenMic, std::string>;

// The device for a saved name: the first whose friendly name equals it byte for byte, else (or
// without a name) the default capture device; none when the enumeration fails or there is no
// device at all.
std::optional<platform::audio::InputDevice> select_mic(platform::audio::AudioHost& host,
                                                       const std::optional<std::string>& name);

OpenMicResult open_mic(platform::audio::AudioHost& host, const std::optional<std::string>& name);

// Closes and empties the slot when its microphone has failed, or is no longer the device the
// saved name selects.
void drop_stale_mic(platform::audio::AudioHost& host, std::optional<OpenMic>& slot,
                    const std::optional<std::string>& saved_name);

// Maps an audio error text to an error code: "mic_denied" for texts carrying 0x80070005 or
// "access is denied" (any letter case), else "mic_failed: " and the text.
std::string mic_error_code(std::string_view text);

// Friendly names of the input devices in enumeration order, unreadable ones left out and
// consecutive duplicates removed; empty when the devices cannot be enumerated.
std::vector<std::string> list_input_devices(platform::audio::AudioHost& host);

// The same against the system's audio host.
std::optional<platform::audio::InputDevice> select_mic(const std::optional<std::string>& name);
OpenMicResult open_mic(const std::optional<std::string>& name);
void drop_stale_mic(std::optional<OpenMic>& slot, const std::optional<std::string>& saved_name);
std::vector<std::string> list_input_devices();

}  // namespace ov::audio
