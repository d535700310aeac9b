#pragma once
// How long the user has left the computer alone: the time since the last keyboard or pointer
// input of the session. The updater installs only after a long enough pause.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace ov::platform::idle {

class IdleSource {
public:
    virtual ~IdleSource() = default;
    // The thread that opened the source only. The idle time, or none when it cannot be read now.
    virtual std::optional<std::chrono::milliseconds> idle_time() = 0;
};

// Whether this session can tell the idle time at all (the display and its screen-saver extension).
// Any thread.
bool available();

// Opens a source with a display connection of its own, for the calling thread to keep and use.
// Fails when there is no display or it lacks the screen-saver extension.
Result<std::unique_ptr<IdleSource>> open_idle();

}  // namespace ov::platform::idle
