#pragma once
// What a user may attach to a support message: nine summary rows about the machine and the main
// settings, and the log of the last 24 hours with paths and the user's names masked.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sysinfo/system_info.h"
#include "speech/worker_slot.h"
#include "state/settings.h"

namespace ov::state {
struct AppState;
}

namespace ov::support {

struct Diagnostics {
    std::vector<std::pair<std::string, std::string>> summary;  // (label, value), in the fixed order
    std::string logs;
};

// The sources of the summary, gathered by the caller.
struct SummarySources {
    platform::sysinfo::SystemInfo system;
    speech::SpeechInfo speech;
    state::Settings settings;
    std::optional<std::string> model_id;  // the model in use, none when there is none
};

std::vector<std::pair<std::string, std::string>> summary_rows(const SummarySources& sources);

// Gathers everything. Never fails (every source has a fallback). Blocking: it may wait for the
// system information and reads the day files; run it on a blocking thread, never the window thread.
Diagnostics diagnostics_text(state::AppState& state);

// {"summary": [[label, value], ...], "logs": text} as the pages get it.
nlohmann::ordered_json diagnostics_json(const Diagnostics& diagnostics);

}  // namespace ov::support
