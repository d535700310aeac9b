#pragma once
// Starting the new program once an update is in place: in a session of its own, with no inherited
// descriptors but the three streams, so it outlives us; and telling whether it came up.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace ov::update {

// Any thread. Starts `program` with `args` and returns its process id once it runs (exec
// succeeded), or "spawn_failed". The program is our child until this process ends (then the
// system's): the caller reaps it with wait_until_up when it ends early.
Result<pid_t> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Error codes of wait_until_up.
inline constexpr std::string_view kExited = "exited";       // the program ended
inline constexpr std::string_view kNoAnswer = "no_answer";  // it never answered; it was killed

// Any thread. Waits at most `bound` for the program started as `pid` to come up: it answers on the
// single-instance `socket`, that is it accepts a connection there and closes it (the running
// program reads a frame from each connection; ours sends none). A program that ends first
// fails ("exited": "it exited with status 3", "it was ended by signal 11"); one that does not
// answer within the bound is killed with its process group ("no_answer"). With an empty
// `socket` (no runtime folder) a program still running after a short while counts as up.
Result<void> wait_until_up(pid_t pid, const std::filesystem::path& socket, std::chrono::milliseconds bound);

}  // namespace ov::update
