#pragma once
// The updater's state as the pages see it: eight states, the found version, the download's
// progress and when the last check ended.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ov::update {

enum class UpdateState { idle, checking, up_to_date, available, downloading, ready, installing, failed };

// "idle", "checking", "upToDate", "available", "downloading", "ready", "installing", "failed".
std::string_view state_text(UpdateState state);

struct UpdateStatus {
    UpdateState state = UpdateState::idle;
    std::optional<std::string> version;
    std::optional<float> progress;  // 0..1, only while downloading
    std::optional<std::string> checked_at;
    bool operator==(const UpdateStatus&) const = default;
};

// {"state", "version", "progress", "checkedAt"} in this order; a progress that is not finite is null.
nlohmann::ordered_json serialize_update_status(const UpdateStatus& status);

}  // namespace ov::update
