/*
 * Starts from an explicit array, so having no devices gives [] rather than null.
 */
#include "audio/mics_command.h"

#include "audio/mic.h"

namespace ov::audio {

nlohmann::json mics_command(platform::audio::AudioHost& host) {
    nlohmann::json out = nlohmann::json::array();
    for (auto& name : list_input_devices(host)) out.push_back(std::move(name));
    return out;
}

}  // namespace ov::audio
