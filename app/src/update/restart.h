#pragma once
// Starting the new program once an update is in place: detached from this process (its own
// session, no inherited descriptors but the three streams), so it outlives us.

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace ov::update {

// Any thread. Starts `program` with `args` and returns once it runs (exec succeeded) or could not
// start ("spawn_failed").
Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace ov::update
