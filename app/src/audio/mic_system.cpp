// The microphone functions against the platform's own audio host.
#include "audio/mic.h"

namespace ov::audio {

namespace pa = platform::audio;

// The extra host argument selects the overload in mic.cpp, so none of these forwarding calls
// recurses.
std::optional<pa::InputDevice> select_mic(const std::optional<std::string>& name) {
    return select_mic(pa::system_audio_host(), name);
}

OpenMicResult open_mic(const std::optional<std::string>& name) { return open_mic(pa::system_audio_host(), name); }

// The system host is used for the lookup only; the slot is the caller's and is emptied in place.
void drop_stale_mic(std::optional<OpenMic>& slot, const std::optional<std::string>& saved_name) {
    drop_stale_mic(pa::system_audio_host(), slot, saved_name);
}

std::vector<std::string> list_input_devices() { return list_input_devices(pa::system_audio_host()); }

}  // namespace ov::audio

#include "audio/mics_command.h"

namespace ov::audio {

// Goes through the host form, so both give the same JSON.
nlohmann::json mics_command() { return mics_command(platform::audio::system_audio_host()); }

}  // namespace ov::audio
