// A stand-in for the user's idle time, set by the test.
#pragma once

#include <chrono>
#include <optional>

#include "platform/idle/idle.h"

namespace ov::test {

class FakeIdle final : public platform::idle::IdleSource {
public:
    std::optional<std::chrono::milliseconds> idle_time() override { return idle; }
    std::optional<std::chrono::milliseconds> idle;  // none: the query fails
};

}  // namespace ov::test
