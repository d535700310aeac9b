// The update status record's texts and its JSON form.
#include "update/status.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace ov::update {

// Turns an UpdateStatus into the JSON the pages receive, with the state's name coming from
// state_text. Absent values are sent as null, so all four keys are present in every record.
std::string_view state_text(UpdateState state) {
    switch (state) {
        case UpdateState::idle: return "idle";
        case UpdateState::checking: return "checking";
        case UpdateState::up_to_date: return "upToDate";
        case UpdateState::available: return "available";
        case UpdateState::downloading: return "downloading";
        case UpdateState::ready: return "ready";
        case UpdateState::installing: return "installing";
        case UpdateState::failed: return "failed";
    }
    // Reached only for a value outside the enumerators; the switch has no default.
    return "idle";
}

nlohmann::ordered_json serialize_update_status(const UpdateStatus& s) {
    nlohmann::ordered_json j;
    j["state"] = std::string(state_text(s.state));
    j["version"] = s.version ? nlohmann::ordered_json(*s.version) : nlohmann::ordered_json(nullptr);
    // The float's shortest decimal form (0.1f is sent as 0.1, not as its double 0.10000000149...).
    j["progress"] = nullptr;
    // NaN and infinity have no JSON form, so they keep the null set above.
    if (s.progress && std::isfinite(*s.progress)) {
        char buf[32];
        // to_chars adds no terminating zero, so the string is built from its end pointer before
        // strtod reads it.
        auto end = std::to_chars(buf, buf + sizeof buf, *s.progress).ptr;
        j["progress"] = std::strtod(std::string(buf, end).c_str(), nullptr);
    }
    j["checkedAt"] = s.checked_at ? nlohmann::ordered_json(*s.checked_at) : nlohmann::ordered_json(nullptr);
    return j;
}

}  // namespace ov::update
