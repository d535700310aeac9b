#pragma once
// The body of the `mics` command: the input device names as a JSON array of texts.

#include <nlohmann/json.hpp>

#include "platform/audio/audio_host.h"

namespace ov::audio {

nlohmann::json mics_command(platform::audio::AudioHost& host);
nlohmann::json mics_command();  // against the system's audio host

}  // namespace ov::audio
